/*
 * Trims, case-maps and normalises UTF-8 text by decoding one code point at a time and looking it
 * up in tables. Lower-casing and folding share one mapping loop and differ only in the table they
 * pass, while nfc() decomposes into UTF-32, reorders the marks, composes and encodes again. The
 * table lookups are binary searches, so the included tables must stay sorted: by code point, or
 * for compositions by first and then second.
 */
#include "base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include "base/utf8.h"

namespace vesmo::unicode {

namespace {

struct CaseMapping {
  char32_t from;
  // Filled from the front; a 0 ends a mapping shorter than three code points.
  char32_t to[3];
};

#include "base/unicode_case_table.inc"

struct CombiningClass {
  char32_t cp;
  uint8_t cc;
};
struct Decomposition {
  char32_t cp;
  char32_t to[2];  // the second 0 for a singleton
};
struct Composition {
  char32_t first, second, to;
};

#include "base/unicode_norm_table.inc"

// Hangul syllables compose and decompose by arithmetic.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// kNCount is 21 * 28 = 588 syllables per leading consonant, and kSCount is 19 * 588 = 11172 in
// all.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// A code point missing from the table has class 0, which nfc() treats as a starter.
uint8_t combiningClass(char32_t cp) {
  auto it = std::lower_bound(std::begin(kCombiningClass), std::end(kCombiningClass), cp,
                             [](const CombiningClass& c, char32_t v) { return c.cp < v; });
  return it != std::end(kCombiningClass) && it->cp == cp ? it->cc : 0;
}

void decompose(char32_t cp, std::u32string& out) {
  // U+AC01 has s = 1, giving U+1100, U+1161 and U+11A8; U+AC00 has s = 0 and gives only the first
  // two, since a remainder of 0 means no trailing consonant.
  if (cp >= kSBase && cp < kSBase + kSCount) {
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  auto it = std::lower_bound(std::begin(kDecomposition), std::end(kDecomposition), cp,
                             [](const Decomposition& d, char32_t v) { return d.cp < v; });
  if (it == std::end(kDecomposition) || it->cp != cp) {
    out.push_back(cp);
    return;
  }
  // A mapping may itself contain code points that decompose, so both halves go through the table
  // again until no entry is found. The table must hold no cycle, or this would not end.
  decompose(it->to[0], out);
  if (it->to[1] != 0) decompose(it->to[1], out);
}

// The primary composite of a pair, or 0.
char32_t compose(char32_t a, char32_t b) {
  // Leading consonant plus vowel: U+1100 and U+1161 give U+AC00.
  if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount) {
    return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
  }
  // Only a syllable that has no trailing consonant yet can take one. kTBase itself is excluded
  // because offset 0 stands for "none".
  if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase && b < kTBase + kTCount) {
    return a + (b - kTBase);
  }
  auto it = std::lower_bound(std::begin(kComposition), std::end(kComposition), std::pair{a, b},
                             [](const Composition& c, const std::pair<char32_t, char32_t>& v) {
                               return c.first != v.first ? c.first < v.first : c.second < v.second;
                             });
  return it != std::end(kComposition) && it->first == a && it->second == b ? it->to : 0;
}

// Appends the mapping of every code point of s; code points without an
// entry and invalid bytes are copied as they are.
std::string mapString(std::string_view s, std::span<const CaseMapping> table) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // ASCII never reaches the table, so an entry below 0x80 there would have no effect.
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
      i++;
      continue;
    }
    auto [cp, len] = utf8::decode(s.substr(i));
    // Only one byte is skipped, so a valid character right after a broken lead byte is still found
    // and mapped.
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
    // Backs up over at most three continuation bytes, since a sequence has at most four bytes.
    size_t k = s.size() - 1;
    while (k > 0 && s.size() - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k--;
    auto [cp, len] = utf8::decode(s.substr(k));
    // The length check catches stray bytes after a complete character: for 0x20 0x80, k lands on
    // the blank, which decodes with length 1 while two bytes remain, so nothing is trimmed.
    if (cp == utf8::kInvalid || k + len != s.size() || !isSpace(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string toLower(std::string_view s) { return mapString(s, kLowerTable); }

std::string foldCase(std::string_view s) { return mapString(s, kFoldTable); }

// Folding does not normalise: "é" as one code point and as "e" plus U+0301 compare as different
// unless both went through nfc() first.
bool equalFold(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

std::string nfc(std::string_view s) {
  // ASCII text is already in this form, so the common case skips the UTF-32 work.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(s);
  }
  // After this check the decode loop below cannot meet kInvalid, which would otherwise end up in d
  // as a character.
  if (!utf8::valid(s)) return std::string(s);
  std::u32string d;
  for (size_t i = 0; i < s.size();) {
    auto [cp, len] = utf8::decode(s.substr(i));
    decompose(cp, d);
    i += len;
  }
  // Canonical order: each run of combining marks sorted by class, stably.
  for (size_t i = 0; i < d.size();) {
    if (combiningClass(d[i]) == 0) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < d.size() && combiningClass(d[end]) != 0) end++;
    // Stability matters: marks of equal class must keep their order, because swapping them would
    // change the text.
    std::stable_sort(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
    i = end;
  }
  // Composition: a mark joins the last starter unless a character between
  // them blocks it (a starter, or a mark of the same class or higher).
  std::u32string c;
  size_t starter = std::u32string::npos;
  int lastClass = 0;
  for (char32_t cp : d) {
    const int cc = combiningClass(cp);
    if (starter != std::u32string::npos) {
      // True while nothing has been kept after the starter. Marks already merged into it are not
      // pushed, so they do not count as lying between.
      const bool adjacent = starter == c.size() - 1;
      // Adjacent characters may join whatever their class, which lets a Hangul vowel (class 0)
      // join its consonant. Otherwise the last kept mark must have a lower class: after a kept
      // mark of class 230, another of class 230 is blocked.
      if (adjacent || (lastClass != 0 && lastClass < cc)) {
        if (char32_t to = compose(c[starter], cp); to != 0) {
          // The composite replaces the starter in place and can take further marks: "a", U+0323,
          // U+0302 becomes U+1EA1, then U+1EAD.
          c[starter] = to;
          continue;
        }
      }
    }
    if (cc == 0) starter = c.size();
    c.push_back(cp);
    lastClass = cc;
  }
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : c) utf8::append(out, cp);
  return out;
}

}  // namespace vesmo::unicode
