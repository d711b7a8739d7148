// Shell-style patterns ("*", "?", "[...]") matched against whole file
// names.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vesmo {

// Shell-style match of a whole name: "*" any run, "?" one character, "[...]"
// a class ("[!...]" / "[^...]" negated, ranges, "\" escapes). Letter case
// is exact. A malformed pattern is an error.
Result<bool> matchNamePattern(std::string_view pattern, std::string_view name);

}  // namespace vesmo
