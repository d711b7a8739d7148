// The client of the portal's REST services. Requests never leave the program
// directly: each one is a synchronous request that a script runs inside the
// signed-in page of the services host, so that the browser adds the portal's
// session cookies itself. The program adds the two values the portal's web
// application keeps in the page: the token ("x-token") and the B2B cookie
// value ("x-b2bcookie").
//
// The operations that talk to the page are members of Vesmo (session.h);
// this header holds the records and the pure pieces: the invoice-list reply
// and its reader, file names from Content-Disposition, dates, URLs, base64.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "invoices/step_limit.h"
#include "portal/session.h"

namespace vesmo {

struct searchParams;

// How long fetchAuthHeaders looks for the two values, and how often.
inline constexpr std::chrono::seconds kAuthHeadersTimeout{20};
inline constexpr std::chrono::milliseconds kAuthHeadersTick{350};

// The two authorisation values; an empty one is not sent. JSON "xToken" and
// "xB2BCookie" in the page's answer.
struct authHeaders {
  std::string XToken;
  std::string XB2BCookie;
};

// What the list script gives: the HTTP status and the response text.
struct apiResponse {
  int Status = 0;    // "status"
  std::string Body;  // "body"
};

// What fetchFileByAPI gives once the page's base64 text is decoded.
struct apiFileResponse {
  int Status = 0;                  // "status"
  std::string Bytes;               // decoded from "bodyBase64"
  std::string ContentDisposition;  // "contentDisposition"
  std::string ContentType;         // "contentType"
};

// The files a file request starts in the page besides its own, each asked
// for once and kept there until a later request for it takes the reply:
// `Then` follows the file asked for, and each of `Later` (a [file, then]
// pair), only once that file has come whole (status 200, not empty). The
// addresses are complete; an empty `then` starts nothing.
struct apiFilesAhead {
  std::string Then;
  std::vector<std::pair<std::string, std::string>> Later;
};

// A reply the page received for a request started ahead, taken out of the
// page before it loads again, with the values it was made with.
struct apiKeptFile {
  std::string URL;
  std::string XToken;
  std::string XB2BCookie;
  apiFileResponse Reply;
};

// One invoice file reply written into folder, under the name the portal
// gives (else id + suffix), never over an existing file, through a temporary
// name; gives its path. A status other than 200, an empty body or an HTML
// page (html_page.h) is an error.
Result<std::string> saveFatturaAPIFile(const std::string& folder, const std::string& id, const std::string& kind,
                                       const std::string& suffix, const apiFileResponse& r);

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

// The portal API client, working in the signed-in page of the services host
// of a portal session. Errors are returned, never logged. Each request and
// each reload of the page has `stepLimit` of its own (withinStepLimit),
// inside the session's limit.
class ApiClient {
 public:
  explicit ApiClient(Vesmo& session, Duration stepLimit = kInvoiceStepTimeout)
      : session(session), stepLimit(stepLimit) {}

  // The token and the B2B value from the page, looked for every `tick` until
  // one shows up or `limit` has passed (no error then: both may be empty);
  // a B2B value the page cannot read comes from the browser's cookie store.
  Result<authHeaders> fetchAuthHeaders(Duration limit = kAuthHeadersTimeout, Duration tick = kAuthHeadersTick);
  // One GET of a JSON address: status and body, whatever the status.
  Result<apiResponse> fetchFattureByAPI(const std::string& token, const std::string& b2b, const std::string& url);
  // One GET of a file: status, bytes and Content-Disposition.
  Result<apiFileResponse> fetchFileByAPI(const std::string& token, const std::string& b2b, const std::string& url);
  // The reply for url (kept in the page from an earlier start, else asked
  // for now), first, then (if gather) the replies of requests started
  // earlier that have come back meanwhile; starts the requests of `ahead`
  // (apiFilesAhead). An empty url waits for every request kept in the page
  // and gives all their replies, so that a reload loses none.
  Result<std::vector<apiKeptFile>> fetchFilesByAPI(const std::string& token, const std::string& b2b,
                                                   const std::string& url, const apiFilesAhead& ahead = {},
                                                   bool gather = true);
  Result<std::vector<apiKeptFile>> takeKeptAPIFiles();
  // One file of one invoice into folder (saveFatturaAPIFile); gives its path.
  Result<std::string> downloadFatturaAPIFile(const std::string& token, const std::string& b2b,
                                             const std::string& folder, const std::string& id, const std::string& kind,
                                             const std::string& suffix);
  // Loads the portal page `url` from the server and waits for its body.
  Status keepAliveFattureAPISession(const std::string& url);

 private:
  Vesmo& session;
  Duration stepLimit;
};

}  // namespace vesmo
