// The practice portal's invoice consultation pages: one page at
// /cons/cons-web/ whose script shows the search of each invoice set, its
// results and each invoice's detail page on hash routes, and loads every
// piece of data from the portal's JSON addresses below (a hash change
// reaches no server).
//
// Hash routes:
//   #/home
//   #/fatture/emesse  #/fatture/ricevute  #/fatture/mc
//   #/transfrontaliere/emesse  #/transfrontaliere/ricevute
//   #/fatture/dettaglio/<id>  #/transfrontaliere/dettaglio/<id>
//
// The search form: a reset button (data-ng-click="vm.clean()") that empties
// the dates and brings back the default date kind; the date-kind radios
// #data_em / #data_ric, shown only on the search of domestic received
// invoices, with the date of issue (#data_em) checked by default; the dates
// #dal and #al (dd/mm/yyyy); a submit button "Cerca" that comes after
// another submit button with a different text.
//
// An invoice is found when its date of the kind searched lies inside the
// range, both ends included. Only the domestic received search offers the
// choice; every other search looks at the date of issue.
//
// Results: #table-elenco, one tbody row per invoice of the page, holding a
// detail link (href "#/fatture/dettaglio/<id>", cross-border
// "#/transfrontaliere/dettaglio/<id>") and the invoice number in the third
// cell. Nothing found: one row "Nessun risultato trovato" without a link.
// Above the table, #totale stays empty unless a knob asks it to say how
// many invoices were found ("<n> fatture trovate"). The pager,
// ul.pagination, holds one li[data-ng-repeat] per page of a window of at
// most kPagerWindow pages around the current one (the current one with
// class "active"; no pager at all for a single page), the previous link
// except on the first page, and the next link
// li a[data-ng-click="vm.setPage(vm.pager.currentPage + 1)"], whose li has
// the class "disabled" on the last page (a click on it then does nothing).
// After a click on it the old rows stay on screen until the next page has
// arrived (InvoiceKnobs::pageLatency), as on a real page.
//
// Detail page: the buttons data-ng-click="vm.downloadFileFattura(vm.fattura)"
// and data-ng-click="vm.downloadMetaDati(vm.fattura)" (every set has both,
// issued invoices too) make the browser download the invoice file
// (Invoice::fileName, invoiceBytes) and its metadata XML (metadataXml), whose
// download name begins with "informazioni_associate" and says nothing of the
// invoice it belongs to: "informazioni_associate_<n>.xml", n counting the
// metadata requests the server has answered. With sameMetadataName every
// metadata file comes as "informazioni_associate.xml": a browser told to
// allow downloads into a folder then writes each one over the one before.
//
// Every data address and file requires the signed-in portal session: without
// it the answer is 401.
//
// An invoice file is served as Invoice::fileName, application/octet-stream,
// holding invoiceBytes; Invoice::fileType and fileUnnamed change the first
// two (a text/html file without a name makes the browser show it, not save
// it), Invoice::fileBody what it holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesmo::fakeportal {

inline constexpr const char* kInvoicePagesPath = "/cons/cons-web/";
inline constexpr const char* kMetadataFileName = "informazioni_associate.xml";

struct Invoice {
  std::string id;                // in the detail route and the file addresses; unique across all sets,
                                 // made of letters, digits, ".", "_" and "-"
  std::string numero;            // the row's third cell
  std::string dataEmissione;     // dd/mm/yyyy
  std::string dataRicezione;     // dd/mm/yyyy
  std::string fileName;          // invoice file name as downloaded
  bool invoiceDisabled = false;  // its invoice button is disabled
  bool metadataDisabled = false;
  int invoiceFailures = 0;  // the first N downloads of the invoice file fail (started, then cut)
  int metadataFailures = 0;
  bool metadataNotXml = false;   // its metadata download holds text that is not XML
  bool detailFails = false;      // its detail data answers 500: the detail page shows an error, no button
  bool metadataMissing = false;  // its detail page shows no metadata button
  std::string fileBody;          // its invoice file holds this instead (when not empty)
  std::string fileType;          // the Content-Type of its invoice file (when not empty)
  bool fileUnnamed = false;      // its invoice file comes without Content-Disposition
  // The REST services answer the first N requests of its invoice file with
  // the sign-in page, as when the portal session has ended (a redirect to
  // it, which the page's request follows).
  int signInAttempts = 0;
  // Whose invoice it is: only a session whose working user is this one
  // (Server::workingUser) finds it, in the lists and by its id; "" for
  // every working user.
  std::string cliente;
};

// Whether a session acting as `workingUser` sees the invoice.
inline bool visibleTo(const Invoice& inv, const std::string& workingUser) {
  return inv.cliente.empty() || inv.cliente == workingUser;
}

// Page links the pager shows at most.
inline constexpr int kPagerWindow = 10;

enum class InvoiceSet { Emesse, Ricevute, MessiADisposizione, TransfrontaliereEmesse, TransfrontaliereRicevute };

// The make of the consultation pages at /cons/cons-web/:
//   Classica  the pages described above;
//   Nuova     a rebuilt application on the same hash routes with none of
//             their markup: no data-ng-* attributes, dates in
//             <input type="date"> fields, invoice cards drawn only once the
//             REST services (rest.h) have answered, a pager of its own
//             ("Avanti"), files fetched by the page with the session's token.
//             It searches and downloads through the REST services alone.
enum class Frontend { Classica, Nuova };

struct InvoiceKnobs {
  Frontend frontend = Frontend::Classica;
  // The classic pages' #dal and #al are <input type="date"> (ISO values)
  // instead of text fields taking dd/mm/yyyy.
  bool dateInputs = false;
  std::map<InvoiceSet, std::vector<Invoice>> sets;
  int pageSize = 10;
  size_t fileSize = 4096;                      // bytes of each invoice file
  int missingNextOnPage = 0;                   // 1-based page shown without a next link; 0 = none
  std::chrono::milliseconds pageLatency{0};    // old rows stay this long after a pager click
  std::chrono::milliseconds searchLatency{0};  // the results of "Cerca" take this long
  bool sameMetadataName = false;               // every metadata download named kMetadataFileName
  // #totale says how many invoices the search found ("<n> fatture trovate"):
  // the portal's pages show no total unless this is set (or reportedTotal).
  bool showTotal = false;
  int64_t reportedTotal = -1;  // the total #totale shows (shown then); -1: the number found
  // A search lists at most this many of the invoices it found (0: all), the
  // pages and the REST services alike, and says how many it found.
  int listCap = 0;
};

// The longest search the portal answers, pages and REST services alike: a
// search whose last day is on or after the same day three months after its
// first (the month's last day when that month is shorter) is refused, the
// pages with kSearchTooLong shown as the page's error, the services with
// status 400.
inline constexpr const char* kSearchTooLong = "Il periodo di ricerca non può superare i tre mesi";
bool searchTooLong(const std::string& dal, const std::string& al);  // dd/mm/yyyy
// dd/mm/yyyy as days, or nothing when it is not a real date in that form;
// days as dd/mm/yyyy.
std::optional<std::chrono::sys_days> parseDate(const std::string& s);
std::string formatDate(std::chrono::sys_days t);
// dd/mm/yyyy or ddmmyyyy as yyyymmdd, so that dates compare as text; "" for
// anything else.
std::string sortable(const std::string& d);

// n invoices numbered from `first` (ids "<first>", "<first+1>", ..., numbers
// "FT-00001" ..., files "IT01234567890_00001.xml.p7m" ...), dates of issue
// spread evenly over [from, to] (dd/mm/yyyy), each received one day after
// its issue but not after `to`: a search of [from, to] by either date kind
// finds them all. Call it with different `first` for different sets.
std::vector<Invoice> makeInvoices(int n, const std::string& from, const std::string& to, int first = 1);

// What the invoice download holds: Invoice::fileBody, else bytes computed
// from the invoice.
std::string invoiceBytes(const Invoice& inv, size_t fileSize);

// The Content-Type of an invoice file: Invoice::fileType, else
// application/octet-stream.
std::string invoiceFileType(const Invoice& inv);

// What the metadata download holds: a "metadato" per field, among them
// nome "nomefile" / valore the invoice file name.
std::string metadataXml(const Invoice& inv);

// One search the pages asked the server for (each page of results counts).
struct SearchRecord {
  InvoiceSet set;
  std::string dal, al;
  char dateKind = 'E';  // 'E' date of issue, 'R' date of receipt
  int page = 1;
};

// What the server handed out, per invoice id: downloads fully sent (a cut
// one does not count) and downloads started.
struct InvoiceCounts {
  int invoiceFiles = 0;
  int metadataFiles = 0;
  int invoiceStarts = 0;
  int metadataStarts = 0;
};

}  // namespace vesmo::fakeportal
