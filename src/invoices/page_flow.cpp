#include "invoices/fatture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "browser/actions.h"
#include "files/archive.h"
#include "files/browser_download.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "files/metadata.h"
#include "invoices/html_page.h"
#include "invoices/progress.h"
#include "invoices/search_page.h"
#include "invoices/search_windows.h"
#include "platform/paths.h"
#include "portal/login.h"
#include "portal/portal.h"
#include "portal/session.h"

namespace vesmo {

namespace act = browser::act;
namespace fs = std::filesystem;

namespace {

constexpr const char* kInvoiceButton = "button[data-ng-click*=\"vm.downloadFileFattura\"]";
constexpr const char* kMetadataButton = "button[data-ng-click*=\"vm.downloadMetaDati\"]";
// The steps that have a time limit of their own, as their errors and the
// diagnostic snapshot name them.
constexpr const char* kDetailStep = "apertura del dettaglio della fattura";
constexpr const char* kInvoiceButtonStep = "pulsante di download della fattura";
constexpr const char* kMetadataButtonStep = "pulsante di download dei metadati";
// Clicks the button as a person would, after checking it is enabled: a
// function of the button, for whenVisible.
std::string pressFunction(const char* disabled) {
  return fmt::format(R"JS(function (b) {{
  if (b.disabled) throw new Error({});
  b.dispatchEvent(new MouseEvent('click', {{bubbles: true, cancelable: true, view: window}}));
  return true;
}})JS",
                     json::quoteString(disabled));
}

// The same press on the selector's button, after checking it is there.
std::string pressScript(const std::string& selector, const char* missing, const char* disabled) {
  return fmt::format(R"JS((() => {{
  const b = document.querySelector({});
  if (!b) throw new Error({});
  return ({})(b);
}})())JS",
                     json::quoteString(selector), json::quoteString(missing), pressFunction(disabled));
}

// Metadata files all come under one generic name. Once one has arrived it
// moves to a free numbered name beside it, so that the next one cannot take
// its place, whatever the browser does with a name that is taken. Gives the
// file's name in the end.
std::string parkMetadataFile(const std::string& folder, const std::string& name) {
  if (name.empty() || !std::string_view(name).starts_with(kMetadataFilePrefix)) return name;
  std::string from = path::join({folder, name});
  std::error_code ec;
  if (fs::symlink_status(from, ec).type() != fs::file_type::regular) return name;
  auto to = buildUniqueTargetPath(from);
  if (!to) return name;
  fs::rename(from, *to, ec);
  return ec ? name : path::base(*to);
}

// A download that brought a page of the portal (its sign-in or an error
// page) in place of the file: the page is removed, and the download fails.
Status notAPage(const std::string& folder, const std::string& name) {
  const std::string file = path::join({folder, name});
  auto page = fileIsHtmlPage(file);
  if (!page) return fail(page.error());
  if (!*page) return {};
  std::error_code ec;
  fs::remove(fsPath(file), ec);
  return fail(htmlPageError(name));
}

// Arms a download wait and runs `press`; the wait then follows the file the
// press starts. An error says the page action failed (the button is missing
// or disabled, the page went away).
template <class Press>
Result<std::unique_ptr<DownloadWait>> pressForDownload(const ContextPtr& ctx, browser::Tab& tab,
                                                       const std::string& folder, Press press) {
  auto w = DownloadWait::arm(ctx, tab, kInvoiceDownloadTimeout, folder);
  if (!w) return std::unexpected(w.error());
  if (auto r = press(); !r) return std::unexpected(r.error());
  return std::move(*w);
}

// Lets a download that is no longer wanted end and removes its file, so
// that it cannot reach the archive.
void discardDownload(DownloadWait& w, const std::string& folder) {
  (void)w.wait();
  const std::string name = w.suggestedName();
  if (name.empty()) return;
  const std::string file = path::join({folder, name});
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::regular) fs::remove(file, ec);
}

}  // namespace

std::string dettaglioURL(const std::string& origin, const std::string& href) {
  if (href.starts_with("#")) return origin + kConsWebPath + href;
  return href;
}

Status FattureDownload::Fatture(Duration limit, Duration stepLimit, Duration probeLimit) {
  auto log = logger::Module(session.Logme, "fatture");
  const searchParams sp = session.SearchParams;
  const bool issued = sp.Tipologia == "E";
  if (auto s = checkSearchDates(log, sp); !s) return s;
  if (auto s = session.checkUtenzaParams(); !s) return s;
  if (auto s = checkFattureSearch(log, sp, false); !s) return s;
  result_.reset();
  auto prepared = prepareFattureFolder(log, session.DownloadParams.WorkDir, sp.Tipologia,
                                       session.DownloadParams.Cliente);
  if (!prepared) return std::unexpected(prepared.error());
  const std::string folder = *prepared;

  // Every way out closes the progress window, then the browser (unless it
  // is the browser of a run over several clients).
  if (!session.SignedIn) session.newBrowserWithTimeout(limit);
  std::unique_ptr<progressServer> window;
  CancelFunc closeBrowser = session.SignedIn ? CancelFunc() : session.cancel;
  struct Closer {
    std::unique_ptr<progressServer>& window;
    CancelFunc& browser;
    ~Closer() {
      if (window) window->close();
      window.reset();
      if (browser) browser();
    }
  } closer{window, closeBrowser};
  return session.snapshotOnFailure("fatture", [&]() -> Status {
    const ContextPtr c = session.ctx;
    browser::Tab& t = *session.tab;

    if (auto s = session.cambiaUtenza(); !s) return s;
    if (auto s = allowDownloads(c, t, folder); !s) return s;
    auto searchPath = fattureSearchPath(sp.Tipologia, sp.Transfrontaliere);
    if (!searchPath) return std::unexpected(searchPath.error());
    auto origin = portal::servicesOrigin();
    if (!origin) return std::unexpected(origin.error());
    const std::string searchURL = *origin + *searchPath;
    // The page it knows, or the REST services that page uses.
    if (auto s = browser::run(c, t, {act::Step("apertura della ricerca fatture", {act::Navigate(searchURL)})}); !s) {
      return s;
    }
    auto missing = probeSearchPage(c, t, probeLimit);
    if (!missing) return std::unexpected(missing.error());
    if (!missing->empty()) {
      Error e(fmt::format("pagina di ricerca delle fatture non riconosciuta entro {} s (manca: {})",
                          std::chrono::duration_cast<std::chrono::seconds>(probeLimit).count(), *missing));
      log->warn().msgf("{}: continuo il download tramite i servizi REST", e.message());
      session.snapshot("fatture", browser::step(t, kProbeStep, fail(std::move(e))).error());
      // The pages search cross-border invoices made available among the
      // received ones; so does the list asked for in their place.
      searchParams list = sp;
      if (sp.Transfrontaliere && sp.Tipologia != "E") list.Tipologia = "R";
      return throughServices(log, folder, window, list, kFattureAPIKeepAlive, stepLimit);
    }

    // Search, window by window; each after the first on the page loaded
    // anew.
    bool fresh = true;
    auto listed = searchAllWindows<dettaglioLink>(
        log, sp.DallaData, sp.AllaData,
        [&](const DateWindow& w) -> Result<WindowList<dettaglioLink>> {
          if (!fresh) {
            if (auto s = reopenSearchPage(c, t, stepLimit); !s) return std::unexpected(s.error());
          }
          fresh = false;
          log->info().msgf("cerco le fatture dal {} al {}: {}", w.from, w.to, searchURL);
          return searchOnPage(log, c, t, sp, w, stepLimit);
        },
        [](const dettaglioLink& e) { return std::string(unicode::trimSpace(e.Href)); });
    if (!listed) return std::unexpected(listed.error());
    if (auto s = emptyFattureFolder(log, folder, session.Config.SoloNuove); !s) return s;
    if (listed->empty()) {
      log->warn().msg("nessuna fattura trovata da scaricare");
      return {};
    }
    std::vector<std::string> ids;
    for (const auto& e : *listed) ids.push_back(dettaglioId(e.Href));
    auto unrecorded = newInvoices(log, session, ids);
    if (!unrecorded) return std::unexpected(unrecorded.error());
    std::vector<dettaglioLink> entries;
    for (size_t k = 0; k < listed->size(); k++) {
      if ((*unrecorded)[k]) entries.push_back(std::move((*listed)[k]));
    }
    if (entries.empty()) {
      log->warn().msg("nessuna fattura nuova da scaricare");
      return {};
    }

    // Downloading.
    const int n = static_cast<int>(entries.size());
    window = openProgressWindow(log, session.Config.ProgressBar, n, session.DownloadParams.ClienteLabel);
    const std::string invoicePress = pressScript(kInvoiceButton, "bottone download file fattura non trovato",
                                                 "bottone download file fattura disabilitato");
    const std::string metadataPress = pressFunction("bottone download file metadati disabilitato");
    // Each step of an invoice within a limit of its own: past it that
    // invoice fails and the next one is tried.
    auto bounded = [&](const char* label, auto step) { return withinStepLimit(c, label, stepLimit, step); };
    // The detail page of invoice i, open and showing its invoice button.
    auto openDetail = [&](int i) -> Status {
      const std::string url = dettaglioURL(*origin, std::string(unicode::trimSpace(entries[i - 1].Href)));
      return bounded(kDetailStep, [&](const ContextPtr& sc) {
        return browser::run(sc, t, {act::Navigate(url), act::WaitVisible(kInvoiceButton)});
      });
    };
    auto pressInvoice = [&] {
      return bounded(kInvoiceButtonStep, [&](const ContextPtr& sc) { return browser::evaluate(sc, t, invoicePress); });
    };
    // One evaluation waits for the metadata button and presses it.
    auto pressMetadata = [&] {
      return bounded(kMetadataButtonStep,
                     [&](const ContextPtr& sc) { return browser::whenVisible(sc, t, kMetadataButton, metadataPress); });
    };
    auto nextWithLink = [&](int i) {
      for (int j = i + 1; j <= n; j++) {
        if (!unicode::trimSpace(entries[j - 1].Href).empty()) return j;
      }
      return 0;
    };
    // The detail page of a later invoice opened while the files of the
    // current one finish: its number and the outcome.
    int openedAhead = 0;
    Status openedStatus;

    int downloaded = 0, complete = 0;
    // The files downloaded, by name: the run's own, whatever their names.
    DeliveredFiles delivered;
    registro::InvoiceBatch batch(session);
    // An invoice whose page fails is skipped; the first such page is kept
    // for diagnosis (the others most likely fail the same way).
    bool snapped = false;
    auto snapshotOnce = [&](const Status& failed) {
      if (!snapped) session.snapshot("fatture", failed.error());
      snapped = true;
    };
    // After an invoice failed: an ended portal session fails every later one
    // the same way, and ends the download.
    auto sessionGone = [&]() -> bool {
      auto out = signedOut(c, t);
      if (!out || !*out) return false;
      log->error().msg("sessione del portale scaduta durante il download");
      return true;
    };
    for (int i = 1; i <= n; i++) {
      const dettaglioLink& e = entries[i - 1];
      if (unicode::trimSpace(e.Href).empty()) continue;

      Status st = openedAhead == i ? std::move(openedStatus) : openDetail(i);
      openedAhead = 0;
      auto invoice = st ? pressForDownload(c, t, folder, pressInvoice)
                        : Result<std::unique_ptr<DownloadWait>>(std::unexpected(st.error()));
      if (!invoice) {
        log->error().err(invoice.error()).msgf("errore download fattura {}/{} ({})", i, n, e.Numero);
        if (runEnded(c, invoice.error())) return std::unexpected(invoice.error());
        snapshotOnce(browser::step(t, st ? kInvoiceButtonStep : kDetailStep, fail(invoice.error())));
        if (sessionGone()) return fail(sessionLostError());
        continue;
      }
      // The metadata button is pressed once the invoice file has begun, so
      // that each wait follows its own file; once both have begun the
      // browser owns them, and the next detail page opens while they finish.
      std::unique_ptr<DownloadWait> meta;
      Status metaPress;
      if (auto begun = (*invoice)->started(); begun) {
        bool allBegun = true;
        if (!issued) {
          if (auto m = pressForDownload(c, t, folder, pressMetadata)) {
            meta = std::move(*m);
          } else {
            metaPress = fail(m.error());
          }
          allBegun = meta && meta->started();
        }
        if (int j = nextWithLink(i); allBegun && j > 0) {
          openedStatus = openDetail(j);
          openedAhead = j;
        }
      }

      st = (*invoice)->wait();
      if (st) st = notAPage(folder, (*invoice)->suggestedName());
      if (!st) {
        log->error().err(st.error()).msgf("download file fallito {}/{} ({})", i, n, e.Numero);
        if (meta) discardDownload(*meta, folder);
        if (runEnded(c, st.error())) return st;
        if (sessionGone()) return fail(sessionLostError());
        continue;
      }
      delivered.insert((*invoice)->suggestedName());
      downloaded++;
      if (window) window->update(downloaded);

      if (!issued) {
        if (!metaPress) {
          log->error().err(metaPress.error()).msgf("errore download metadati {}/{} ({})", i, n, e.Numero);
          if (runEnded(c, metaPress.error())) return metaPress;
          snapshotOnce(browser::step(t, kMetadataButtonStep, std::move(metaPress)));
          if (sessionGone()) return fail(sessionLostError());
          continue;
        }
        if (st = meta->wait(); !st) {
          log->error().err(st.error()).msgf("download metadati fallito {}/{} ({})", i, n, e.Numero);
          if (runEnded(c, st.error())) return st;
          if (sessionGone()) return fail(sessionLostError());
          continue;
        }
        delivered.insert(parkMetadataFile(folder, meta->suggestedName()));
      }
      log->info().msgf("download completato {}/{} ({})", i, n, e.Numero);
      // Recorded only whole: an invoice that lacks a file is fetched again
      // by the next download of the new invoices.
      batch.add((*invoice)->suggestedName(), dettaglioId(e.Href));
      complete++;
    }

    // Finishing.
    if (closeBrowser) closeBrowser();
    closeBrowser = nullptr;
    return finish(log, folder, {n, downloaded, complete}, delivered, window, batch);
  }());
}

}  // namespace vesmo
