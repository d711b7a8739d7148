// The invoice download through the portal's consultation pages: search form,
// result pages, one detail page per invoice with its download buttons, then
// metadata names and the archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "files/downloads.h"
#include "invoices/progress.h"
#include "invoices/step_limit.h"
#include "logger/logger.h"
#include "portal/clients_run.h"
#include "portal/session.h"
#include "print/printer.h"
#include "register/recording.h"

namespace vesmo {

// How long the result table may take to show the next page after a click on
// the pager's next link.
inline constexpr std::chrono::seconds kNextPageTimeout{60};

// The consultation pages, under the services host.
inline constexpr const char* kConsWebPath = "/cons/cons-web/";

// One row of the result table: the detail link as written in the page and
// the invoice number (used only in log texts).
struct dettaglioLink {
  std::string Href;    // JSON "href"
  std::string Numero;  // JSON "numero"
};

// "/cons/cons-web/#/fatture/<word>" or "/cons/cons-web/#/transfrontaliere/<word>"
// (the word of "E" for issued invoices, of "R" for every other type), or
// "errore parametro tipologia: %s" for an unknown type code.
Result<std::string> fattureSearchPath(const std::string& tipologia, bool transfrontaliere);

// A date gg/mm/aaaa as the ISO date aaaa-mm-gg that date inputs take, or
// nothing when it is not a real date in that form.
std::optional<std::string> isoDate(std::string_view ggmmaaaa);

// The fragment that marks the detail links of the result rows.
std::string dettaglioFragment(bool transfrontaliere);

// The detail page of a trimmed link: a link beginning with "#" lies under
// origin + "/cons/cons-web/", any other is the whole address.
std::string dettaglioURL(const std::string& origin, const std::string& href);

// The portal's identifier of the invoice of a detail link: its last path
// segment ("#/fatture/dettaglio/<id>"), trimmed, without a query.
std::string dettaglioId(std::string_view href);

// The entries of one result page, in row order, from the value the page's
// row-reading script gives.
Result<std::vector<dettaglioLink>> parseDettaglioLinks(const nlohmann::json& v);

// What both invoice flows do first: the download folder of the type under
// the work directory ("fatture/E" for issued invoices, "fatture/R" for every
// other type; in a run over several clients the client's folder inside it),
// created, with its log line. Gives the folder.
Result<std::string> prepareFattureFolder(const logger::LoggerPtr& log, const std::string& workDir,
                                         const std::string& tipologia, const std::string& client = "");

// What both invoice flows do once their search has succeeded, and not
// before (a run that fails earlier deletes nothing): the files directly in
// the download folder removed, with their log lines. The folder's
// subfolders (each client's) always stay; with `keepArchives` (a download
// of only the new invoices, which relies on the register's archives) the
// archives stay too, and only what an interrupted run left goes.
Status emptyFattureFolder(const logger::LoggerPtr& log, const std::string& folder, bool keepArchives);

// The progress window for n invoices when `wanted`, its status line naming
// the client when `label` is not empty; one that cannot open gives a warning
// and none, and the download goes on without it.
std::unique_ptr<progressServer> openProgressWindow(const logger::LoggerPtr& log, bool wanted, int n,
                                                   const std::string& label = "");

// The counters of one run: entries found, invoice files downloaded, invoices
// with all their files.
struct fattureCounts {
  int n = 0;
  int downloaded = 0;
  int complete = 0;
};

// What a download that made its archive delivered.
struct fattureResult {
  std::string archive;   // the archive's path
  fattureCounts counts;  // the files the archive left out already taken off
};

// The dates of the search, checked before anything starts: each a real
// gg/mm/aaaa date, the first not after the second. Logs and gives the
// error otherwise.
Status checkSearchDates(const logger::LoggerPtr& log, const searchParams& sp);

// The other values of the search that the chosen way refuses whatever the
// portal shows, checked before anything starts: the kind of invoices, and
// for the REST services (`api`) the kind of date of received invoices. The
// pages ignore the kind of date they have no button for. Logs and gives
// the error the download would have given.
Status checkFattureSearch(const logger::LoggerPtr& log, const searchParams& sp, bool api);

// With the session's SoloNuove, which listed invoices (by the portal's
// identifier, in list order) are new: not recorded in the register for the
// session's client and kind. Without it, all of them. Logs how many were
// recorded already; a register that cannot be read fails with its error.
Result<std::vector<bool>> newInvoices(const logger::LoggerPtr& log, const Vesmo& session,
                                      const std::vector<std::string>& ids);

// What both invoice flows do last, once the downloads are over: browser
// temporary files removed (the files the run delivered stay, whatever their
// names), metadata files named after their invoices (all but issued
// invoices), with cfg.XML the XML of each signed invoice beside it, with
// cfg.PDF the PDF of each invoice beside it (printed by `printer`, or by a
// printer of its own when null), with cfg.Allegati the attachments of each
// invoice beside it (addAttachments), the
// archive made (named "fatture" with cfg.Tarvik; with cfg.SoloNuove an
// earlier archive of that name stays and the new one takes a free name),
// the invoices of `batch` that the archive holds whole recorded in the
// register (a register that fails is a warning), the
// progress window (if open) shown its final status (after `label` when not
// empty) and closed, the final log line, and the archive's path written to
// `out` (when not null) without a line break.
Result<fattureResult> finishFatture(const logger::LoggerPtr& log, const std::string& folder, const searchParams& sp,
                                    const config& cfg, fattureCounts counts, const DeliveredFiles& delivered,
                                    std::unique_ptr<progressServer>& window, std::FILE* out,
                                    const registro::InvoiceBatch& batch, const std::string& label = "",
                                    print::Printer* printer = nullptr);

// The download of one client of a run over several (portal/clients_run.h),
// as ScaricaFatture(api) into the client's folder: ok with its archive,
// "nessuna fattura" when nothing was there to download, errore when the
// download failed or some listed invoice did not come whole (its archive is
// still given).
ClientOutcome fattureForClient(Vesmo& session, bool api);

// How long the page flow looks for the search page it knows (its form and
// reset button) once the consultation page has loaded; past it the download
// goes on through the REST services the page itself uses.
inline constexpr std::chrono::seconds kPageProbeTimeout{20};

// The time limit of the browser session of an invoice download.
inline constexpr std::chrono::seconds kFattureTimeout{7200};
// The invoice download through the API reloads the portal's page when this
// much time has passed since the last reload.
inline constexpr std::chrono::seconds kFattureAPIKeepAlive{90};

// The invoice download of a portal session: sign-in, working user, search,
// every invoice's files, then the archive. The session record says what to
// download and where.
class FattureDownload {
 public:
  explicit FattureDownload(Vesmo& session) : session(session) {}

  // What the last download delivered: nothing when it failed or found no
  // invoice to download.
  const std::optional<fattureResult>& result() const { return result_; }

  // Through the REST services when `api`, else through the pages. (run.cpp)
  Status ScaricaFatture(bool api);
  // Through the portal's consultation pages; `limit` bounds the whole run,
  // `stepLimit` each step of one invoice and the result table, `probeLimit`
  // the search for the known search page: a portal whose pages changed gets
  // the rest of the run through the REST services, in the same session.
  // (page_flow.cpp)
  Status Fatture(Duration limit = kFattureTimeout, Duration stepLimit = kInvoiceStepTimeout,
                 Duration probeLimit = kPageProbeTimeout);
  // Through the portal's REST services; a keep-alive reloads the portal's
  // page once `keepAliveEvery` has passed since the last one; `stepLimit`
  // bounds the list request and each file request and reload. (rest_flow.cpp)
  Status FattureAPI(Duration keepAliveEvery = kFattureAPIKeepAlive, Duration stepLimit = kInvoiceStepTimeout);

 private:
  // The REST part of a download, in a session whose working user is chosen
  // and whose folder is ready: the list that `listed` searches, the files,
  // the archive as the session's search names it. (rest_flow.cpp)
  Status throughServices(const logger::LoggerPtr& log, const std::string& folder,
                         std::unique_ptr<progressServer>& window, const searchParams& listed, Duration keepAliveEvery,
                         Duration stepLimit);

  // finishFatture for this session, keeping its result.
  Status finish(const logger::LoggerPtr& log, const std::string& folder, fattureCounts counts,
                const DeliveredFiles& delivered, std::unique_ptr<progressServer>& window,
                const registro::InvoiceBatch& batch);

  Vesmo& session;
  std::optional<fattureResult> result_;
};

}  // namespace vesmo
