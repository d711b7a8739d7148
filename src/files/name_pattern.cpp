// Shell-style patterns matched against whole file names.
#include "files/name_pattern.h"

#include <optional>
#include <utility>

#include "base/utf8.h"
#include "platform/paths.h"

namespace vesmo {

namespace {

constexpr bool kBackslashEscapes = path::kNative == path::Flavor::Posix;

const Error& badPattern() {
  static const Error e("syntax error in pattern");
  return e;
}

// One code point of s at i (an invalid byte counts as one character).
std::pair<char32_t, size_t> nextChar(std::string_view s, size_t i) {
  auto [cp, len] = utf8::decode(s.substr(i));
  if (cp == utf8::kInvalid) return {static_cast<unsigned char>(s[i]) | 0x80000000u, 1};
  return {cp, len};
}

// A literal character of a class or of the pattern, after an optional escape.
// Returns false at a malformed escape (nothing after the backslash).
bool readLiteral(std::string_view pat, size_t& i, char32_t& out) {
  if (kBackslashEscapes && pat[i] == '\\') {
    i++;
    if (i >= pat.size()) return false;
  }
  auto [cp, len] = nextChar(pat, i);
  out = cp;
  i += len;
  return true;
}

// Matches the class starting after "[" at pat[i] against c. On success i is
// just past the closing "]". nullopt: malformed class.
std::optional<bool> matchClass(std::string_view pat, size_t& i, char32_t c) {
  bool negated = false;
  if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
    negated = true;
    i++;
  }
  bool matched = false;
  size_t items = 0;
  while (true) {
    if (i >= pat.size()) return std::nullopt;
    if (pat[i] == ']' && items > 0) {
      i++;
      break;
    }
    char32_t lo = 0;
    char32_t hi = 0;
    if (pat[i] == ']' || pat[i] == '-') return std::nullopt;
    if (!readLiteral(pat, i, lo)) return std::nullopt;
    hi = lo;
    if (i < pat.size() && pat[i] == '-') {
      i++;
      if (i >= pat.size() || pat[i] == ']') return std::nullopt;
      if (!readLiteral(pat, i, hi)) return std::nullopt;
      if (hi < lo) return std::nullopt;
    }
    if (lo <= c && c <= hi) matched = true;
    items++;
  }
  return matched != negated;
}

bool patternWellFormed(std::string_view pat) {
  size_t i = 0;
  while (i < pat.size()) {
    if (pat[i] == '[') {
      i++;
      if (!matchClass(pat, i, 0)) return false;
    } else if (pat[i] == '*' || pat[i] == '?') {
      i++;
    } else {
      char32_t ignored;
      if (!readLiteral(pat, i, ignored)) return false;
    }
  }
  return true;
}

}  // namespace

Result<bool> matchNamePattern(std::string_view pat, std::string_view name) {
  if (!patternWellFormed(pat)) return fail(badPattern());
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      if (pat[p] == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      auto [c, len] = nextChar(name, n);
      size_t q = p;
      bool ok;
      if (pat[q] == '?') {
        q++;
        ok = true;
      } else if (pat[q] == '[') {
        q++;
        ok = *matchClass(pat, q, c);
      } else {
        char32_t lit = 0;
        readLiteral(pat, q, lit);
        ok = lit == c;
      }
      if (ok) {
        p = q;
        n += len;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    // Let the last star take one more character and retry from there.
    starN += nextChar(name, starN).second;
    n = starN;
    p = starP;
  }
  while (p < pat.size() && pat[p] == '*') p++;
  return p == pat.size();
}

}  // namespace vesmo
