// The invoice download through the portal's REST services: one list request,
// then the invoice file (and for received and made-available invoices the
// metadata file) of each invoice, from inside the signed-in page; the folder,
// the metadata names and the archive are shared with the page flow.
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "base/unicode.h"
#include "browser/actions.h"
#include "vesmo/api_client.h"
#include "vesmo/fatture.h"
#include "vesmo/portal.h"
#include "vesmo/progress.h"
#include "vesmo/session.h"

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

// The browser is gone or the run's time is up: no later request can work.
bool runEnded(const Error& e) {
  return e.is(ErrorKind::BrowserClosed) || isDeadlineExceeded(e) || isCanceled(e);
}

}  // namespace

Status Vesmo::FattureAPI(Duration keepAliveEvery) {
  auto log = logger::Module(Logme, "fatture-api");
  const searchParams sp = SearchParams;
  const bool metadata = sp.Tipologia != "E";
  auto prepared = prepareFattureFolder(log, DownloadParams.WorkDir, sp.Tipologia);
  if (!prepared) return std::unexpected(prepared.error());
  const std::string folder = *prepared;

  newBrowserWithTimeout(kFattureTimeout);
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
  } closer{window, cancel};

  return snapshotOnFailure("fatture-api", [&]() -> Status {
    if (auto s = cambiaUtenza(); !s) return s;
    auto origin = portal::servicesOrigin();
    if (!origin) return std::unexpected(origin.error());
    const std::string home = *origin + kHomePath;
    if (auto s = browser::run(ctx, *tab,
                              {act::Step("apertura della pagina principale del portale",
                                         {act::Navigate(home), act::WaitReady("body")})});
        !s) {
      return s;
    }
    auto auth = fetchAuthHeaders();
    if (!auth) return std::unexpected(auth.error());
    auto url = fattureListURL(*origin, sp);
    if (!url) return std::unexpected(url.error());

    log->info().msgf("cerco le fatture dal {} al {}: {}", sp.DallaData, sp.AllaData, *url);
    auto resp = fetchFattureByAPI(auth->XToken, auth->XB2BCookie, *url);
    if (!resp) {
      log->error().err(resp.error()).msg("errore chiamata API elenco fatture");
      return std::unexpected(resp.error());
    }
    if (resp->Status != 200) {
      Error e(fmt::format("risposta API non valida: status {} body {}", resp->Status, unicode::trimSpace(resp->Body)));
      log->error().err(e).msg("");
      return fail(e);
    }
    auto reply = parseRespFattureAPI(resp->Body);
    resp->Body = std::string();
    if (!reply) {
      Error e = Error::wrapPrefix("errore unmarshal risposta fatture API: ", reply.error());
      log->error().err(e).msg("");
      return fail(e);
    }
    const std::vector<vesmo::Fatture> list = std::move(reply->Fatture);
    const int n = static_cast<int>(list.size());
    // The portal lists at most so many invoices and says how many it found:
    // a user must not take a partial archive for the whole range.
    if (reply->TotaleFatture > n) {
      log->warn().msgf("il portale ha trovato {} fatture ma ne ha elencate solo {}: le altre non saranno scaricate",
                       reply->TotaleFatture, n);
    }
    if (n == 0) {
      log->warn().msg("nessuna fattura trovata da scaricare");
      return {};
    }
    log->info().msgf("ricevute {} fatture da API", n);

    window = openProgressWindow(log, Config.ProgressBar, n);

    authHeaders current = std::move(*auth);
    auto lastRefresh = Clock::now();
    fattureCounts counts{n, 0, 0};

    // One file of invoice i, retried once after a refresh of the session.
    auto fetchFile = [&](int i, const std::string& id, const char* kind, const char* suffix,
                         const RetryTexts& texts) -> Result<std::string> {
      auto file = downloadFatturaAPIFile(current.XToken, current.XB2BCookie, folder, id, kind, suffix);
      if (file) return file;
      log->warn().err(file.error()).msgf(fmt::runtime(texts.firstFailure), i, n, id);
      if (auto s = keepAliveFattureAPISession(home); !s) {
        log->error().err(s.error()).msgf(fmt::runtime(texts.keepAliveFailure), i, n, id);
        return std::unexpected(s.error());
      }
      auto fresh = fetchAuthHeaders();
      if (!fresh) {
        log->error().err(fresh.error()).msgf(fmt::runtime(texts.refreshFailure), i, n, id);
        return std::unexpected(fresh.error());
      }
      lastRefresh = Clock::now();
      current = std::move(*fresh);
      file = downloadFatturaAPIFile(current.XToken, current.XB2BCookie, folder, id, kind, suffix);
      if (!file) log->error().err(file.error()).msgf(fmt::runtime(texts.givenUp), i, n, id);
      return file;
    };

    for (int i = 1; i <= n; i++) {
      if (Clock::now() - lastRefresh >= keepAliveEvery) {
        if (auto s = keepAliveFattureAPISession(home); !s) {
          log->warn().err(s.error()).msg("keep-alive sessione browser fallito");
        } else {
          auto fresh = fetchAuthHeaders();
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
      auto invoiceFile = fetchFile(i, id, "FILE_FATTURA", ".xml.p7m", kInvoiceTexts);
      if (!invoiceFile) {
        if (runEnded(invoiceFile.error())) return std::unexpected(invoiceFile.error());
        continue;
      }
      counts.downloaded++;
      if (window) window->update(counts.downloaded);
      if (metadata) {
        auto metaFile = fetchFile(i, id, "FILE_METADATI", "_metaDato.xml", kMetadataTexts);
        if (!metaFile) {
          if (runEnded(metaFile.error())) return std::unexpected(metaFile.error());
          continue;
        }
      }
      log->info().msgf("download completato {}/{} ({}) file: {}", i, n, id, path::base(*invoiceFile));
      counts.complete++;
    }

    return finishFatture(log, folder, sp, Config.Tarvik, counts, window, Out);
  }());
}

}  // namespace vesmo
