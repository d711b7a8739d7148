// Self-update: replaces the running executable (or --output) with the
// latest release from the release server, after checking its SHA-256 hash.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vesmo::selfupdate {

// Run step of `self-update`. `output` is the --output flag (empty: the
// running executable itself).
Status runSelfUpdate(const ContextPtr& ctx, const std::string& output);

}  // namespace vesmo::selfupdate
