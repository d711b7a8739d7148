// The sign-in as every operation asks for it: a kept session's browser that
// the portal still knows needs none, any other signs in as the run was told;
// and the portal's own logout of a kept session. The Vesmo methods (accedi,
// signIn, Logout) are declared in session.h.
#pragma once

#include <chrono>

#include "base/context.h"
#include "browser/tab.h"

namespace vesmo {

// The page that only a signed-in user sees (the portal's home after the
// sign-in), after the sign-in host; a browser without a session is sent to
// the sign-in form.
inline constexpr const char* kSignedInPath = "/PortaleWeb/home";
// The portal's logout, after the sign-in host.
inline constexpr const char* kLogoutPath = "/sam/UI/Logout?realm=/agenziaentrate";
// The time limit of the browser session of Logout.
inline constexpr std::chrono::seconds kLogoutTimeout{120};

// Whether the portal still knows the session of the tab's browser: opens
// the signed-in page and waits, at most `limit`, until it shows the link
// that only a signed-in user sees (true) or the sign-in page (false).
// Neither gives "pagina di verifica della sessione non riconosciuta entro
// <limit>".
Result<bool> portalSessionLive(const ContextPtr& ctx, browser::Tab& tab, Duration limit);

}  // namespace vesmo
