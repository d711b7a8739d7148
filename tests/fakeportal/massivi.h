// The practice portal's bulk requests: one page at /cons/mass-web/ whose
// script shows, on hash routes, the request form and the list of responses
// with each response's detail.
//
// #/richieste/fatture: the dates #dal and #al; the kind radios
// input[name="tipologia"] (E, R, MD); the date-kind radios #data_em and
// #data_ric, shown only once the kind R is chosen, neither checked at first;
// the button title="genera richiesta", after which (xmlDelay) the page says
// "XML generato" and offers the upload link a[data-ng-click="vm.uploadXML()"]
// (not with noUploadLink). The upload sends the form to the server, which
// records it (MassivoRequest) and puts a row for it on the list; after
// uploadDelay the page shows the identifier in a strong element inside
// div[data-ng-if="vm.risultatoUploadXML.uploadEffettuato"], with blanks and
// a line break around it.
//
// #/risposte/elenco: the search box input[data-ng-model="vm.searchKeyword"]
// (filters the rows whose identifier contains the text), the select
// #tipo-select ("" every kind, "F" invoices, "C" receipts; with "F" the
// search box is hidden) and #table-elenco, one tbody row per response:
// identifier, kind, date, state, and a cell with the detail link
// a[data-ng-click="vm.visualizzaDettaglio(r)"]. When no row is left, one
// row of a single cell across the table says "Nessuna richiesta presente".
// The list arrives from the server after listDelay. The detail view
// div[data-ng-show="vm.dettaglio != null"] holds the button
// title="download file prodotto " (disabled for rows so marked), which
// makes the browser download the request's zip file (massivoZip).
//
// Everything requires the signed-in portal session.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vesmo::fakeportal {

inline constexpr const char* kMassiviPagesPath = "/cons/mass-web/";

struct MassivoRow {
  std::string id;
  std::string tipo = "FATTURE";
  std::string dataInserimento = "15/01/2024";
  std::string stato = "Elaborata";
  bool fatture = true;            // shown under the kind "F" (else "C")
  int cells = 4;                  // text cells written (fewer: a broken row)
  bool downloadDisabled = false;  // its download button is disabled
};

struct MassiviKnobs {
  std::vector<MassivoRow> rows;
  std::chrono::milliseconds xmlDelay{300};
  std::chrono::milliseconds uploadDelay{300};
  std::chrono::milliseconds listDelay{200};
  bool noUploadLink = false;
  // The state of a row made by an upload.
  std::string submittedState = "In elaborazione";
};

// One uploaded request, as the form held it.
struct MassivoRequest {
  std::string id;
  std::string dal, al;
  std::string tipologia;  // the kind radio checked ("" none)
  std::string tipoData;   // the date-kind radio checked ("" none)
};

// The produced file of request `id`: a zip archive with one entry,
// "<id>_fatture.xml".
std::string massivoZip(const std::string& id);
std::string massivoZipName(const std::string& id);
// A zip archive of these entries (name, content), stored uncompressed.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace vesmo::fakeportal
