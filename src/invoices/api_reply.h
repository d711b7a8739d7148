// The invoice-list reply of the portal's REST services and its reader, and
// the pure pieces of the API client: file names from Content-Disposition
// (content_disposition.cpp), dates and addresses (api_reply.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vesmo {

struct searchParams;

// --- the invoice-list reply ----------------------------------------------

struct FileDownload {
  int64_t RevocaDownload = 0;   // "revocaDownload"
  int64_t StatoDiConsegna = 0;  // "statoDiConsegna"
  std::string StatoFile;        // "statoFile"
  int64_t FileDownload = 0;     // "fileDownload"
  std::string IDInvio;          // "idInvio"
  int64_t PresaVisione = 0;     // "presaVisione"
};

struct Label {
  int64_t StatoVisto = 0;        // "statoVisto"
  bool Dettaglio = false;        // "dettaglio"
  bool Disclaimer = false;       // "disclaimer"
  bool Disabilitato = false;     // "disabilitato"
  bool ProfiloDownload = false;  // "profiloDownload"
};

struct Fatture {
  bool Variazioni = false;                        // "variazioni"
  std::vector<nlohmann::json> FatturePrecedenti;  // "fatturePrecedenti"
  std::string DenominazioneEmittente;             // "denominazioneEmittente"
  std::string DenominazioneCliente;               // "denominazioneCliente"
  std::string PivaCliente;                        // "pivaCliente"
  std::string DataAccoglienzaFile;                // "dataAccoglienzaFile"
  std::string IdentificativoCliente;              // "identificativoCliente"
  std::string PivaEmittente;                      // "pivaEmittente"
  std::string DataUnificata;                      // "dataUnificata"
  std::string DecodificaTipoInvio;                // "decodificaTipoInvio"
  vesmo::FileDownload FileDownload;               // "fileDownload"
  std::string ClienteFornitore;                   // "clienteFornitore"
  std::string IDFattura;                          // "idFattura": second half of the download id
  std::string TipoInvio;                          // "tipoInvio": first half of the download id
  std::string TipoDocumento;                      // "tipoDocumento"
  std::string NumeroFattura;                      // "numeroFattura"
  std::string DataFattura;                        // "dataFattura"
  std::string Imponibile;                         // "imponibile"
  std::string Imposta;                            // "imposta"
  std::string Stato;                              // "stato"
  int64_t StatoVisto = 0;                         // "statoVisto"
  bool Dettaglio = false;                         // "dettaglio"
  std::string DataConsegna;                       // "dataConsegna"
  std::string TestoFattureConsegnate;             // "testoFattureConsegnate"
  std::string IDPaeseCedente;                     // "idPaeseCedente"
  std::string IDPaeseCessionario;                 // "idPaeseCessionario"
  bool Disclaimer = false;                        // "disclaimer"
  bool Disabilitato = false;                      // "disabilitato"
  bool ProfiloDownload = false;                   // "profiloDownload"
};

struct RespFattureAPI {
  std::vector<vesmo::Fatture> Fatture;    // "fatture"
  int64_t TotaleFatture = 0;              // "totaleFatture"
  int64_t LimiteBloccoTotaleFatture = 0;  // "limiteBloccoTotaleFatture"
  std::string DataRicercaDa;              // "dataRicercaDa"
  std::string DataRicercaA;               // "dataRicercaA"
  vesmo::Label Label;                     // "label"
  bool Disclaimer = false;                // "disclaimer"
  bool Disabilitato = false;              // "disabilitato"
  bool ProfiloDownload = false;           // "profiloDownload"
  // "messages": objects with "severity" (INFO, WARNING, ERROR, ...) and
  // "message", the portal's own text.
  std::vector<nlohmann::json> Messages;
};

// The text the portal gives for a search that found nothing.
inline constexpr const char* kNoDocumentsMessage = "Documenti non trovati";

// The portal's messages of a list reply at WARNING or worse, in order,
// other than the one a search that found nothing gives: what went wrong
// with the list (e.g. "Dati momentaneamente non disponibili.").
std::vector<std::string> listTroubles(const RespFattureAPI& reply);

// Reads the list reply. Keys match fields without regard to case (an exact
// match first); unknown keys are ignored; null leaves a field as it is; a
// value of the wrong type for any declared key, used or not, fails the whole
// reply, and so does an integer with a fraction or outside 64 bits.
Result<RespFattureAPI> parseRespFattureAPI(std::string_view body);

// The download identifier of an invoice: tipoInvio and idFattura, each
// trimmed, one after the other.
std::string downloadID(const Fatture& f);

// --- pure helpers ----------------------------------------------------------

// The "filename" parameter of a Content-Disposition value (RFC 6266; the
// extended "filename*" of RFC 2231/5987 wins over the plain one), trimmed and
// made safe with sanitizeMetadataFileName. Empty when the value is blank,
// does not parse, has no file name, or names "." or "..".
std::string parseFilenameFromContentDisposition(std::string_view value);

// A date as typed, trimmed, without any "/" or "-": 01/03/2025 -> 01032025.
std::string apiDate(std::string_view date);

// Percent-encoding of everything but letters, digits and "-._~": as one path
// segment or as a query value.
std::string escapeComponent(std::string_view s);

// The address of one file of one invoice under the services origin:
// <origin>/cons/cons-services/rs/fatture/file/<id>?tipoFile=<kind>&download=1,
// id and kind percent-encoded. An id that is "." or ".." (which an address
// resolves as a move up) is refused.
Result<std::string> fatturaFileURL(std::string_view origin, std::string_view id, std::string_view kind);

// The address of the invoice list for the search under the services origin,
// or "errore parametro tipologia: %s" / "errore parametro tipoData: %s".
Result<std::string> fattureListURL(std::string_view origin, const searchParams& sp);

}  // namespace vesmo
