#include "invoices/fatture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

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
#include "platform/paths.h"
#include "portal/portal.h"
#include "portal/session.h"
#include "register/estrai.h"

namespace vesmo {

namespace act = browser::act;
namespace fs = std::filesystem;

namespace {

constexpr const char* kResetButton = "button[data-ng-click=\"vm.clean()\"]";
constexpr const char* kResultRows = "#table-elenco tbody tr";
constexpr const char* kInvoiceButton = "button[data-ng-click*=\"vm.downloadFileFattura\"]";
constexpr const char* kMetadataButton = "button[data-ng-click*=\"vm.downloadMetaDati\"]";
// The steps that have a time limit of their own, as their errors and the
// diagnostic snapshot name them.
constexpr const char* kResultTableStep = "attesa della tabella dei risultati";
constexpr const char* kDetailStep = "apertura del dettaglio della fattura";
constexpr const char* kInvoiceButtonStep = "pulsante di download della fattura";
constexpr const char* kMetadataButtonStep = "pulsante di download dei metadati";
// The number of invoices the result page says it found ("1.234 fatture
// trovate"), or null when it says none.
constexpr const char* kTotalScript = R"JS((() => {
  const e = document.querySelector('#totale');
  const m = e ? /\d{1,3}(?:\.\d{3})+|\d+/.exec(e.textContent) : null;
  return m ? Number(m[0].replace(/\./g, '')) : null;
})())JS";

constexpr const char* kSearchScript = R"JS((() => {
  for (const b of document.querySelectorAll('button[type="submit"]')) {
    if (b.textContent.trim() === 'Cerca') { b.click(); return true; }
  }
  return false;
})())JS";

constexpr const char* kHasNextScript =
    R"JS(!!document.querySelector('li a[data-ng-click="vm.setPage(vm.pager.currentPage + 1)"]'))JS";
constexpr const char* kNextPageScript = R"JS((() => {
  const a = document.querySelector('li a[data-ng-click="vm.setPage(vm.pager.currentPage + 1)"]');
  if (!a) throw new Error('bottone pagina successiva non trovato');
  a.click();
  return true;
})())JS";
// Result pages read at most when the page says no total.
constexpr int kMaxResultPages = 1000;

// The detail links of the rows in view, as the rows script reads them.
std::string rowsScript(const std::string& fragment) {
  return fmt::format(R"JS((() => {{
  const sel = 'a[href*=' + JSON.stringify({}) + ']';
  const out = [];
  for (const tr of document.querySelectorAll('#table-elenco tbody tr')) {{
    const a = tr.querySelector(sel);
    if (!a) continue;
    const cells = tr.querySelectorAll('th, td');
    out.push({{href: a.getAttribute('href') || '', numero: cells.length > 2 ? cells[2].textContent.trim() : ''}});
  }}
  return out;
}})())JS",
                     json::quoteString(fragment));
}

// True once the table shows visible rows whose detail links differ from
// `before` (the links of the page that was in view when the pager was
// clicked, one per line).
std::string pageChangedScript(const std::string& fragment, const std::string& before) {
  return fmt::format(R"JS((() => {{
  const rows = [...document.querySelectorAll('#table-elenco tbody tr')];
  if (!rows.some((r) => r.offsetWidth || r.offsetHeight || r.getClientRects().length)) return false;
  const sel = 'a[href*=' + JSON.stringify({}) + ']';
  const now = rows.map((r) => r.querySelector(sel)).filter((a) => a).map((a) => a.getAttribute('href') || '').join('\n');
  return now !== '' && now !== {};
}})())JS",
                     json::quoteString(fragment), json::quoteString(before));
}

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

std::string joinHrefs(const std::vector<dettaglioLink>& links) {
  std::string s;
  for (size_t i = 0; i < links.size(); i++) {
    if (i > 0) s += '\n';
    s += links[i].Href;
  }
  return s;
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

// The files the archive left out are invoices that failed: each is logged,
// and taken off the counts. A metadata file is named after its invoice's
// file: alone it takes its invoice off the complete ones, with that file
// nothing more.
void countRefusedFiles(const logger::LoggerPtr& log, const std::vector<RefusedFile>& refused, fattureCounts& counts) {
  std::set<std::string> invoiceFiles;
  for (const auto& f : refused) {
    if (!f.name.ends_with(kMetadataFileSuffix)) invoiceFiles.insert(f.name);
  }
  for (const auto& f : refused) {
    log->error().err(f.error).msg("file escluso dallo zip: fattura non scaricata");
    if (invoiceFiles.contains(f.name)) {
      counts.downloaded = std::max(0, counts.downloaded - 1);
      counts.complete = std::max(0, counts.complete - 1);
    } else if (!invoiceFiles.contains(f.name.substr(0, f.name.size() - kMetadataFileSuffix.size()))) {
      counts.complete = std::max(0, counts.complete - 1);
    }
  }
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

Result<std::string> fattureSearchPath(const std::string& tipologia, bool transfrontaliere) {
  auto word = tipologieURL.find(tipologia);
  if (word == tipologieURL.end()) return failf("errore parametro tipologia: {}", tipologia);
  if (transfrontaliere) {
    return fmt::format("{}#/transfrontaliere/{}", kConsWebPath, tipologieURL.at(tipologia == "E" ? "E" : "R"));
  }
  return fmt::format("{}#/fatture/{}", kConsWebPath, word->second);
}

std::string dettaglioFragment(bool transfrontaliere) {
  return transfrontaliere ? "#/transfrontaliere/dettaglio/" : "#/fatture/dettaglio/";
}

std::string dettaglioURL(const std::string& origin, const std::string& href) {
  if (href.starts_with("#")) return origin + kConsWebPath + href;
  return href;
}

Result<std::vector<dettaglioLink>> parseDettaglioLinks(const nlohmann::json& v) {
  if (!v.is_array()) return fail("elenco fatture non valido: non è una lista");
  std::vector<dettaglioLink> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto href = e.is_object() ? e.find("href") : e.end();
    auto numero = e.is_object() ? e.find("numero") : e.end();
    if (!e.is_object() || href == e.end() || !href->is_string() || (numero != e.end() && !numero->is_string())) {
      return fail("elenco fatture non valido: voce senza link");
    }
    out.push_back({href->get<std::string>(), numero == e.end() ? "" : numero->get<std::string>()});
  }
  return out;
}

Result<std::string> prepareFattureFolder(const logger::LoggerPtr& log, const std::string& workDir,
                                         const std::string& tipologia) {
  const std::string folder = getPath({std::string(unicode::trimSpace(workDir)), "fatture",
                                      tipologia == "E" ? "E" : "R"});
  log->info().msgf("creo la cartella di download delle fatture: {}", folder);
  if (auto s = createDownloadDir(folder); !s) {
    log->error().err(s.error()).msg("errore creazione cartella download fatture");
    return std::unexpected(s.error());
  }
  log->info().msgf("cancello eventuale contenuto della cartella di download delle fatture: {}", folder);
  if (auto s = clearDownloadDir(folder); !s) {
    log->error().err(s.error()).msg("errore pulizia cartella download fatture");
    return std::unexpected(s.error());
  }
  return folder;
}

std::unique_ptr<progressServer> openProgressWindow(const logger::LoggerPtr& log, bool wanted, int n) {
  if (!wanted) return nullptr;
  auto w = progressServer::newProgressServer(n);
  if (!w) {
    log->warn().err(w.error()).msg("impossibile aprire la finestra progress");
    return nullptr;
  }
  return std::move(*w);
}

Status checkAllListed(const logger::LoggerPtr& log, int64_t found, int64_t listed) {
  if (found <= listed) return {};
  Error e(fmt::format("il portale ha trovato {} fatture ma ne ha elencate solo {}", found, listed));
  log->error().msg(e.message());
  return fail(std::move(e));
}

Status finishFatture(const logger::LoggerPtr& log, const std::string& folder, const searchParams& sp, const config& cfg,
                     fattureCounts counts, const DeliveredFiles& delivered, std::unique_ptr<progressServer>& window,
                     std::FILE* out, const registro::InvoiceBatch& batch) {
  sweepBrowserTempFiles(folder, log, delivered);
  if (sp.Tipologia != "E") {
    auto r = renameMetadataFiles(folder);
    if (!r.status) {
      log->error().err(r.status.error()).msg("errore rinomina file metadato");
      return r.status;
    }
    if (r.renamed > 0) log->info().msgf("rinominati {} file metadato", r.renamed);
  }
  if (cfg.XML) registro::addSignedXml(folder, log);
  const std::string base = cfg.Tarvik ? "fatture"
                                      : buildZipName(sp.Tipologia, sp.Transfrontaliere, sp.DallaData, sp.AllaData);
  auto zip = zipAndCleanupDownloadDir(folder, base, kZipCompressionLevel, {}, delivered);
  if (!zip) {
    log->error().err(zip.error()).msg("errore creazione zip finale");
    return std::unexpected(zip.error());
  }
  countRefusedFiles(log, zip->refused, counts);
  (void)batch.record(log, zip->path);
  if (window) {
    window->finalize(fmt::format("Completato (file scaricati {}/{}, falliti {})", counts.downloaded, counts.n,
                                 counts.n - counts.downloaded));
    (void)browser::sleep(Context::background(), kProgressFinalPause);
    window->close();
    window.reset();
  }
  log->info().msgf("download terminato: {} fatture complete su {}. zip creato: {} ({} file)", counts.complete, counts.n,
                   zip->path, zip->files);
  if (out == nullptr) out = stdout;
  std::fputs(zip->path.c_str(), out);
  std::fflush(out);
  return {};
}

Status FattureDownload::Fatture(Duration limit, Duration stepLimit) {
  auto log = logger::Module(session.Logme, "fatture");
  const searchParams sp = session.SearchParams;
  const bool issued = sp.Tipologia == "E";
  auto prepared = prepareFattureFolder(log, session.DownloadParams.WorkDir, sp.Tipologia);
  if (!prepared) return std::unexpected(prepared.error());
  const std::string folder = *prepared;

  session.newBrowserWithTimeout(limit);
  // Every way out closes the progress window, then the browser.
  std::unique_ptr<progressServer> window;
  CancelFunc closeBrowser = session.cancel;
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
    log->info().msgf("cerco le fatture dal {} al {}: {}", sp.DallaData, sp.AllaData, searchURL);

    // Search.
    const bool dateKind = sp.Tipologia == "R" && !sp.Transfrontaliere && (sp.TipoData == "E" || sp.TipoData == "R");
    const std::string dateKindButton = sp.TipoData == "E" ? "#data_em" : "#data_ric";
    // The result rows, within a limit of their own.
    auto resultTable = [&](const ContextPtr& cc, browser::Tab& tt) {
      return withinStepLimit(cc, kResultTableStep, stepLimit,
                             [&](const ContextPtr& sc) { return browser::waitVisible(sc, tt, kResultRows); });
    };
    auto s = browser::run(
        c, t,
        {
            act::Step("apertura della ricerca fatture",
                      {act::Navigate(searchURL), act::WaitVisible(kResetButton), act::Click(kResetButton)}),
            act::Step("scelta del tipo di data", {[&](const ContextPtr& cc, browser::Tab& tt) -> Status {
                        if (!dateKind) return {};
                        return browser::run(cc, tt, {act::WaitVisible(dateKindButton), act::Click(dateKindButton)});
                      }}),
            act::Step("inserimento delle date della ricerca",
                      {act::SetTextInput("#dal", sp.DallaData), act::SetTextInput("#al", sp.AllaData)}),
            act::Step("avvio della ricerca", {act::Evaluate(kSearchScript, nullptr)}),
            act::Step(kResultTableStep, {resultTable}),
        });
    if (!s) return s;

    // Collecting the list. The pager shows links to a few pages around the
    // current one, not to all of them: the pages are followed through the
    // next link until as many rows as the page's total have been read.
    std::optional<int64_t> total;
    if (auto v = browser::evaluate(c, t, kTotalScript); v && v->is_number_integer()) total = v->get<int64_t>();
    if (!total) {
      log->warn().msg(
          "totale delle fatture non indicato nella pagina dei risultati: "
          "non è possibile verificare che l'elenco sia completo");
    }
    const std::string fragment = dettaglioFragment(sp.Transfrontaliere);
    const std::string readRows = rowsScript(fragment);
    std::vector<dettaglioLink> entries;
    int64_t maxPages = kMaxResultPages;
    for (int p = 1;; p++) {
      auto v = browser::evaluate(c, t, readRows);
      auto links = v ? parseDettaglioLinks(*v) : Result<std::vector<dettaglioLink>>(std::unexpected(v.error()));
      if (!links) {
        log->error().err(links.error()).msgf("errore lettura elenco fatture pagina {}", p);
        return std::unexpected(links.error());
      }
      const std::string before = joinHrefs(*links);
      entries.insert(entries.end(), links->begin(), links->end());
      // Never more pages than the total needs at the first page's size.
      if (p == 1 && total) maxPages = links->empty() ? 1 : *total / static_cast<int64_t>(links->size()) + 1;
      if (p >= maxPages) break;
      if (total && static_cast<int64_t>(entries.size()) >= *total) break;
      if (!total) {
        auto more = browser::evaluate(c, t, kHasNextScript);
        if (!more || !more->is_boolean() || !more->get<bool>()) break;
      }
      // The table keeps showing this page until the next one has arrived:
      // wait until other rows are in view, not just until some are.
      auto next = browser::run(c, t,
                               {
                                   act::Evaluate(kNextPageScript, nullptr),
                                   act::Poll(pageChangedScript(fragment, before), nullptr, kNextPageTimeout),
                               });
      if (!next) {
        log->warn().err(next.error()).msgf("errore navigazione pagina {}->{}", p, p + 1);
        break;
      }
    }
    if (total) {
      if (auto st = checkAllListed(log, *total, static_cast<int64_t>(entries.size())); !st) return st;
    }
    if (entries.empty()) {
      log->warn().msg("nessuna fattura trovata da scaricare");
      return {};
    }

    // Downloading.
    const int n = static_cast<int>(entries.size());
    window = openProgressWindow(log, session.Config.ProgressBar, n);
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
        continue;
      }
      delivered.insert((*invoice)->suggestedName());
      batch.add((*invoice)->suggestedName(), dettaglioId(e.Href));
      downloaded++;
      if (window) window->update(downloaded);

      if (!issued) {
        if (!metaPress) {
          log->error().err(metaPress.error()).msgf("errore download metadati {}/{} ({})", i, n, e.Numero);
          if (runEnded(c, metaPress.error())) return metaPress;
          snapshotOnce(browser::step(t, kMetadataButtonStep, std::move(metaPress)));
          continue;
        }
        if (st = meta->wait(); !st) {
          log->error().err(st.error()).msgf("download metadati fallito {}/{} ({})", i, n, e.Numero);
          if (runEnded(c, st.error())) return st;
          continue;
        }
        delivered.insert(parkMetadataFile(folder, meta->suggestedName()));
      }
      log->info().msgf("download completato {}/{} ({})", i, n, e.Numero);
      complete++;
    }

    // Finishing.
    closeBrowser();
    closeBrowser = nullptr;
    return finishFatture(log, folder, sp, session.Config, {n, downloaded, complete}, delivered, window, session.Out,
                         batch);
  }());
}

}  // namespace vesmo
