#include "documents/xml_text.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace vesmo::documents {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The XML declaration, if any, ends within this many bytes.
constexpr size_t kMaxDeclaration = 256;

// windows-1252 at 0x80..0x9F; the five positions it leaves undefined keep
// their C1 control code, as browsers read them. 0xA0..0xFF are Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Where ISO-8859-15 differs from ISO-8859-1.
struct Latin9Change {
  unsigned char byte;
  char16_t cp;
};
constexpr std::array<Latin9Change, 8> kLatin9 = {{{0xA4, 0x20AC},
                                                  {0xA6, 0x0160},
                                                  {0xA8, 0x0161},
                                                  {0xB4, 0x017D},
                                                  {0xB8, 0x017E},
                                                  {0xBC, 0x0152},
                                                  {0xBD, 0x0153},
                                                  {0xBE, 0x0178}}};

enum class Charset { Utf8, Windows1252, Latin9, Unsupported };

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Charset charsetOf(std::string_view label) {
  std::string l = lower(label);
  if (l.empty() || l == "utf-8" || l == "utf8") return Charset::Utf8;
  for (const char* name : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "windows-1252", "cp1252",
                           "us-ascii", "ascii"}) {
    if (l == name) return Charset::Windows1252;
  }
  for (const char* name : {"iso-8859-15", "iso8859-15", "iso_8859-15", "latin9", "latin-9"}) {
    if (l == name) return Charset::Latin9;
  }
  return Charset::Unsupported;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

template <class Map>
std::string singleByteToUtf8(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      utf8::append(out, map(b));
    }
  }
  return out;
}

char32_t windows1252(unsigned char b) { return b < 0xA0 ? kWindows1252High[b - 0x80] : b; }

}  // namespace

std::string declaredEncoding(std::string_view xml) {
  if (xml.starts_with(kUtf8Bom)) xml.remove_prefix(kUtf8Bom.size());
  if (!xml.starts_with("<?xml")) return "";
  size_t end = xml.substr(0, kMaxDeclaration).find("?>");
  if (end == std::string_view::npos) return "";
  std::string_view decl = xml.substr(0, end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  std::string_view rest = decl.substr(at + 8);
  size_t i = 0;
  while (i < rest.size() && isBlank(rest[i])) ++i;
  if (i == rest.size() || rest[i] != '=') return "";
  ++i;
  while (i < rest.size() && isBlank(rest[i])) ++i;
  if (i == rest.size() || (rest[i] != '"' && rest[i] != '\'')) return "";
  char q = rest[i++];
  size_t close = rest.find(q, i);
  if (close == std::string_view::npos) return "";
  return std::string(rest.substr(i, close - i));
}

std::string windows1252ToUtf8(std::string_view text) { return singleByteToUtf8(text, windows1252); }

std::string latin9ToUtf8(std::string_view text) {
  return singleByteToUtf8(text, [](unsigned char b) -> char32_t {
    auto it = std::find_if(kLatin9.begin(), kLatin9.end(), [b](const Latin9Change& c) { return c.byte == b; });
    return it != kLatin9.end() ? it->cp : b;
  });
}

Result<std::string> xmlTextToUtf8(std::string_view xml) {
  if (xml.starts_with("\xFF\xFE") || xml.starts_with("\xFE\xFF")) {
    return fail("codifica UTF-16 non supportata (le fatture sono in UTF-8)");
  }
  bool bom = xml.starts_with(kUtf8Bom);
  std::string label = declaredEncoding(xml);
  // A byte-order mark outranks the declaration.
  Charset cs = bom ? Charset::Utf8 : charsetOf(label);
  switch (cs) {
    case Charset::Windows1252: return windows1252ToUtf8(xml);
    case Charset::Latin9: return latin9ToUtf8(xml);
    case Charset::Unsupported: return failf("codifica {} non supportata", quote(label));
    case Charset::Utf8: break;
  }
  if (bom) xml.remove_prefix(kUtf8Bom.size());
  for (size_t i = 0; i < xml.size();) {
    if (static_cast<unsigned char>(xml[i]) < 0x80) {
      ++i;
      continue;
    }
    auto [cp, len] = utf8::decode(xml.substr(i));
    if (cp == utf8::kInvalid) {
      return failf("testo non valido in UTF-8 al byte {} (la dichiarazione XML non nomina un'altra codifica)",
                   i + 1 + (bom ? kUtf8Bom.size() : 0));
    }
    i += len;
  }
  return std::string(xml);
}

}  // namespace vesmo::documents

namespace vesmo::documents {

std::string rootElementName(std::string_view xml) {
  auto text = xmlTextToUtf8(xml.substr(0, std::min<size_t>(xml.size(), 64u << 10)));
  // A cut in the middle of a character fails the conversion: only the
  // start matters, so the cut is moved back to a whole one.
  if (!text) {
    size_t n = std::min<size_t>(xml.size(), 64u << 10);
    while (n > 0 && (static_cast<unsigned char>(xml[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0 && static_cast<unsigned char>(xml[n - 1]) >= 0xC0) --n;
    text = xmlTextToUtf8(xml.substr(0, n));
    if (!text) return "";
  }
  std::string_view s = *text;
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= s.size()) return "";
    std::string_view rest = s.substr(lt);
    size_t end;
    if (rest.starts_with("<?")) {
      end = s.find("?>", lt + 2);
    } else if (rest.starts_with("<!--")) {
      end = s.find("-->", lt + 4);
    } else if (rest.starts_with("<!")) {
      end = s.find('>', lt + 2);  // a declaration with an internal subset is a file no invoice is
    } else {
      size_t from = lt + 1, to = from;
      while (to < s.size() && s[to] != '>' && s[to] != '/' && s[to] != ' ' && s[to] != '\t' && s[to] != '\r' &&
             s[to] != '\n')
        ++to;
      std::string_view name = s.substr(from, to - from);
      if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
      return std::string(name);
    }
    if (end == std::string_view::npos) return "";
    i = end + 1;
  }
  return "";
}

}  // namespace vesmo::documents
