// Sign-in done by the person in a visible browser window, with SPID or CIE:
// how a run is told to sign in (--accesso, --attesa-accesso), the display it
// needs, what the person reads on standard error, and the wait for the
// portal's signed-in page. The Vesmo method (loginIdentita) is declared in
// session.h; Vesmo::login chooses between it and the credentials form.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/tab.h"

namespace vesmo {

// How a run signs in: the credentials form (user name, password, PIN), or
// the person in a visible window through SPID or CIE.
enum class ModoAccesso { Credenziali, Spid, Cie };

// How long the person has, by default, to complete SPID or CIE in the window.
inline constexpr std::chrono::seconds kAttesaAccesso{180};
// The longest wait that --attesa-accesso accepts.
inline constexpr std::chrono::hours kAttesaAccessoMax{1};

// "credenziali", "spid", "cie" (as --accesso spells them); anything else is
// an error naming the three.
Result<ModoAccesso> parseModoAccesso(std::string_view text);
// The name the person reads: "SPID", "CIE", "credenziali".
const char* modoAccessoName(ModoAccesso m);

// --attesa-accesso: whole seconds ("90"), or with a unit ("90s", "3m"),
// from one second to kAttesaAccessoMax.
Result<std::chrono::seconds> parseAttesaAccesso(std::string_view text);

// Refuses, before any browser starts, a sign-in in a window on a machine
// that cannot show one (os::hasDisplay). Nothing to check for credentials.
Status checkDisplay(ModoAccesso m);

// What the person reads on standard error once the window shows the sign-in
// page on the SPID or CIE choice.
std::string istruzioniAccesso(ModoAccesso m, Duration attesa);

// Waits, at most `limit`, until the tab shows a page of one of the portal's
// `origins` that is either signed in (the link that only a signed-in user
// sees: *signedIn = true) or tells that the sign-in failed (*signedIn =
// false). Pages of other origins (the identity provider's) never end the
// wait. The wait follows the tab from page to page. Errors: the limit
// ("accesso con SPID non completato entro 3m0s"), the window or the browser
// closed (ErrorKind::PageClosed / BrowserClosed kept as the cause), and the
// end of ctx as it is.
Status waitForSignedInPage(const ContextPtr& ctx, browser::Tab& tab, ModoAccesso m,
                           const std::vector<std::string>& origins, bool* signedIn, Duration limit);

}  // namespace vesmo
