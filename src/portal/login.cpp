#include "portal/login.h"

#include <thread>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/json.h"
#include "browser/signal.h"
#include "portal/kept_session.h"
#include "portal/portal.h"
#include "portal/utenza.h"

namespace vesmo {

using browser::By;
namespace act = browser::act;

namespace {

constexpr const char* kFailureScript = "document.body.innerText.includes(\"Autenticazione fallita\")";
constexpr const char* kCredenzialiErrate = "Credenziali errate.";

// A queue of one slot: put() never blocks and drops a signal that finds the
// slot taken; the receiver waits on several slots at once through the
// Condition they share.
class SignalSlot {
 public:
  explicit SignalSlot(browser::Condition c) : cond_(std::move(c)), full_(std::make_shared<bool>(false)) {}
  void put() {
    auto full = full_;
    cond_.update([&] { *full = true; });
  }
  bool taken() const { return *full_; }  // read under the Condition's lock

 private:
  browser::Condition cond_;
  std::shared_ptr<bool> full_;
};

}  // namespace

browser::Flags launchFlags(bool headless) {
  browser::Flags f = browser::defaultFlags();
  f.merge(browser::Flags{
      {"headless", headless},
      {"disable-gpu", true},
      {"no-sandbox", true},
      {"disable-dev-shm-usage", true},
      {"disable-blink-features", "AutomationControlled"},
      {"start-maximized", true},
  });
  return f;
}

Status waitForLoginResult(const ContextPtr& ctx, browser::Tab& tab, bool* signedIn, Duration limit) {
  // The page is needed anyway, and with it the page's life (a crash, the
  // browser going away) that must end this wait at once.
  auto page = tab.page(ctx);
  if (!page) return std::unexpected(page.error());
  auto [bound, unbind] = (*page)->bind(ctx);
  CancelOnExit unbindOnExit(unbind);
  auto [wctx, release] = withTimeout(bound, limit);
  CancelOnExit releaseOnExit(release);

  browser::Condition cond;
  SignalSlot success(cond), failure(cond);

  // The watchers keep the tab alive on their own; nobody waits for them:
  // releasing wctx ends their waits, and a late signal goes to a slot nobody
  // reads any more.
  std::shared_ptr<browser::Tab> keep = tab.weak_from_this().lock();
  std::vector<std::thread> owned;
  auto start = [&](auto fn) {
    std::thread t(fn);
    if (keep) {
      t.detach();
    } else {
      owned.push_back(std::move(t));
    }
  };
  browser::Tab* t = &tab;
  start([wctx, keep, t, success]() mutable {
    if (browser::waitVisible(wctx, *t, kSignedInLink, By::Query)) success.put();
  });
  start([wctx, keep, t, failure, limit]() mutable {
    auto r = browser::poll(wctx, *t, kFailureScript, limit);
    if (r && r->is_boolean() && r->get<bool>()) failure.put();
  });

  enum class Outcome { None, Success, Failure };
  Outcome first = Outcome::None;
  auto waited = cond.wait(wctx, [&] {
    if (first == Outcome::None) {
      if (failure.taken()) first = Outcome::Failure;
      if (success.taken()) first = Outcome::Success;
    }
    return first != Outcome::None;
  });
  release();
  for (auto& th : owned) th.join();
  if (!waited) {
    // The operation's own end (its time limit, the browser going away)
    // is reported as it is; only our own limit means "not recognised".
    if (auto e = bound->err()) return fail(*e);
    return failf("esito del login non determinato entro {} (pagina non riconosciuta)", formatDuration(limit));
  }
  *signedIn = first == Outcome::Success;
  return {};
}

Duration Vesmo::personSignInTime() const {
  return Accesso.Modo == ModoAccesso::Credenziali ? Duration::zero() : Accesso.Attesa;
}

void Vesmo::newBrowserWithTimeout(Duration limit) {
  browser::LaunchOptions opts;
  // The person signs in with SPID or CIE in a window of their own.
  const bool person = Accesso.Modo != ModoAccesso::Credenziali;
  opts.flags = launchFlags(Config.Headless && !person);
  if (limit > Duration::zero()) limit += personSignInTime();
  std::shared_ptr<KeptSession> kept = Sessione;
  if (kept) {
    opts.keptProfile = kept->profileDir();
    kept->checked = false;
    kept->signedIn = false;
  }
  auto t = std::make_shared<browser::Tab>(std::move(opts));
  auto [bctx, bcancel] = withCancel(Context::background());
  ContextPtr c = bctx;
  CancelFunc lcancel = [] {};
  if (limit > Duration::zero()) std::tie(c, lcancel) = withTimeout(bctx, limit);
  ctx = c;
  tab = t;
  auto log = Logme;
  cancel = [lcancel, bcancel, t, kept, log] {
    lcancel();
    // What the browser would drop as it closes: the portal's session
    // cookie. Kept only from a browser that is signed in.
    if (kept && kept->signedIn) {
      kept->signedIn = false;
      if (auto b = t->browser(); b && !b->lifetime()->done()) {
        if (auto s = kept->keepFrom(*b); !s) {
          logger::Module(log, "sessione")->warn().err(s.error()).msg("sessione non conservata");
        } else {
          logger::Module(log, "sessione")->info().msgf("sessione di {} conservata", kept->username());
        }
      }
    }
    t->closeTab();
    bcancel();
    t->closeBrowser();
  };
}

Result<bool> Vesmo::login(Duration resultLimit) {
  if (Accesso.Modo != ModoAccesso::Credenziali) return loginIdentita();
  return loginCredenziali(resultLimit);
}

Result<bool> Vesmo::loginCredenziali(Duration resultLimit) {
  auto log = logger::Module(Logme, "login");
  log->info().msgf("login per: {}", Credentials.Username);
  Status s;
  bool signedIn = false;
  std::string url;
  if (!ctx || !tab) {
    s = fail("browser non avviato");
  } else if (auto origin = portal::loginOrigin(); !origin) {
    s = std::unexpected(origin.error());
  } else {
    s = browser::run(ctx, *tab,
                     {
                         act::Step("apertura della pagina di accesso",
                                   {act::Navigate(*origin + kLoginPath),
                                    act::WaitVisible("a.nav-link[href=\"#tab-4\"]", By::Search)}),
                         act::Step("scelta della scheda Fisconline/Entratel",
                                   {act::Click("[href=\"#tab-4\"], [data-bs-target=\"#tab-4\"]", By::Query),
                                    act::WaitVisible("#tab-4.active", By::Query)}),
                         act::Step("inserimento di utente, password e PIN",
                                   {act::SetTextInput("#username-fo-ent", Credentials.Username),
                                    act::SetTextInput("#password-fo-ent-1", Credentials.Password),
                                    act::SetTextInput("#pin-fo-ent", Credentials.Pin)}),
                         act::Step("invio del modulo di accesso",
                                   {act::WaitEnabled("#tab-4 button[type=\"submit\"]", By::Query),
                                    act::Click("#tab-4 button[type=\"submit\"]", By::Query)}),
                         act::Step("attesa dell'esito dell'accesso", {[&](const ContextPtr& c, browser::Tab& t) {
                                     return waitForLoginResult(c, t, &signedIn, resultLimit);
                                   }}),
                         act::Step("lettura dell'indirizzo dopo l'accesso", {act::Location(&url)}),
                     });
  }
  if (!s) {
    log->error().err(s.error()).msg("Errore durante autenticazione");
    return std::unexpected(s.error());
  }
  log->info().msgf("URL dopo login: {}", url);
  if (signedIn) {
    log->info().msgf("login {}.", "effetuato");
  } else {
    log->error().err(Error(kCredenzialiErrate)).msgf("login {}.", "fallito");
  }
  return signedIn;
}

Error sessionLostError() {
  return Error("sessione del portale scaduta: il portale chiede di nuovo l'accesso", ErrorKind::SessionLost);
}

Result<bool> signedOut(const ContextPtr& ctx, browser::Tab& tab) {
  auto login = portal::loginOrigin();
  if (!login) return std::unexpected(login.error());
  auto services = portal::servicesOrigin();
  if (!services) return std::unexpected(services.error());
  auto here = browser::location(ctx, tab);
  if (!here) return std::unexpected(here.error());
  const std::string loginPage = *login + std::string(loginPagePath());
  if (here->starts_with(loginPage)) return true;
  if (!here->starts_with(*services + "/")) return false;
  const std::string script = fmt::format(R"JS((async function () {{
  try {{
    const r = await fetch({}, {{credentials: "include", redirect: "manual", cache: "no-store"}});
    return r.type === "opaqueredirect" || r.status === 401 || r.status === 403;
  }} catch (e) {{
    return false;
  }}
}})())JS",
                                         json::quoteString(*services + kHomePath));
  return browser::evaluateAs<bool>(ctx, tab, script);
}

Status Vesmo::checkLoginWithin(Duration limit, Duration resultLimit) {
  newBrowserWithTimeout(limit);
  CancelFunc close = cancel;
  CancelOnExit closeOnExit(close);
  auto r = accedi(resultLimit);
  // A refusal of the credentials is the portal's own answer: no snapshot.
  if (!r) return snapshotOnFailure("login", Status(std::unexpected(r.error())));
  if (!*r) return fail(kCredenzialiErrate);
  return {};
}

Status Vesmo::CheckLogin() { return checkLoginWithin(kCheckLoginTimeout); }

}  // namespace vesmo
