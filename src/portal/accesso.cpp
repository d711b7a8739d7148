/*
 * Runs a sign-in that the person completes in the browser window, and parses and checks the
 * settings it depends on. loginIdentita first makes sure of a browser, a display and both portal
 * origins, then brings the tab to the right pane, prints the instructions and hands over to
 * waitForSignedInPage. That wait evaluates the script from signedInScript until it answers dentro
 * or fallito, and reports the outcome through signedIn. Accesso.Attesa feeds both the printed text
 * and the limit, so the two agree.
 */
#include "portal/accesso.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/json.h"
#include "browser/actions.h"
#include "platform/os.h"
#include "portal/login.h"
#include "portal/portal.h"
#include "portal/session.h"

namespace vesmo {

using browser::By;
namespace act = browser::act;

namespace {

// Whole seconds of a text of digits; nullopt for anything else or a number
// too large to matter.
std::optional<long long> digits(std::string_view t) {
  // Nine digits at most keep n below 10^9, so neither this sum nor the multiplication by 60 in
  // parseAttesaAccesso can overflow. Refusing an empty text is also what makes a bare s or m fail.
  if (t.empty() || t.size() > 9) return std::nullopt;
  long long n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "3 minuti", "1 minuto", "90 secondi", "1 secondo": as the person reads it.
std::string spoken(Duration d) {
  // Minutes are used only when they come out even: 180 gives 3 minuti, 90 stays 90 secondi.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (s >= 60 && s % 60 == 0) return fmt::format("{} minut{}", s / 60, s == 60 ? "o" : "i");
  return fmt::format("{} second{}", s, s == 1 ? "o" : "i");
}

// The pane of the sign-in page that holds the choice ("#tab-1" for SPID,
// "#tab-2" for CIE), as the credentials form is "#tab-4".
const char* paneOf(ModoAccesso m) { return m == ModoAccesso::Cie ? "#tab-2" : "#tab-1"; }

// "dentro" on a signed-in page of the portal, "fallito" on a page of the
// portal that tells of a refused sign-in, "" anywhere else (the identity
// provider's pages above all, whose texts are not the portal's).
std::string signedInScript(const std::vector<std::string>& origins) {
  // Doubled braces are fmt's escape for single ones in the script. Values enter as JSON, which
  // JavaScript reads as literals, so a quote in them cannot end a string early. The visible link
  // is tested before the failure text, so a page showing both counts as signed in.
  return fmt::format(R"JS((function (origins, link, failure) {{
  if (!origins.includes(location.origin)) return '';
  const a = document.querySelector(link);
  if (a && a.isConnected && (a.offsetWidth || a.offsetHeight || a.getClientRects().length) &&
      getComputedStyle(a).visibility !== 'hidden') return 'dentro';
  if (document.body && document.body.innerText.includes(failure)) return 'fallito';
  return '';
}})({}, {}, {}))JS",
                     json::compact(json::Value(origins)), json::quoteString(kSignedInLink),
                     json::quoteString(kFailureText));
}

}  // namespace

Result<ModoAccesso> parseModoAccesso(std::string_view text) {
  if (text == "credenziali") return ModoAccesso::Credenziali;
  if (text == "spid") return ModoAccesso::Spid;
  if (text == "cie") return ModoAccesso::Cie;
  return failf("--accesso non valido: {} (valori ammessi: credenziali, spid, cie)", quote(text));
}

const char* modoAccessoName(ModoAccesso m) {
  switch (m) {
    case ModoAccesso::Spid: return "SPID";
    case ModoAccesso::Cie: return "CIE";
    case ModoAccesso::Credenziali: break;
  }
  return "credenziali";
}

Result<std::chrono::seconds> parseAttesaAccesso(std::string_view text) {
  auto bad = [&] {
    return failf("--attesa-accesso non valido: {} (secondi, come 180, o con l'unità, come 90s o 3m; da 1s a {})",
                 quote(text), formatDuration(kAttesaAccessoMax));
  };
  // For 3m this leaves the number 3 and unit 60, so d is 180 seconds; 61m gives 3660 and exceeds
  // the hour. A sign is not a digit, so -5 fails in digits, while 0 fails the lower bound.
  std::string_view number = text;
  long long unit = 1;
  if (number.ends_with('s')) {
    number.remove_suffix(1);
  } else if (number.ends_with('m')) {
    number.remove_suffix(1);
    unit = 60;
  }
  auto n = digits(number);
  if (!n) return bad();
  const std::chrono::seconds d{*n * unit};
  if (d < std::chrono::seconds(1) || d > kAttesaAccessoMax) return bad();
  return d;
}

Status checkDisplay(ModoAccesso m) {
  if (m == ModoAccesso::Credenziali || os::hasDisplay()) return {};
  return failf(
      "l'accesso con {} si completa in una finestra del browser, ma qui non c'è uno schermo (DISPLAY e "
      "WAYLAND_DISPLAY non impostate): avvia vesmo da una sessione grafica, oppure accedi con --accesso credenziali",
      modoAccessoName(m));
}

std::string istruzioniAccesso(ModoAccesso m, Duration attesa) {
  const std::string how = m == ModoAccesso::Cie
                              ? "premi «Entra con CIE» e completa l'accesso con la tua Carta d'Identità Elettronica"
                              : "premi «Entra con SPID», scegli il tuo gestore di identità digitale e completa "
                                "l'accesso";
  return fmt::format(
      "Accesso con {}: nella finestra del browser che si è aperta {} entro {}.\n"
      "vesmo prosegue da solo appena il portale mostra l'area riservata; chiudere la finestra annulla il comando.\n",
      modoAccessoName(m), how, spoken(attesa));
}

Status waitForSignedInPage(const ContextPtr& ctx, browser::Tab& tab, ModoAccesso m,
                           const std::vector<std::string>& origins, bool* signedIn, Duration limit) {
  // wctx ends with ctx or after limit, whichever comes first; releaseOnExit releases it on every
  // return path.
  auto [wctx, release] = withTimeout(ctx, limit);
  CancelOnExit releaseOnExit(release);
  // Evaluated on every frame and after every change of the page, in each
  // document the tab shows in turn.
  auto r = browser::poll(wctx, tab, signedInScript(origins), Duration::zero());
  if (r) {
    *signedIn = r->is_string() && r->get<std::string>() == "dentro";
    return {};
  }
  // The order of these checks decides the message. ctx comes first because its end also stops the
  // wait, and a cancelled command would otherwise be reported as a timeout. Only after a closed
  // window is ruled out too does a finished wctx mean that the limit ran out.
  if (auto e = ctx->err()) return fail(*e);
  const Error& e = r.error();
  if (e.is(ErrorKind::PageClosed) || e.is(ErrorKind::BrowserClosed)) {
    return fail(Error::wrapPrefix(
        fmt::format("finestra dell'accesso con {} chiusa prima che l'accesso fosse completato: ", modoAccessoName(m)),
        e));
  }
  if (wctx->done()) return failf("accesso con {} non completato entro {}", modoAccessoName(m), formatDuration(limit));
  return std::unexpected(e);
}

Result<bool> Vesmo::loginIdentita() {
  auto log = logger::Module(Logme, "login");
  const ModoAccesso m = Accesso.Modo;
  const char* name = modoAccessoName(m);
  log->info().msgf("login con {} per: {}", name,
                   Credentials.Username.empty() ? "(nessun nome utente)" : Credentials.Username);
  // The chain below stops at the first precondition that fails and leaves its error in s, so the
  // browser steps run only with all of them met and every failure leaves through the one logged
  // exit.
  Status s;
  bool signedIn = false;
  std::string url;
  auto loginOrigin = portal::loginOrigin();
  auto servicesOrigin = portal::servicesOrigin();
  if (!ctx || !tab) {
    s = fail("browser non avviato");
  } else if (auto d = checkDisplay(m); !d) {
    s = d;
  } else if (!loginOrigin) {
    s = std::unexpected(loginOrigin.error());
  } else if (!servicesOrigin) {
    s = std::unexpected(servicesOrigin.error());
  } else {
    const std::string pane = paneOf(m);
    const std::vector<std::string> origins{*loginOrigin, *servicesOrigin};
    std::FILE* err = Err;
    const Duration attesa = Accesso.Attesa;
    // The order of the steps matters: the link must be visible before the click, and the pane
    // active before the instructions tell the person what to press in it. signedIn and url are
    // filled through references to locals and read only after run returns.
    s = browser::run(ctx, *tab,
                     {
                         act::Step("apertura della pagina di accesso",
                                   {act::Navigate(*loginOrigin + kLoginPath),
                                    act::WaitVisible(fmt::format("a.nav-link[href=\"{}\"]", pane), By::Search)}),
                         act::Step(fmt::format("scelta della scheda {}", name),
                                   {act::Click(fmt::format("[href=\"{0}\"], [data-bs-target=\"{0}\"]", pane),
                                               By::Query),
                                    act::WaitVisible(pane + ".active", By::Query)}),
                         [err, m, attesa](const ContextPtr&, browser::Tab&) -> Status {
                           // Without a stream the instructions are skipped and the sign-in still
                           // goes on. The flush brings the text out before the long wait begins.
                           if (err != nullptr) {
                             const std::string text = istruzioniAccesso(m, attesa);
                             std::fwrite(text.data(), 1, text.size(), err);
                             std::fflush(err);
                           }
                           return {};
                         },
                         act::Step(fmt::format("attesa dell'accesso con {} nella finestra", name),
                                   {[&](const ContextPtr& c, browser::Tab& t) {
                                     return waitForSignedInPage(c, t, m, origins, &signedIn, attesa);
                                   }}),
                         act::Step("lettura dell'indirizzo dopo l'accesso", {act::Location(&url)}),
                     });
  }
  // All steps can succeed although the portal refused the person: the wait then ended on the
  // failure text. An error already in s is kept.
  if (s && !signedIn) {
    s = failf("accesso con {} non riuscito: il portale risponde \"{}\"", name, kFailureText);
  }
  if (!s) {
    log->error().err(s.error()).msg("Errore durante autenticazione");
    return std::unexpected(s.error());
  }
  log->info().msgf("URL dopo login: {}", url);
  log->info().msgf("login {}.", "effetuato");
  return true;
}

}  // namespace vesmo
