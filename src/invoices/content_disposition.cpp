// File names from Content-Disposition values: the disposition type and its
// ";"-separated parameters (RFC 6266), quoted strings, and the extended
// parameters of RFC 2231 / RFC 5987 ("filename*=UTF-8''...", continuations).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "files/metadata.h"
#include "invoices/api_reply.h"

namespace vesmo {

namespace {

// Line breaks count as blanks, so a value folded over several lines still parses between its
// parts.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

void skipBlanks(std::string_view& s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
}

// RFC 2045 token characters.
bool isTokenChar(char c) {
  // The cast puts bytes of 0x80 and above over the upper limit whether char is signed or not. The
  // characters *, ' and % remain token characters, so "filename*" is read as one key and
  // UTF-8''a%20b as one value.
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Moves the view past what it took. An empty result means no token starts here, and it is up to
// the caller to treat that as an error.
std::string consumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) n++;
  std::string t(s.substr(0, n));
  s.remove_prefix(n);
  return t;
}

// A token or a quoted string (backslash escapes the next character).
std::optional<std::string> consumeValue(std::string_view& s) {
  // An empty quoted string is a valid value, while an empty token is not. After a failure the view
  // may still stand at the start of the value; parseParams then gives up on the whole header.
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string t = consumeToken(s);
    if (t.empty()) return std::nullopt;
    return t;
  }
  std::string out;
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // The escaped character is taken without being looked at, so an escaped quote does not end the
    // string: "a\"b" gives a"b.
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    else if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both hex digits must lie inside the text: "%41" decodes to "A", while "%4" fails the whole
    // value.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// charset'language'percent-encoded, UTF-8 or US-ASCII only.
std::optional<std::string> decodeExtended(std::string_view v) {
  // For UTF-8'it'a%20b the quotes are at 5 and 8: the charset is the part before the first, the
  // language between them is ignored, and the rest decodes to "a b".
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::string charset = unicode::toLower(v.substr(0, a));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return percentDecode(v.substr(b + 1));
}

// The parameters of a header value, names lower-cased, extended ones decoded.
// nullopt when the value does not parse.
std::optional<std::map<std::string, std::string>> parseParams(std::string_view v) {
  // The disposition type is required, though its value is not used: a bare filename="x" fails,
  // because "filename" is taken as the type and "=" is not the ";" expected next.
  skipBlanks(v);
  std::string type = consumeToken(v);
  if (type.empty()) return std::nullopt;
  if (!v.empty() && v.front() == '/') {  // a media type is accepted as well
    v.remove_prefix(1);
    if (consumeToken(v).empty()) return std::nullopt;
  }
  std::map<std::string, std::string> params;
  std::map<std::string, std::map<std::string, std::string>> pieces;  // by base name
  for (;;) {
    skipBlanks(v);
    if (v.empty() || v == ";") break;
    if (v.front() != ';') return std::nullopt;
    v.remove_prefix(1);
    skipBlanks(v);
    std::string key = unicode::toLower(consumeToken(v));
    if (key.empty()) return std::nullopt;
    skipBlanks(v);
    if (v.empty() || v.front() != '=') return std::nullopt;
    v.remove_prefix(1);
    skipBlanks(v);
    auto value = consumeValue(v);
    if (!value) return std::nullopt;
    // Keys with a "*" are set aside under the name before it, keeping the full key inside:
    // "filename*0*" goes to pieces["filename"]. They can be joined only once all parameters are
    // read, as they may come in any order.
    auto& target = key.find('*') == std::string::npos ? params : pieces[key.substr(0, key.find('*'))];
    if (target.count(key) > 0) return std::nullopt;  // a name given twice
    target[key] = std::move(*value);
  }
  for (auto& [base, parts] : pieces) {
    // A single extended value takes precedence over numbered pieces. If it cannot be decoded, a
    // plain parameter of the same name stays in force.
    if (auto single = parts.find(base + "*"); single != parts.end()) {
      if (auto d = decodeExtended(single->second)) params[base] = *d;
      continue;
    }
    std::string joined;
    bool any = false;
    // Pieces are looked up by number, so their order in the header does not matter, and the first
    // missing number ends the name: filename*1="tura.xml"; filename*0="fat" gives "fattura.xml".
    for (int n = 0;; n++) {
      std::string plain = base + "*" + std::to_string(n);
      if (auto p = parts.find(plain); p != parts.end()) {
        any = true;
        joined += p->second;
        continue;
      }
      auto e = parts.find(plain + "*");
      if (e == parts.end()) break;
      any = true;
      // Only piece 0 carries the charset and language prefix; later extended pieces are plain
      // percent-encoding.
      auto d = n == 0 ? decodeExtended(e->second) : percentDecode(e->second);
      if (d) joined += *d;
    }
    // Without a piece 0 nothing was joined, and a plain parameter must not be replaced by an empty
    // one.
    if (any) params[base] = joined;
  }
  return params;
}

}  // namespace

// Every failure gives an empty string, so the caller needs only one test before using a name of
// its own. The check for the dot names comes after sanitizing, since that is the name actually
// returned.
std::string parseFilenameFromContentDisposition(std::string_view value) {
  if (unicode::trimSpace(value).empty()) return "";
  auto params = parseParams(value);
  if (!params) return "";
  auto it = params->find("filename");
  if (it == params->end()) return "";
  std::string_view name = unicode::trimSpace(it->second);
  if (name.empty()) return "";
  std::string safe = sanitizeMetadataFileName(name);
  // Inside the folder these two names the folder itself and its parent.
  if (safe == "." || safe == "..") return "";
  return safe;
}

}  // namespace vesmo
