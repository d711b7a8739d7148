#include "documents/base64_text.h"

#include <array>

namespace vesmo::documents {
namespace {

constexpr std::string_view kArmourBegin = "-----BEGIN";
constexpr std::string_view kArmourEnd = "-----END";
// Editors on Windows put one before text they save as UTF-8.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// How many characters looksLikeBase64Text looks at.
constexpr size_t kSniffChars = 64;
// Fewer than this many alphabet characters is no envelope.
constexpr size_t kMinSniffChars = 8;

constexpr signed char kNotBase64 = -1;

constexpr std::array<signed char, 256> makeTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = kNotBase64;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}
constexpr std::array<signed char, 256> kValue = makeTable();

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
int valueOf(char c) { return kValue[static_cast<unsigned char>(c)]; }

std::string_view skipBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return s.substr(i);
}

// The lines between the armour's BEGIN and END lines, and where they start
// in `text`; the whole text when it has no armour.
Result<std::pair<std::string_view, size_t>> armourBody(std::string_view text) {
  size_t begin = text.find(kArmourBegin);
  if (begin == std::string_view::npos) return std::pair{text, size_t{0}};
  size_t bodyStart = text.find('\n', begin);
  if (bodyStart == std::string_view::npos) return fail("armatura base64 senza contenuto dopo la riga BEGIN");
  ++bodyStart;
  size_t end = text.find(kArmourEnd, bodyStart);
  if (end == std::string_view::npos) return fail("armatura base64 senza riga END");
  return std::pair{text.substr(bodyStart, end - bodyStart), bodyStart};
}

}  // namespace

bool looksLikeBase64Text(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  text = skipBlanks(text);
  if (text.starts_with(kArmourBegin)) return true;
  size_t seen = 0;
  for (char c : text) {
    if (isBlank(c)) continue;
    if (valueOf(c) == kNotBase64) return c == '=' && seen >= kMinSniffChars;
    if (++seen == kSniffChars) return true;
  }
  return seen >= kMinSniffChars;
}

Result<std::string> decodeBase64Text(std::string_view text) {
  size_t bom = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  auto body = armourBody(text.substr(bom));
  if (!body) return fail(body.error());
  auto [data, offset] = *body;
  offset += bom;
  std::string out;
  out.reserve(data.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int held = 0;  // base64 digits in `bits`
  size_t padding = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (isBlank(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int v = valueOf(c);
    if (v == kNotBase64 || padding > 0) {
      return failf("carattere non valido in un testo base64 alla posizione {}: {}", offset + i + 1,
                   quote(std::string_view(&data[i], 1)));
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++held == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      held = 0;
    }
  }
  // A last group of 2 or 3 digits carries 1 or 2 bytes; a lone digit none.
  if (held == 1) return fail("testo base64 troncato: l'ultimo gruppo ha una sola cifra");
  if (held == 2) out.push_back(static_cast<char>(bits >> 4));
  if (held == 3) {
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  if (padding > 2 || (padding > 0 && held == 0)) return fail("testo base64 con riempimento '=' fuori posto");
  if (out.empty()) return fail("testo base64 vuoto");
  return out;
}

}  // namespace vesmo::documents
