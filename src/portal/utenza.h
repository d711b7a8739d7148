// The choice of the working user on the portal's wizard. The Vesmo methods
// (cambiaUtenza, CheckUtenza and the steps) are declared in session.h;
// these are the pieces the tests reach directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "portal/session.h"

namespace vesmo {

// Wizard and home page, after the services host.
inline constexpr const char* kWizardPath = "/instr/InstradamentofcWeb/wizard";
inline constexpr const char* kHomePath = "/instr/InstradamentofcWeb/home";

// Reads the page's current location.
using LocationReader = std::function<Result<std::string>(const ContextPtr&)>;

// Looks at the location every `tick`, the first time one tick after the
// start, until it equals `homeURL` character for character. Fails with
// "timeout attesa redirect a <homeURL>" when `limit` passes first, with the
// error of a failed read, or with ctx's error when ctx ends first.
Status waitForRedirect(const ContextPtr& ctx, const LocationReader& read, const std::string& homeURL,
                       Duration limit = kRedirectTimeout, Duration tick = kRedirectTick);

// The appointing subject named by its code, for a user who passes what the
// listing printed (CF or CF-Sede) rather than the entry's text: the value of
// the one entry among `values` whose appointing-subject value gives exactly
// `incaricante`. None gives "incaricante %s non trovato", more than one
// "incaricante %s non univoco".
Result<std::string> matchIncaricanteCode(const std::string& incaricante, const std::vector<std::string>& values);

}  // namespace vesmo
