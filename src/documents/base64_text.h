// Signed invoices that travel as text: the envelope's bytes in base64, with
// or without line breaks, with or without a "-----BEGIN ...-----" armour.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo::documents {

// True when `text` reads as base64 text: an armour line, or (blanks and line
// ends aside) nothing but the base64 alphabet over its first few dozen
// characters. A binary envelope never passes: its length bytes lie outside
// ASCII.
bool looksLikeBase64Text(std::string_view text);

// The bytes that `text` encodes. A UTF-8 byte-order mark before it, blanks
// and line ends anywhere are skipped;
// with an armour, only the lines between "-----BEGIN" and "-----END" count
// (text before and after it is ignored). Padding may be present or left out.
// Any other character is an error that names its position.
Result<std::string> decodeBase64Text(std::string_view text);

}  // namespace vesmo::documents
