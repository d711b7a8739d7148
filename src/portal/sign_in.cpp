/*
 * Spares a run a new sign-in when a kept browser session still works, and ends such a session at
 * the portal. accedi restores the kept session into the current browser, has portalSessionLive ask
 * the portal about it, and goes on to signIn when nothing was kept or the portal no longer knows
 * it. Logout restores the same session into a browser of its own, opens the portal's logout page
 * and then removes what was kept. Both work on Sessione, whose checked flag stops accedi from
 * testing the session a second time.
 */
#include "portal/sign_in.h"

#include <fmt/format.h>

#include "base/duration.h"
#include "base/json.h"
#include "browser/actions.h"
#include "portal/kept_session.h"
#include "portal/login.h"
#include "portal/portal.h"
#include "portal/session.h"

namespace vesmo {

namespace act = browser::act;

namespace {

constexpr const char* kModule = "sessione";

// "attiva" on the signed-in page, "scaduta" on the sign-in page, "" while
// the page is neither (still loading, on its way). %LOGIN% is the sign-in
// page's path.
constexpr const char* kSessionStateScript = R"JS((function (login) {
  if (document.querySelector('a[href="/PortaleWeb/cambiautenza"]')) return 'attiva';
  if (location.pathname === login) return 'scaduta';
  return '';
})(%LOGIN%))JS";

}  // namespace

Result<bool> portalSessionLive(const ContextPtr& ctx, browser::Tab& tab, Duration limit) {
  auto origin = portal::loginOrigin();
  if (!origin) return std::unexpected(origin.error());
  if (auto s = browser::navigate(ctx, tab, *origin + kSignedInPath); !s) return std::unexpected(s.error());
  std::string script = kSessionStateScript;
  // The 7 is the length of "%LOGIN%". The marker has to stay in the script, because replace throws
  // when find returns npos. quoteString supplies the quotes, so the path arrives as a JavaScript
  // string literal.
  script.replace(script.find("%LOGIN%"), 7, json::quoteString(std::string(loginPagePath())));
  auto state = browser::poll(ctx, tab, script, limit);
  if (!state) {
    // A context that has ended is reported with its own error; any other poll failure becomes the
    // message about the unrecognised page.
    if (auto e = ctx->err()) return fail(*e);
    return failf("pagina di verifica della sessione non riconosciuta entro {}", formatDuration(limit));
  }
  return state->is_string() && state->get<std::string>() == "attiva";
}

Result<bool> Vesmo::signIn(Duration resultLimit) { return login(resultLimit); }

Result<bool> Vesmo::accedi(Duration resultLimit) {
  auto log = logger::Module(Logme, kModule);
  // Without a kept session, or before a browser exists, there is nothing to test and control drops
  // to signIn.
  if (Sessione && !Sessione->checked && ctx && tab) {
    // Set before the attempt, so even a check that fails is not repeated: the next call goes
    // straight to signIn.
    Sessione->checked = true;
    constexpr const char* kStep = "verifica della sessione conservata";
    auto live = [&]() -> Result<bool> {
      auto page = tab->page(ctx);
      if (!page) return std::unexpected(page.error());
      auto restored = Sessione->restoreInto(ctx, (*page)->browser());
      // Nothing kept yet: the first run of this session signs in.
      if (!restored || !*restored) return restored;
      return portalSessionLive(ctx, *tab, resultLimit);
    }();
    // An error is not read as "no session": it ends the call without a sign-in. Only a clean false
    // goes on to signIn.
    if (!live) {
      (void)browser::step(*tab, kStep, Status(std::unexpected(live.error())));
      log->error().err(live.error()).msg("verifica della sessione conservata non riuscita");
      return live;
    }
    if (*live) {
      log->info().msgf("sessione conservata di {} ancora attiva: nessun nuovo accesso", Sessione->username());
      Sessione->signedIn = true;
      return true;
    }
    log->info().msgf("nessuna sessione attiva conservata per {}: nuovo accesso", Sessione->username());
  }
  auto r = signIn(resultLimit);
  // A sign-in that ends in false leaves signedIn as it was.
  if (r && *r && Sessione) Sessione->signedIn = true;
  return r;
}

Status Vesmo::Logout() {
  auto log = logger::Module(Logme, kModule);
  if (!Sessione) return fail("nessuna sessione conservata");
  newBrowserWithTimeout(kLogoutTimeout);
  CancelFunc close = cancel;
  CancelOnExit closeOnExit(close);
  // The cookies are not kept again: the session is ending.
  Sessione->checked = true;
  Status s = [&]() -> Status {
    auto origin = portal::loginOrigin();
    if (!origin) return std::unexpected(origin.error());
    auto page = tab->page(ctx);
    if (!page) return std::unexpected(page.error());
    auto restored = Sessione->restoreInto(ctx, (*page)->browser());
    if (!restored) return std::unexpected(restored.error());
    // Nothing was restored, so the portal has no session to end; this counts as success and the
    // removal below still runs.
    if (!*restored) return {};
    const std::string loginPage = *origin + std::string(loginPagePath());
    return browser::run(ctx, *tab,
                        {act::Step("uscita dal portale",
                                   {act::Navigate(*origin + kLogoutPath),
                                    [&](const ContextPtr& c, browser::Tab& t) -> Status {
                                      auto here = browser::location(c, t);
                                      if (!here) return std::unexpected(here.error());
                                      // Only the beginning is compared, so a query string after
                                      // the sign-in path still confirms the logout.
                                      if (!here->starts_with(loginPage)) {
                                        return failf("uscita dal portale non confermata (pagina {})", *here);
                                      }
                                      return {};
                                    }})});
  }();
  // Taken before close(), while the page that failed is still open.
  if (!s) s = snapshotOnFailure("logout", s);
  close();
  // Removed whatever the portal said: the session's cookies must not stay
  // on disk once the user asked to leave.
  auto removed = Sessione->remove();
  if (!s) {
    log->error().err(s.error()).msgf("uscita dal portale di {} non riuscita; sessione conservata eliminata",
                                     Sessione->username());
    return s;
  }
  // Reached only when the portal part succeeded; otherwise its error has already been returned,
  // ahead of any removal error.
  if (!removed) {
    log->error().err(removed.error()).msg("sessione conservata non eliminata");
    return removed;
  }
  log->info().msgf("uscita dal portale di {}: sessione conservata eliminata", Sessione->username());
  return {};
}

}  // namespace vesmo
