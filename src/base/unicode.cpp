#include "base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/utf8.h"

namespace vesmo::unicode {

namespace {

struct CaseMapping {
  char32_t from;
  char32_t to[3];
};

#include "base/unicode_case_table.inc"

// Appends the mapping of every code point of s; code points without an
// entry and invalid bytes are copied as they are.
std::string mapString(std::string_view s, std::span<const CaseMapping> table) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
      i++;
      continue;
    }
    auto [cp, len] = utf8::decode(s.substr(i));
    if (cp == utf8::kInvalid) {
      out.push_back(s[i]);
      i++;
      continue;
    }
    auto it = std::lower_bound(table.begin(), table.end(), cp,
                               [](const CaseMapping& m, char32_t v) { return m.from < v; });
    if (it != table.end() && it->from == cp) {
      for (char32_t t : it->to) {
        if (t == 0) break;
        utf8::append(out, t);
      }
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

bool isSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  // Leading: decode forwards.
  size_t start = 0;
  while (start < s.size()) {
    auto [cp, len] = utf8::decode(s.substr(start));
    if (cp == utf8::kInvalid || !isSpace(cp)) break;
    start += len;
  }
  s.remove_prefix(start);
  // Trailing: step back to the first byte of the last code point.
  while (!s.empty()) {
    size_t k = s.size() - 1;
    while (k > 0 && s.size() - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k--;
    auto [cp, len] = utf8::decode(s.substr(k));
    if (cp == utf8::kInvalid || k + len != s.size() || !isSpace(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string toLower(std::string_view s) { return mapString(s, kLowerTable); }

std::string foldCase(std::string_view s) { return mapString(s, kFoldTable); }

bool equalFold(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

}  // namespace vesmo::unicode
