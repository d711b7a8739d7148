// The invoice download through the portal's REST services: one list request,
// then the invoice file (and for received and made-available invoices the
// metadata file) of each invoice, from inside the signed-in page; the folder,
// the metadata names and the archive are shared with the page flow.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.h"
#include "browser/actions.h"
#include "invoices/api_client.h"
#include "invoices/api_reply.h"
#include "invoices/fatture.h"
#include "invoices/progress.h"
#include "invoices/search_windows.h"
#include "portal/login.h"
#include "portal/portal.h"
#include "portal/session.h"

namespace vesmo {

namespace {

namespace act = browser::act;

// The portal's home page, which the keep-alive loads again.
constexpr const char* kHomePath = "/cons/cons-web/#/home";

// What the log says about one file kind when its first attempt fails.
struct RetryTexts {
  const char* firstFailure;
  const char* keepAliveFailure;
  const char* refreshFailure;
  const char* givenUp;
};

constexpr RetryTexts kInvoiceTexts{
    "primo tentativo download file fattura fallito {}/{} ({}), provo refresh sessione",
    "errore keep-alive dopo fallimento download fattura {}/{} ({})",
    "errore refresh token/cookie dopo fallimento download fattura {}/{} ({})",
    "errore download file fattura {}/{} ({})",
};

constexpr RetryTexts kMetadataTexts{
    "primo tentativo download metadato fallito {}/{} ({}), provo refresh sessione",
    "errore keep-alive dopo fallimento download metadato {}/{} ({})",
    "errore refresh token/cookie dopo fallimento download metadato {}/{} ({})",
    "errore download metadato {}/{} ({})",
};

// The two kinds of file of an invoice.
constexpr const char* kInvoiceKind = "FILE_FATTURA";
constexpr const char* kMetadataKind = "FILE_METADATI";

// The files of at most so many later invoices are asked for while one is
// saved, and fewer when files are large: the replies that wait in the page
// (and, taken out of it before a reload, in this program) stay within
// kAheadBytes by the largest file seen so far.
constexpr size_t kMaxInvoicesAhead = 12;
constexpr size_t kAheadBytes = size_t{4} << 20;

}  // namespace

Status FattureDownload::FattureAPI(Duration keepAliveEvery, Duration stepLimit) {
  auto log = logger::Module(session.Logme, "fatture-api");
  if (auto s = checkSearchDates(log, session.SearchParams); !s) return s;
  if (auto s = session.checkUtenzaParams(); !s) return s;
  if (auto s = checkFattureSearch(log, session.SearchParams, true); !s) return s;
  result_.reset();
  auto prepared = prepareFattureFolder(log, session.DownloadParams.WorkDir, session.SearchParams.Tipologia,
                                       session.DownloadParams.Cliente);
  if (!prepared) return std::unexpected(prepared.error());
  const std::string folder = *prepared;

  // The browser of a run over several clients stays open.
  if (!session.SignedIn) session.newBrowserWithTimeout(kFattureTimeout);
  // Every way out closes the progress window, then the browser.
  std::unique_ptr<progressServer> window;
  struct Closer {
    std::unique_ptr<progressServer>& window;
    CancelFunc browser;
    ~Closer() {
      if (window) window->close();
      window.reset();
      if (browser) browser();
    }
  } closer{window, session.SignedIn ? CancelFunc() : session.cancel};

  return session.snapshotOnFailure("fatture-api", [&]() -> Status {
    if (auto s = session.cambiaUtenza(); !s) return s;
    return throughServices(log, folder, window, session.SearchParams, keepAliveEvery, stepLimit);
  }());
}

Status FattureDownload::throughServices(const logger::LoggerPtr& log, const std::string& folder,
                                        std::unique_ptr<progressServer>& window, const searchParams& listed,
                                        Duration keepAliveEvery, Duration stepLimit) {
  const searchParams sp = session.SearchParams;
  const bool metadata = sp.Tipologia != "E";
  ApiClient api(session, stepLimit);
  // After a load of the portal's page: a portal that ended the session
  // shows its sign-in page, and no file can come any more.
  auto stillSignedIn = [&]() -> Status {
    auto out = signedOut(session.ctx, *session.tab);
    if (out && *out) {
      log->error().msg("sessione del portale scaduta durante il download");
      return fail(sessionLostError());
    }
    return {};
  };
  auto origin = portal::servicesOrigin();
  if (!origin) return std::unexpected(origin.error());
  const std::string home = *origin + kHomePath;
  if (auto s = browser::run(session.ctx, *session.tab,
                            {act::Step("apertura della pagina principale del portale",
                                       {act::Navigate(home), act::WaitReady("body")})});
      !s) {
    return s;
  }
  if (auto s = stillSignedIn(); !s) return s;
  auto auth = api.fetchAuthHeaders();
  if (!auth) return std::unexpected(auth.error());
  // One request of the list at `url`: the reply read, or the failure
  // logged.
  auto askList = [&](const std::string& url) -> Result<RespFattureAPI> {
    auto resp = api.fetchFattureByAPI(auth->XToken, auth->XB2BCookie, url);
    if (!resp) {
      log->error().err(resp.error()).msg("errore chiamata API elenco fatture");
      return std::unexpected(resp.error());
    }
    if (resp->Status != 200) {
      Error e(fmt::format("risposta API non valida: status {} body {}", resp->Status, unicode::trimSpace(resp->Body)));
      log->error().err(e).msg("");
      return std::unexpected(e);
    }
    auto reply = parseRespFattureAPI(resp->Body);
    if (!reply) {
      Error e = Error::wrapPrefix("errore unmarshal risposta fatture API: ", reply.error());
      log->error().err(e).msg("");
      return std::unexpected(e);
    }
    return reply;
  };
  auto troublesOf = [](const RespFattureAPI& r) { return fmt::format("{}", fmt::join(listTroubles(r), "; ")); };
  // The list, window by window.
  auto found = searchAllWindows<vesmo::Fatture>(
      log, sp.DallaData, sp.AllaData,
      [&](const DateWindow& w) -> Result<WindowList<vesmo::Fatture>> {
        searchParams windowSp = listed;
        windowSp.DallaData = w.from;
        windowSp.AllaData = w.to;
        auto url = fattureListURL(*origin, windowSp);
        if (!url) return std::unexpected(url.error());
        log->info().msgf("cerco le fatture dal {} al {}: {}", w.from, w.to, *url);
        auto reply = askList(*url);
        if (!reply) return std::unexpected(reply.error());
        // A list that the portal could not give comes back empty with its
        // reason among the messages: asked once more, then a failure.
        std::string troubles = troublesOf(*reply);
        if (!troubles.empty() && reply->Fatture.empty()) {
          log->warn().msgf("elenco delle fatture vuoto con un avviso del portale ({}): riprovo", troubles);
          reply = askList(*url);
          if (!reply) return std::unexpected(reply.error());
          troubles = troublesOf(*reply);
          if (!troubles.empty() && reply->Fatture.empty()) {
            Error e(fmt::format("elenco delle fatture non disponibile: {}", troubles));
            log->error().err(e).msg("");
            return std::unexpected(e);
          }
        }
        if (!troubles.empty()) log->warn().msgf("il portale segnala sull'elenco delle fatture: {}", troubles);
        return WindowList<vesmo::Fatture>{std::move(reply->Fatture), reply->TotaleFatture};
      },
      [](const vesmo::Fatture& f) { return downloadID(f); });
  if (!found) return std::unexpected(found.error());
  if (auto s = emptyFattureFolder(log, folder, session.Config.SoloNuove); !s) return s;
  if (found->empty()) {
    log->warn().msg("nessuna fattura trovata da scaricare");
    return {};
  }
  std::vector<std::string> ids;
  for (const auto& f : *found) ids.emplace_back(unicode::trimSpace(f.IDFattura));
  auto fresh = newInvoices(log, session, ids);
  if (!fresh) return std::unexpected(fresh.error());
  std::vector<vesmo::Fatture> list;
  for (size_t k = 0; k < found->size(); k++) {
    if ((*fresh)[k]) list.push_back(std::move((*found)[k]));
  }
  const int n = static_cast<int>(list.size());
  if (n == 0) {
    log->warn().msg("nessuna fattura nuova da scaricare");
    return {};
  }
  log->info().msgf("ricevute {} fatture da API", n);

  window = openProgressWindow(log, session.Config.ProgressBar, n, session.DownloadParams.ClienteLabel);

  authHeaders current = std::move(*auth);
  auto lastRefresh = Clock::now();
  fattureCounts counts{n, 0, 0};
  // The files written, by name: the run's own, whatever their names.
  DeliveredFiles delivered;
  // The invoices delivered, for the register: by the identifier the pages
  // show too (idFattura), whichever flow fetched them.
  registro::InvoiceBatch batch(session);

  // The addresses of every invoice's files; none where there is no
  // identifier or no address can be made of it (its request in turn
  // reports that).
  struct invoiceFiles {
    std::string invoice;
    std::string metadata;
  };
  std::vector<invoiceFiles> files(n);
  for (int k = 0; k < n; k++) {
    const std::string id = downloadID(list[k]);
    if (id.empty()) continue;
    auto invoiceURL = fatturaFileURL(*origin, id, kInvoiceKind);
    auto metadataURL = fatturaFileURL(*origin, id, kMetadataKind);
    if (!invoiceURL || !metadataURL) continue;
    files[k] = {std::move(*invoiceURL), metadata ? std::move(*metadataURL) : std::string()};
  }
  // Replies taken out of the page before it loaded again, by address.
  std::unordered_map<std::string, apiKeptFile> kept;
  size_t largest = 0;

  // What a request of a file of invoice i starts besides: its metadata
  // file after its invoice file, and the files of the next invoices whose
  // replies are not here already.
  auto ahead = [&](int i, const std::string& then) {
    apiFilesAhead a{then, {}};
    const size_t room = largest == 0 ? 1 : std::min(kMaxInvoicesAhead, kAheadBytes / largest);
    for (int k = i; k < n && static_cast<size_t>(k - i) < room; k++) {
      if (files[k].invoice.empty() || kept.contains(files[k].invoice)) continue;
      a.Later.emplace_back(files[k].invoice, files[k].metadata);
    }
    return a;
  };
  auto keep = [&](std::vector<apiKeptFile>& got) {
    for (auto& f : got) {
      std::string key = f.URL;
      kept.insert_or_assign(std::move(key), std::move(f));
    }
  };
  // Before the page loads again: what its requests bring is kept here. Any
  // request this loses is simply asked again in turn.
  auto keepReplies = [&] {
    if (auto got = api.takeKeptAPIFiles()) keep(*got);
  };
  // One attempt at a file. A kept reply stands for the request, unless
  // the portal refused it for values that a refresh has since replaced:
  // made in turn, the request would have carried the new ones.
  // A retry goes out alone, as the first request after the refresh.
  auto attempt = [&](int i, const std::string& id, const char* kind, const char* suffix, const std::string& url,
                     const std::string& then, bool retry) -> Result<std::string> {
    if (url.empty()) return api.downloadFatturaAPIFile(current.XToken, current.XB2BCookie, folder, id, kind, suffix);
    auto it = kept.find(url);
    if (it != kept.end()) {
      const apiFileResponse& r = it->second.Reply;
      const bool refused = r.Status == 401 || r.Status == 403;
      if (refused && (it->second.XToken != current.XToken || it->second.XB2BCookie != current.XB2BCookie)) {
        kept.erase(it);
        it = kept.end();
      }
    }
    if (it == kept.end()) {
      auto got = api.fetchFilesByAPI(current.XToken, current.XB2BCookie, url,
                                     retry ? apiFilesAhead{then, {}} : ahead(i, then));
      if (!got) return std::unexpected(got.error());
      keep(*got);
      it = kept.find(url);
      if (it == kept.end()) return fail("risposta della pagina non valida");
    }
    const apiKeptFile f = std::move(it->second);
    kept.erase(it);
    auto file = saveFatturaAPIFile(folder, id, kind, suffix, f.Reply);
    if (file) {
      largest = std::max(largest, f.Reply.Bytes.size());
      delivered.insert(path::base(*file));
    }
    return file;
  };

  // One file of invoice i, retried once after a refresh of the session.
  auto fetchFile = [&](int i, const std::string& id, const char* kind, const char* suffix, const std::string& url,
                       const std::string& then, const RetryTexts& texts) -> Result<std::string> {
    auto file = attempt(i, id, kind, suffix, url, then, false);
    if (file) return file;
    log->warn().err(file.error()).msgf(fmt::runtime(texts.firstFailure), i, n, id);
    keepReplies();
    if (auto s = api.keepAliveFattureAPISession(home); !s) {
      log->error().err(s.error()).msgf(fmt::runtime(texts.keepAliveFailure), i, n, id);
      return std::unexpected(s.error());
    }
    if (auto s = stillSignedIn(); !s) return std::unexpected(s.error());
    auto fresh = api.fetchAuthHeaders();
    if (!fresh) {
      log->error().err(fresh.error()).msgf(fmt::runtime(texts.refreshFailure), i, n, id);
      return std::unexpected(fresh.error());
    }
    lastRefresh = Clock::now();
    current = std::move(*fresh);
    file = attempt(i, id, kind, suffix, url, then, true);
    if (!file) log->error().err(file.error()).msgf(fmt::runtime(texts.givenUp), i, n, id);
    return file;
  };

  for (int i = 1; i <= n; i++) {
    if (Clock::now() - lastRefresh >= keepAliveEvery) {
      keepReplies();
      if (auto s = api.keepAliveFattureAPISession(home); !s) {
        log->warn().err(s.error()).msg("keep-alive sessione browser fallito");
      } else if (auto in = stillSignedIn(); !in) {
        return in;
      } else {
        auto fresh = api.fetchAuthHeaders();
        lastRefresh = Clock::now();
        if (!fresh) {
          log->warn().err(fresh.error()).msg("impossibile aggiornare token/cookie dopo keep-alive");
        } else {
          current = std::move(*fresh);
        }
      }
    }

    const std::string id = downloadID(list[i - 1]);
    if (id.empty()) {
      log->warn().msgf("fattura {}/{} senza identificativo download (tipoInvio/idFattura)", i, n);
      continue;
    }
    const invoiceFiles& urls = files[i - 1];
    auto invoiceFile = fetchFile(i, id, kInvoiceKind, ".xml.p7m", urls.invoice, urls.metadata, kInvoiceTexts);
    if (!invoiceFile) {
      if (runEnded(session.ctx, invoiceFile.error())) return std::unexpected(invoiceFile.error());
      continue;
    }
    counts.downloaded++;
    if (window) window->update(counts.downloaded);
    if (metadata) {
      auto metaFile = fetchFile(i, id, kMetadataKind, "_metaDato.xml", urls.metadata, "", kMetadataTexts);
      if (!metaFile) {
        if (runEnded(session.ctx, metaFile.error())) return std::unexpected(metaFile.error());
        continue;
      }
    }
    log->info().msgf("download completato {}/{} ({}) file: {}", i, n, id, path::base(*invoiceFile));
    // Recorded only whole: an invoice that lacks a file is fetched again by
    // the next download of the new invoices.
    batch.add(path::base(*invoiceFile), std::string(unicode::trimSpace(list[i - 1].IDFattura)));
    counts.complete++;
  }

  return finish(log, folder, counts, delivered, window, batch);
}

}  // namespace vesmo
