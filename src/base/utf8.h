// Small UTF-8 helpers shared by the quoting and JSON code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vesmo::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the first code point of s. Returns {kInvalid, 1} for a malformed
// sequence (overlong forms, surrogates and values past U+10FFFF included) and
// {kInvalid, 0} for an empty input.
std::pair<char32_t, size_t> decode(std::string_view s);

void append(std::string& out, char32_t cp);

bool valid(std::string_view s);

// A rough equivalent of "graphic or space, not a control/format mark".
bool isPrintable(char32_t cp);

}  // namespace vesmo::utf8
