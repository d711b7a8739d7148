// Sign-in to the portal: the browser session of an operation, the sign-in
// form, and the wait for its outcome. The Vesmo methods are declared in
// session.h; these are the pieces the tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "browser/actions.h"
#include "browser/launch.h"
#include "portal/session.h"

namespace vesmo {

// The portal page of the sign-in form, after the sign-in host.
inline constexpr const char* kLoginPath = "/sam/UI/Login?realm=/agenziaentrate";
// The sign-in page's path alone, without its query: what every address of
// the sign-in page starts with.
constexpr std::string_view loginPagePath() {
  constexpr std::string_view p = kLoginPath;
  return p.substr(0, p.find('?'));
}
// The link to the change of working user, which the portal shows only to a
// signed-in user; and the text of a refused sign-in.
inline constexpr const char* kSignedInLink = "a[href=\"/PortaleWeb/cambiautenza\"]";
inline constexpr const char* kFailureText = "Autenticazione fallita";

// The switches every operation's browser starts with: the client's quiet
// defaults, then ours (each replacing a default of the same name).
browser::Flags launchFlags(bool headless);

// Waits, at most `limit`, for the page to show either the link that only a
// signed-in user sees (signedIn = true) or the text of a refused sign-in
// (signedIn = false). Neither within the limit gives "esito del login non
// determinato entro <limit> (pagina non riconosciuta)"; the end of ctx or of
// the browser gives that error instead.
Status waitForLoginResult(const ContextPtr& ctx, browser::Tab& tab, bool* signedIn,
                          Duration limit = kLoginResultTimeout);

// The error of a portal session that has ended under a running operation.
Error sessionLostError();

// Whether the portal has ended the signed-in session of the tab: the tab
// shows the sign-in page, or the services host's home page, asked for from
// inside the page, answers with a redirect or a refusal. A page of another
// origin cannot ask: false then.
Result<bool> signedOut(const ContextPtr& ctx, browser::Tab& tab);

}  // namespace vesmo
