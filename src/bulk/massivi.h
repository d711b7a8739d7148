// Bulk requests on the services host: the request form, the list of
// responses and the file the portal produces for a processed request.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "browser/message.h"
#include "bulk/risposta.h"
#include "files/browser_download.h"
#include "portal/clients_run.h"
#include "portal/session.h"

namespace vesmo {

// The whole browser session of Richiesta and of Risposta (its download
// included).
inline constexpr std::chrono::seconds kMassiviTimeout{300};
// Richiesta: the generated XML, then the identifier after the upload.
inline constexpr std::chrono::seconds kXmlGeneratoTimeout{10};
inline constexpr std::chrono::seconds kIdentificativoTimeout{15};
// Risposta: the list narrowed to the identifier.
inline constexpr std::chrono::seconds kFiltroRispostaTimeout{5};

inline constexpr const char* kRichiestePath = "/cons/mass-web/#/richieste/fatture";
inline constexpr const char* kRispostePath = "/cons/mass-web/#/risposte/elenco";

// The time limits of Richiesta; a test passes shorter ones.
struct richiestaLimits {
  Duration session = kMassiviTimeout;
  Duration xml = kXmlGeneratoTimeout;
  Duration identificativo = kIdentificativoTimeout;
};

// The time limits of Risposta and of the download it may hand over to.
struct rispostaLimits {
  Duration session = kMassiviTimeout;
  Duration filtro = kFiltroRispostaTimeout;
  Duration download = kBulkDownloadTimeout;
};

// The script that reads the rows of the list: an array of objects with
// "id", "tipo", "dataInserimento" and "stato". The list's placeholder for
// "nothing to show" (one row of a single cell across the table) gives an
// empty array; any other row with fewer than four cells throws.
extern const char* const kLeggiRisposteScript;

// The rows as the reading script gives them.
Result<std::vector<Risposta>> parseRisposte(const browser::Json& v);

// The kind of invoices of a bulk request, checked before anything starts:
// one the form has (tipologie). Logs and gives the error the request would
// have given.
Status checkRichiestaSearch(const logger::LoggerPtr& log, const searchParams& sp);

// The bulk request of one client of a run over several
// (portal/clients_run.h): ok with the request's identifier, or errore.
ClientOutcome richiestaForClient(Vesmo& session);

// The bulk-request operations of a portal session.
class Massivi {
 public:
  explicit Massivi(Vesmo& session) : session(session) {}

  // The session the operations run in.
  Vesmo& session;
  // Rows read by the last Risposta(); replaced as a whole by each call.
  std::vector<vesmo::Risposta> Risposte;

  // Submits a bulk request; gives the request's identifier.
  Result<std::string> Richiesta();
  // Reads the list of responses (narrowed to DownloadParams.IdRichiesta
  // when set) and, when `download`, fetches the produced file.
  Status Risposta(bool download);
  // The rows read, printed as a table or written to a CSV or JSON file.
  // (risposte_export.cpp)
  Status PrintTable();
  Status ExportCSV();
  Status ExportJSON();
  // Richiesta and Risposta with other time limits.
  Result<std::string> richiestaWithin(const richiestaLimits& limits);
  Status rispostaWithin(bool download, const rispostaLimits& limits);
  // The produced file of the request IdRichiesta into the work directory's
  // "massivi" folder; needs the browser left by Risposta on the narrowed
  // list and the rows it read. Prints the file's path.
  Status DownloadRisposta(Duration downloadLimit = kBulkDownloadTimeout);
};

}  // namespace vesmo
