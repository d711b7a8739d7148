/*
 * Walks the portal's wizard that changes the working user, from opening the page to the redirect
 * back to the home page. cambiaUtenza is a state machine: it picks the next step from Utenza and
 * Config, and the step methods act on the page through the shared ctx and tab. In a listing mode
 * it prints the options of one page and stops there, confirming nothing. CheckUtenza first has
 * checkUtenzaParams refuse bad values, then opens a browser with a time limit and runs the
 * machine. waitForRedirect and matchIncaricanteCode touch no browser themselves and work on what
 * they are handed.
 */
#include "portal/utenza.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.h"
#include "browser/actions.h"
#include "portal/login.h"
#include "portal/options.h"
#include "portal/portal.h"

namespace vesmo {

using browser::By;
namespace act = browser::act;

namespace {

constexpr const char* kModule = "cambiaUtenza";

// The wizard's vocabulary: the kinds it has steps for and the roles.
constexpr const char* kMeStesso = "meStesso";
constexpr const char* kIncaricato = "incaricato";
constexpr const char* kDelegaDiretta = "delegaDiretta";
constexpr const char* kIncaricoDiretto = "incaricoDiretto";
// The one role that needs a further field: after it the wizard also asks for the delegating
// subject's code, see TypeDelegantRole.
constexpr const char* kIncaricoDelega = "incaricoDelega";
constexpr const char* kIncaricoIntermediario = "incaricoIntermediario";
// A value of the tipoDelega radio group, used inside the delegaDiretta path; it is not one of the
// kinds that kindAccepted lets through.
constexpr const char* kDelDiretta = "delDiretta";

// XPath that compares the whole label after trimming and collapsing white space, so a button
// reading "Conferma dati" would not match.
constexpr const char* kConfirmButton = "//button[normalize-space()=\"Conferma\"]";

// The comparison is exact and case-sensitive: "mestesso" is not "meStesso".
bool oneOf(const std::string& v, std::initializer_list<const char*> codes) {
  return std::any_of(codes.begin(), codes.end(), [&](const char* c) { return v == c; });
}

// Asked twice, by checkUtenzaParams before a browser is opened and by utenzaDiLavoro before the
// click, so both apply the same rule.
Status kindAccepted(const std::string& kind) {
  if (!oneOf(kind, {kMeStesso, kIncaricato, kDelegaDiretta})) return failf("tipo utenza non valido: {}.", kind);
  return {};
}

// An empty role is refused too, so callers must ask only when a role was given.
Status roleAccepted(const std::string& role) {
  if (!oneOf(role, {kIncaricoDiretto, kIncaricoDelega, kIncaricoIntermediario})) {
    return failf("opera come non valido: {}.", role);
  }
  return {};
}

// Shared by the early check and the wizard, so a refused kind is logged in the same words in both
// places.
std::string kindFailure(const std::string& user, const std::string& kind) {
  return fmt::format("errore cambio utenza per {} ({})", user, kind);
}

std::string roleFailure(const std::string& role) { return fmt::format("errore opera come {}", role); }

std::string notFound(const std::string& incaricante) { return fmt::format("incaricante {} non trovato", incaricante); }

// The value of the first entry of #incaricante whose text, trimmed, is the
// wanted one, or "". Only entries the listing shows (a non-empty value
// attribute) count: a placeholder is never chosen. %WANTED% becomes a
// string literal.
constexpr const char* kMatchTextScript = R"JS((function (wanted) {
  const select = document.getElementById('incaricante');
  if (!select) return '';
  for (const o of Array.from(select.querySelectorAll('option'))) {
    if ((o.getAttribute('value') || '') === '') continue;
    if (o.text.trim() === wanted) return o.value;
  }
  return '';
})(%WANTED%))JS";

// The values of the entries of #incaricante that the listing shows.
constexpr const char* kValuesScript = R"JS((function () {
  const select = document.getElementById('incaricante');
  if (!select) return [];
  return Array.from(select.querySelectorAll('option'))
    .filter((o) => (o.getAttribute('value') || '') !== '')
    .map((o) => o.value);
})())JS";

// The event bubbles so that handlers attached to an ancestor of the select hear it as well.
constexpr const char* kChangeScript =
    "document.getElementById('incaricante').dispatchEvent(new Event('change', {bubbles: true}))";

// Replaces the first marker only, and the script must contain one, since replace throws on npos.
// quoteString adds the quotes and escapes, so a name with a quote or backslash stays one string
// literal.
std::string withLiteral(const char* script, const std::string& value) {
  std::string s = script;
  constexpr std::string_view marker = "%WANTED%";
  s.replace(s.find(marker), marker.size(), json::quoteString(value));
  return s;
}

// The states of the wizard; ListKinds, ListAppointers and ListRoles end the
// listing modes.
enum class State {
  Start,
  ListKinds,
  ChooseKind,
  ListAppointers,
  ChooseAppointer,
  ListRoles,
  ChooseRole,
  // Follows ChooseRole, while DirectDelegation follows ChooseKind; both type CfDelegante, but into
  // different fields of the page.
  TypeDelegantRole,
  DirectDelegation,
  // Passed by the incaricato and delegaDiretta paths; meStesso goes from ChooseKind straight to
  // Confirm.
  Step2,
  Confirm,
};

}  // namespace

// Sleeps to the next tick or the deadline, whichever is nearer, then reads the location. With a
// limit of 1 s and a tick of 300 ms it looks at about 300, 600 and 900 ms and fails at 1 s without
// another look; a limit no longer than the tick fails without looking at all. The tick must be
// positive, or the loop that advances next would never end.
Status waitForRedirect(const ContextPtr& ctx, const LocationReader& read, const std::string& homeURL, Duration limit,
                       Duration tick) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  auto next = start + tick;
  for (;;) {
    auto until = std::min(next, deadline);
    auto left = until - Clock::now();
    if (left > Duration::zero()) ctx->waitFor(left);
    // Tested before the deadline, so a cancelled run reports the context's error even when the
    // limit has passed too.
    if (auto e = ctx->err()) return fail(*e);
    auto now = Clock::now();
    if (now >= deadline) return fail(std::string("timeout attesa redirect a ") + homeURL);
    // The wait can end before the tick is due; going round again sleeps for the remainder instead
    // of reading early.
    if (now < next) continue;
    // A slow read uses up ticks: with a 300 ms tick, a read begun at 300 ms and finished at 1000
    // ms moves the next look to 1200 ms.
    auto loc = read(ctx);
    if (!loc) return std::unexpected(loc.error());
    if (*loc == homeURL) return {};
    // Like a ticker: ticks missed while reading are dropped.
    now = Clock::now();
    while (next <= now) next += tick;
  }
}

// Compares the code derived from each value, but returns the whole value, which is what the select
// needs. Values that do not parse are skipped. The scan goes on after the first hit because a
// second one makes the choice ambiguous: two entries with the same code give an error, not the
// first of them.
Result<std::string> matchIncaricanteCode(const std::string& incaricante, const std::vector<std::string>& values) {
  // An empty request names nobody, so it is refused before it can be compared with any code.
  if (incaricante.empty()) return fail(notFound(incaricante));
  const std::string* found = nullptr;
  int matches = 0;
  for (const auto& v : values) {
    auto inc = parseIncaricante(v);
    if (!inc || incaricanteCode(*inc) != incaricante) continue;
    // Points into the caller's vector, which does not change here; the return below copies the
    // string out.
    if (matches++ == 0) found = &v;
  }
  if (matches == 0) return fail(notFound(incaricante));
  if (matches > 1) return failf("incaricante {} non univoco", incaricante);
  return *found;
}

// Opens the wizard in a browser that is signed in. If SignedIn is already set, accedi is skipped
// and the opened page is checked for a lost session instead; after a sign-in made here that check
// is not needed.
Status Vesmo::navigateCambiaUtenza() {
  auto log = logger::Module(Logme, kModule);
  if (!ctx || !tab) return fail("browser non avviato");
  if (!SignedIn) {
    auto signedIn = accedi();
    // Two different failures: an error means the sign-in could not be carried out, while false
    // means it ran and did not succeed.
    if (!signedIn) return std::unexpected(signedIn.error());
    if (!*signedIn) return fail("Login Fallito!");
  }
  auto origin = portal::servicesOrigin();
  if (!origin) return std::unexpected(origin.error());
  std::string url = *origin + kWizardPath;
  log->info().msgf("URL per cambio utenza: {}", url);
  constexpr const char* kStep = "apertura della procedura di cambio utenza";
  if (auto s = browser::step(*tab, kStep, browser::navigate(ctx, *tab, url)); !s) return s;
  if (!SignedIn) return {};
  // Signed in earlier: the portal may have ended that session since.
  auto out = signedOut(ctx, *tab);
  if (!out) return browser::step(*tab, kStep, Status(std::unexpected(out.error())));
  if (*out) return browser::step(*tab, kStep, Status(fail(sessionLostError())));
  return {};
}

Status Vesmo::utenzaDiLavoro() {
  const std::string& kind = Utenza.TipoUtenza;
  // Must come before the selector is built: only fixed codes get past it, so the kind can be put
  // between the quotes without escaping.
  if (auto s = kindAccepted(kind); !s) return s;
  std::string radio = fmt::format("input[value=\"{}\"]", kind);
  // The last wait holds the step until the radio button is really checked, so nextStep does not
  // submit the form before the click has taken effect.
  return browser::run(ctx, *tab,
                      {act::Step("scelta del tipo di utenza",
                                 {
                                     act::WaitVisible("input[name=\"tipoutenza\"]", By::Query),
                                     act::Click(radio, By::Query),
                                     act::WaitVisible(radio + ":checked", By::Query),
                                 })});
}

// The button is found by the form it submits: n = 1 gives button[form="form-step-1"]. The page
// must already be at that point of the wizard.
Status Vesmo::nextStep(int n) {
  return browser::step(*tab, fmt::format("passaggio oltre il punto {} della procedura di cambio utenza", n),
                       browser::click(ctx, *tab, fmt::format("button[form=\"form-step-{}\"]", n), By::Query));
}

Status Vesmo::selectIncaricante() { return browser::step(*tab, "scelta dell'incaricante", chooseIncaricante()); }

// Tries the wanted name as an entry's visible text first and as a listing code second, so text
// wins if both could match. Either way it ends up with an option value, which is what setValue
// takes.
Status Vesmo::chooseIncaricante() {
  const std::string& wanted = Utenza.Incaricante;
  // The select is awaited by its name but read and set by its id, so the page's element must carry
  // "incaricante" as both.
  if (auto s = browser::waitVisible(ctx, *tab, "select[name=\"incaricante\"]", By::Query); !s) return s;
  auto byText = browser::evaluateAs<std::string>(ctx, *tab, withLiteral(kMatchTextScript, wanted));
  // A script that could not be evaluated is reported as "non trovato" with the cause wrapped
  // inside it.
  if (!byText) return fail(Error::wrap(notFound(wanted), byText.error()));
  std::string value = *byText;
  if (value.empty()) {
    // Not an entry's text: perhaps the code the listing printed for it.
    auto values = browser::evaluateAs<std::vector<std::string>>(ctx, *tab, kValuesScript);
    if (!values) return fail(Error::wrap(notFound(wanted), values.error()));
    auto byCode = matchIncaricanteCode(wanted, *values);
    // Passed on unwrapped, since the message already names the subject and tells "non trovato"
    // from "non univoco".
    if (!byCode) return std::unexpected(byCode.error());
    value = *byCode;
  }
  if (auto s = browser::setValue(ctx, *tab, "incaricante", value, By::ID); !s) return s;
  // A second change event for the page's own handlers; what it returns does
  // not matter.
  (void)browser::evaluate(ctx, *tab, kChangeScript);
  return {};
}

// Works like utenzaDiLavoro on the tipoincaricante group: check the code, click the radio button,
// wait until it is checked.
Status Vesmo::operaCome() {
  const std::string& role = Utenza.Opera;
  if (auto s = roleAccepted(role); !s) return s;
  std::string radio = fmt::format("input[name=\"tipoincaricante\"][value=\"{}\"]", role);
  return browser::run(ctx, *tab,
                      {act::Step("scelta del ruolo (opera come)",
                                 {
                                     act::WaitVisible("input[name=\"tipoincaricante\"]", By::Query),
                                     act::Click(radio, By::Query),
                                     act::WaitVisible(radio + ":checked", By::Query),
                                 })});
}

Status Vesmo::incaricoDelega() {
  return browser::step(*tab, "codice fiscale del soggetto delegante",
                       browser::setTextInput(ctx, *tab, "#cfDelegante", Utenza.CfDelegante));
}

// Picks the direct delegation and only then fills #cf, after the radio button is seen checked.
Status Vesmo::delegaDiretta() {
  std::string radio = fmt::format("input[name=\"tipoDelega\"][value=\"{}\"]", kDelDiretta);
  return browser::run(ctx, *tab,
                      {act::Step("delega diretta e codice fiscale del soggetto delegante",
                                 {
                                     act::WaitVisible("input[name=\"tipoDelega\"]", By::Query),
                                     act::Click(radio, By::Query),
                                     act::WaitVisible(radio + ":checked", By::Query),
                                     act::SetTextInput("#cf", Utenza.CfDelegante),
                                 })});
}

// Confirms the change and waits for the portal's home page. The home address is worked out before
// the click, so a missing services origin fails while nothing has been confirmed yet.
Status Vesmo::confirmStep(Duration redirectLimit, Duration tick) {
  auto origin = portal::servicesOrigin();
  if (!origin) return std::unexpected(origin.error());
  std::string home = *origin + kHomePath;
  if (auto s = browser::run(ctx, *tab,
                            {act::Step("conferma del cambio utenza",
                                       {
                                           act::WaitVisible(kConfirmButton, By::Search),
                                           act::Click(kConfirmButton, By::Search),
                                       })});
      !s) {
    return s;
  }
  // A plain pointer is enough for the reader: waitForRedirect calls it only before this method
  // returns, while tab still owns the object.
  browser::Tab* t = tab.get();
  // The wait runs while the arguments are evaluated, so step receives its finished Status and does
  // not start the wait itself.
  return browser::step(*tab, "attesa della pagina principale del portale",
                       waitForRedirect(
                           ctx, [t](const ContextPtr& c) { return browser::location(c, *t); }, home, redirectLimit,
                           tick));
}

// Runs the states until one of them returns. For kind "incaricato" with role "incaricoDelega" and
// no listing asked for, the order is Start, ChooseKind, ChooseAppointer, ChooseRole,
// TypeDelegantRole, Step2, Confirm; for "meStesso" it is Start, ChooseKind, Confirm. A failed step
// ends the run where it stands, with no retry and no way back to an earlier state.
Status Vesmo::cambiaUtenza(Duration redirectLimit, Duration tick) {
  auto log = logger::Module(Logme, kModule);
  const std::string& user = Credentials.Username;
  const std::string& kind = Utenza.TipoUtenza;
  // Logs a failure at error level with its error and hands it back.
  auto failed = [&](Status s, std::string message) -> Status {
    log->error().err(s.error()).msg(message);
    return s;
  };
  // Ends a listing mode: the caller returns its result directly, so no later state is reached and
  // the working user stays unchanged.
  auto listed = [&](Result<std::vector<Options>> options, const char* title) -> Status {
    if (!options) return std::unexpected(options.error());
    return printOptions(title, *options);
  };

  State state = State::Start;
  for (;;) {
    switch (state) {
      case State::Start:
        if (auto s = navigateCambiaUtenza(); !s) return failed(s, "errore apertura pagina cambio utenza");
        // The listing of kinds needs only the opened page, so TipoUtenza may be empty or wrong in
        // that mode.
        state = Config.ListaUtenze ? State::ListKinds : State::ChooseKind;
        break;

      case State::ListKinds: return listed(getRadioOptions("tipoutenza"), "Tipo Utenza");

      case State::ChooseKind:
        log->info().msgf("cambio utenza per {} ({})", user, kind);
        if (auto s = utenzaDiLavoro(); !s) return failed(s, kindFailure(user, kind));
        if (auto s = nextStep(1); !s) {
          return failed(s, fmt::format("errore conferma cambio utenza per {} ({})", user, kind));
        }
        if (kind == kMeStesso) {
          log->info().msg("utenza Me Stesso");
          state = State::Confirm;
        } else if (kind == kIncaricato) {
          // The appointers can be listed only after the kind was chosen and point 1 passed,
          // because their select belongs to the next point.
          state = Config.ListaIncaricanti ? State::ListAppointers : State::ChooseAppointer;
        } else {
          // Only delegaDiretta is left here, as utenzaDiLavoro has already refused any kind
          // outside the three.
          state = State::DirectDelegation;
        }
        break;

      case State::ListAppointers: return listed(GetSelectOptions("incaricante"), "Incaricanti");

      case State::ChooseAppointer:
        log->info().msgf("incaricante {}", Utenza.Incaricante);
        if (auto s = selectIncaricante(); !s)
          return failed(s, fmt::format("errore incaricante {}", Utenza.Incaricante));
        // Listing the roles takes precedence over a given role. With neither, the role is left
        // untouched on the page and the wizard moves on to point 2.
        state = Config.OperaCome ? State::ListRoles : !Utenza.Opera.empty() ? State::ChooseRole : State::Step2;
        break;

      case State::ListRoles: return listed(getRadioOptions("tipoincaricante"), "Opera Come");

      case State::ChooseRole:
        log->info().msgf("opera come: {}", Utenza.Opera);
        if (auto s = operaCome(); !s) return failed(s, roleFailure(Utenza.Opera));
        state = Utenza.Opera == kIncaricoDelega ? State::TypeDelegantRole : State::Step2;
        break;

      case State::TypeDelegantRole:
        log->info().msgf("impostazione per l'incaricante del soggetto delegante {}", Utenza.CfDelegante);
        if (auto s = incaricoDelega(); !s) {
          return failed(s, fmt::format("errore impostazione per l'incaricante del soggetto delegante {}",
                                       Utenza.CfDelegante));
        }
        state = State::Step2;
        break;

      case State::DirectDelegation:
        log->info().msgf("impostazione soggetto delegante {}", Utenza.CfDelegante);
        if (auto s = delegaDiretta(); !s) {
          return failed(s, fmt::format("errore impostazione soggetto delegante {}", Utenza.CfDelegante));
        }
        state = State::Step2;
        break;

      case State::Step2:
        if (auto s = nextStep(2); !s) return s;
        state = State::Confirm;
        break;

      case State::Confirm:
        if (auto s = confirmStep(redirectLimit, tick); !s) {
          return failed(s, fmt::format("errore procedura cambia utenza per {}", user));
        }
        return {};
    }
  }
}

// Finds bad parameters before a browser is started. It skips a value that the chosen mode would
// never use: listing the kinds checks nothing, and a role is checked only for "incaricato" without
// a later listing.
Status Vesmo::checkUtenzaParams() const {
  if (Config.ListaUtenze) return {};
  auto log = logger::Module(Logme, kModule);
  const std::string& kind = Utenza.TipoUtenza;
  if (auto s = kindAccepted(kind); !s) {
    log->error().err(s.error()).msg(kindFailure(Credentials.Username, kind));
    return s;
  }
  // The wizard's order: the appointing subject's listing ends before the
  // role, and a role is chosen only when one is given.
  if (kind != kIncaricato || Config.ListaIncaricanti || Config.OperaCome || Utenza.Opera.empty()) return {};
  if (auto s = roleAccepted(Utenza.Opera); !s) {
    log->error().err(s.error()).msg(roleFailure(Utenza.Opera));
    return s;
  }
  return {};
}

// The parameters are checked first, so a bad one costs no browser. limit bounds the whole browser
// session, redirectLimit just the final wait for the home page.
Status Vesmo::checkUtenzaWithin(Duration limit, Duration redirectLimit) {
  if (auto s = checkUtenzaParams(); !s) return s;
  newBrowserWithTimeout(limit);
  CancelFunc close = cancel;
  CancelOnExit closeOnExit(close);
  // The failure snapshot is taken while the return value is being computed, before closeOnExit
  // goes out of scope and closes the browser.
  return snapshotOnFailure("utenza", cambiaUtenza(redirectLimit));
}

Status Vesmo::CheckUtenza() { return checkUtenzaWithin(kCheckUtenzaTimeout); }

}  // namespace vesmo
