// JSON output in the exact form our callers and the portal tooling expect:
// object members in insertion order, "<", ">" and "&" written as \u003c,
// \u003e, \u0026, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD.
// Compact (no blanks at all) or indented with two spaces per level.
//
// Parsing uses nlohmann::json directly; this file only writes.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesmo::json {

using Value = nlohmann::ordered_json;

// Compact form: {"a":1,"b":[1,2]}
std::string compact(const Value& v);
// Indented form, two blanks per level, keys followed by ": ".
std::string indented(const Value& v);

// A JSON string literal, quotes included, with the escaping above. Useful to
// put a user's value into a page script as a literal.
std::string quoteString(std::string_view s);

}  // namespace vesmo::json
