#include "receipts/corrispettivi.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/unicode.h"
#include "browser/actions.h"
#include "invoices/api_client.h"
#include "invoices/fatture.h"
#include "portal/clients_run.h"
#include "portal/login.h"
#include "portal/portal.h"
#include "register/store.h"

namespace vesmo::receipts {

namespace {

namespace act = browser::act;

constexpr const char* kHomePath = "/cons/cons-web/#/home";

bool isVatNumber(std::string_view s) {
  return s.size() == 11 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The fetch of the run: a GET from inside the signed-in page, with the
// page's two values and a cache-buster.
Fetch servicesFetch(ApiClient& api, const authHeaders& auth, const std::string& origin) {
  return [&api, auth, origin](const std::string& path) -> Result<Reply> {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    auto r = api.fetchFattureByAPI(auth.XToken, auth.XB2BCookie, fmt::format("{}{}?v={}", origin, path, ms.count()));
    if (!r) return std::unexpected(r.error());
    return Reply{r->Status, std::move(r->Body)};
  };
}

}  // namespace

Result<std::string> shopVatNumber(const std::string& piva, const Vesmo& session) {
  const std::string given(unicode::trimSpace(piva));
  if (!given.empty()) {
    if (!isVatNumber(given)) return failf("--piva {}: una partita IVA ha 11 cifre", quote(given));
    return given;
  }
  for (const std::string* code :
       {&session.Utenza.CfDelegante, &session.Utenza.Incaricante, &session.Credentials.Username}) {
    const std::string c(unicode::trimSpace(*code));
    if (c.empty()) continue;
    if (isVatNumber(c)) return c;
    break;
  }
  return fail("indicare --piva: il codice dell'utenza di lavoro non è una partita IVA");
}

std::string channelLine(const ChannelResult& r, const std::string& key) {
  return fmt::format("{}{}\t{}\t{}\t{}\n", key.empty() ? "" : key + "\t", r.code, r.sends, r.recorded, r.takings.str());
}

Status inServices(Vesmo& session, Duration timeout, const char* operation, const ServicesWork& work,
                  Duration redirectTick) {
  if (!session.SignedIn) session.newBrowserWithTimeout(timeout);
  struct Closer {
    CancelFunc browser;
    ~Closer() {
      if (browser) browser();
    }
  } closer{session.SignedIn ? CancelFunc() : session.cancel};

  return session.snapshotOnFailure(operation, [&]() -> Status {
    if (auto s = session.cambiaUtenza(kRedirectTimeout, redirectTick); !s) return s;
    auto origin = portal::servicesOrigin();
    if (!origin) return std::unexpected(origin.error());
    if (auto s = browser::run(session.ctx, *session.tab,
                              {act::Step("apertura della pagina principale del portale",
                                         {act::Navigate(*origin + kHomePath), act::WaitReady("body")})});
        !s) {
      return s;
    }
    if (auto gone = signedOut(session.ctx, *session.tab); gone && *gone) return fail(sessionLostError());
    ApiClient api(session);
    auto auth = api.fetchAuthHeaders();
    if (!auth) return std::unexpected(auth.error());
    return work(api, *auth, *origin);
  }());
}

Result<std::vector<ChannelResult>> fetchCorrispettivi(Vesmo& session, ShopRequest req) {
  auto log = logger::Module(session.Logme, "corrispettivi");
  if (auto s = checkSearchDates(log, session.SearchParams); !s) return std::unexpected(s.error());
  if (auto s = session.checkUtenzaParams(); !s) return std::unexpected(s.error());
  req.from = session.SearchParams.DallaData;
  req.to = session.SearchParams.AllaData;
  auto store = registro::Store::open(registro::registerPath(session.DownloadParams.WorkDir));
  if (!store) return std::unexpected(store.error());

  std::vector<ChannelResult> results;
  auto s = inServices(session, kReceiptsTimeout, "corrispettivi",
                      [&](ApiClient& api, const authHeaders& auth, const std::string& origin) -> Status {
                        auto r = fetchShop(servicesFetch(api, auth, origin), *store, req, log);
                        if (!r) return std::unexpected(r.error());
                        results = std::move(*r);
                        return {};
                      });
  if (!s) {
    log->error().err(s.error()).msgf("corrispettivi della partita IVA {} non scaricati", req.piva);
    return std::unexpected(s.error());
  }
  if (results.empty())
    log->warn().msgf("nessun corrispettivo della partita IVA {} dal {} al {}", req.piva, req.from, req.to);
  return results;
}

namespace {

// What the sends that could not be recorded make of a run.
Status failedSends(const std::vector<ChannelResult>& results) {
  int failed = 0;
  for (const ChannelResult& r : results) failed += r.failed;
  if (failed > 0) return failf("{} corrispettivi non registrati (il log dice perché)", failed);
  return {};
}

}  // namespace

Status Corrispettivi(Vesmo& session, ShopRequest req, std::FILE* out) {
  auto results = fetchCorrispettivi(session, std::move(req));
  if (!results) return std::unexpected(results.error());
  for (const ChannelResult& r : *results) std::fputs(channelLine(r).c_str(), out);
  std::fflush(out);
  return failedSends(*results);
}

ClientOutcome corrispettiviForClient(Vesmo& session, ShopRequest req, const Cliente& c) {
  auto piva = shopVatNumber(c.piva, session);
  if (!piva) return {ClientEsito::Errore, 0, "", piva.error()};
  req.piva = *piva;
  auto results = fetchCorrispettivi(session, std::move(req));
  if (!results) return {ClientEsito::Errore, 0, "", results.error()};
  if (results->empty()) return {ClientEsito::NessunCorrispettivo, 0, "", {}};
  ClientOutcome out{ClientEsito::Ok, 0, "", {}};
  for (const ChannelResult& r : *results) {
    std::string line = channelLine(r);
    line.pop_back();
    out.lines.push_back(std::move(line));
  }
  if (auto s = failedSends(*results); !s) {
    out.esito = ClientEsito::Errore;
    out.error = s.error();
  }
  return out;
}

}  // namespace vesmo::receipts
