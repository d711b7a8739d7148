// Base64 as the portal and the browser write it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo {

// Standard base64 with padding; line breaks inside are skipped.
Result<std::string> decodeBase64(std::string_view text);

}  // namespace vesmo
