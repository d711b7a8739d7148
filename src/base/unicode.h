// Unicode-aware text helpers on UTF-8 strings: white space, lower-casing,
// case folding and canonical composition over the whole Unicode range (not
// only ASCII). Bytes that are not valid UTF-8 pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vesmo::unicode {

// The Unicode White_Space property (tab, newline, space, NBSP, U+2000..., ...).
bool isSpace(char32_t cp);

// s without white space at either end.
std::string_view trimSpace(std::string_view s);

// Full lower-case mapping of every code point ("İ" becomes "i̇"), without
// the context-dependent rules (final sigma) and without locale tailoring.
std::string toLower(std::string_view s);

// Full case folding ("ß" and "SS" both fold to "ss").
std::string foldCase(std::string_view s);

// True when a and b are equal under full case folding.
bool equalFold(std::string_view a, std::string_view b);

// The Normalization Form C of s: canonical decomposition, canonical order of
// the combining marks, then canonical composition, so that "e" followed by
// U+0301 and the single "é" give the same text. A text that is not valid
// UTF-8 is given back unchanged.
std::string nfc(std::string_view s);

}  // namespace vesmo::unicode
