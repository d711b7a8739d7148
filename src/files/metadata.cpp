#include "files/metadata.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <pugixml.hpp>

#include "base/unicode.h"
#include "base/utf8.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "files/name_pattern.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo {

// ---------------------------------------------------------------------------
// File names

namespace {

// Characters that never go into a file name as they are: those Windows
// forbids, control characters (a line break in a name forges listings and
// logs) and bidirectional controls (a name that shows as another one).
bool forbiddenInFileName(char32_t cp) {
  switch (cp) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case 0x061C:
    case 0x200E:
    case 0x200F: return true;
    default:
      return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
             (cp >= 0x2066 && cp <= 0x2069);
  }
}

// Extensions of the portal's files, longest first: a cut never goes
// through one.
constexpr std::string_view kKeptExtensions[] = {kMetadataFileSuffix, ".xml.p7m", ".xml", ".p7m"};

bool endsWithFoldASCII(std::string_view s, std::string_view end) {
  if (s.size() <= end.size()) return false;
  s = s.substr(s.size() - end.size());
  return std::equal(s.begin(), s.end(), end.begin(), end.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
  });
}

// How many bytes at the end of name are its extension.
size_t extensionBytes(std::string_view name) {
  for (auto ext : kKeptExtensions) {
    if (endsWithFoldASCII(name, ext)) return ext.size();
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxKeptExtensionBytes) return 0;
  return name.size() - dot;
}

// A valid UTF-8 name cut to at most max bytes, before its extension.
std::string fitName(std::string name, size_t max) {
  if (name.size() <= max) return name;
  const size_t ext = extensionBytes(name);
  size_t cut = max - ext;
  // Back to the first byte of a character.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;
  return name.substr(0, cut) + name.substr(name.size() - ext);
}

}  // namespace

std::string sanitizeMetadataFileName(std::string_view name) {
  const std::string_view trimmed = unicode::trimSpace(name);
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size();) {
    auto [cp, len] = utf8::decode(trimmed.substr(i));
    // A byte that is not UTF-8 could be neither archived nor, on Windows,
    // written: it becomes "_" as well, one for each.
    if (cp == utf8::kInvalid) len = 1;
    if (cp == utf8::kInvalid || forbiddenInFileName(cp)) {
      out.push_back('_');
    } else {
      out.append(trimmed.substr(i, len));
    }
    i += len;
  }
  return fitName(std::move(out), kMaxMetadataNameBytes);
}

// ---------------------------------------------------------------------------
// Metadata documents

namespace {

bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// A character reference "&#...;" at s[i] naming a character that XML does
// not allow (U+0000, most control characters, surrogates, ...), which the
// parser would otherwise decode silently. Returns its length, or 0 when the
// reference is allowed or is no reference (the parser judges those).
size_t badCharReference(std::string_view s, size_t i) {
  size_t j = i + 2;
  int base = 10;
  if (j < s.size() && s[j] == 'x') {
    base = 16;
    j++;
  }
  uint64_t v = 0;
  size_t digits = 0;
  for (; j < s.size() && s[j] != ';'; j++, digits++) {
    int d;
    char c = s[j];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0;
    v = v * base + d;
    if (v > 0x10FFFF) v = 0x110000;  // stays out of range
  }
  if (j >= s.size() || digits == 0) return 0;
  return isXmlChar(static_cast<char32_t>(v)) ? 0 : j + 1 - i;
}

// The reason a text cannot be an XML document in UTF-8, or "".
std::string utf8Problem(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Character data sections, comments and processing instructions hold
    // no references.
    for (auto [open, close] :
         {std::pair<std::string_view, std::string_view>{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}}) {
      if (s.compare(i, open.size(), open) == 0) {
        size_t end = s.find(close, i + open.size());
        size_t stop = end == std::string_view::npos ? s.size() : end + close.size();
        auto inner = s.substr(i, stop - i);
        for (size_t k = 0; k < inner.size();) {
          auto [cp, len] = utf8::decode(inner.substr(k));
          if (cp == utf8::kInvalid) return fmt::format("invalid UTF-8 at offset {}", i + k);
          if (!isXmlChar(cp)) {
            return fmt::format("illegal character U+{:04X} at offset {}", static_cast<uint32_t>(cp), i + k);
          }
          k += len;
        }
        i = stop;
        break;
      }
    }
    if (i >= s.size()) break;
    if (s.compare(i, 2, "&#") == 0) {
      if (size_t n = badCharReference(s, i); n > 0) {
        return fmt::format("illegal character reference {} at offset {}", s.substr(i, n), i);
      }
    }
    auto [cp, len] = utf8::decode(s.substr(i));
    if (cp == utf8::kInvalid) return fmt::format("invalid UTF-8 at offset {}", i);
    if (!isXmlChar(cp)) return fmt::format("illegal character U+{:04X} at offset {}", static_cast<uint32_t>(cp), i);
    i += len;
  }
  return "";
}

std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character data directly inside an element.
std::string textOf(const pugi::xml_node& el) {
  std::string out;
  for (auto c : el.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

pugi::xml_node childNamed(const pugi::xml_node& el, std::string_view name) {
  for (auto c : el.children()) {
    if (c.type() == pugi::node_element && localName(c) == name) return c;
  }
  return {};
}

Error invalidXml(std::string cause) {
  Error c(std::move(cause));
  return Error::wrap("xml metadati non valido: " + c.message(), c);
}

}  // namespace

Result<metadatiFatturaXML> parseMetadati(std::string_view xml) {
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  if (auto problem = utf8Problem(xml); !problem.empty()) return fail(invalidXml(problem));
  pugi::xml_document doc;
  auto res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration,
                             pugi::encoding_utf8);
  if (!res) return fail(invalidXml(fmt::format("{} at offset {}", res.description(), res.offset)));
  for (auto n : doc.children()) {
    if (n.type() != pugi::node_declaration) continue;
    auto enc = n.attribute("encoding");
    if (enc && !unicode::equalFold(enc.value(), "utf-8")) {
      return fail(invalidXml(fmt::format("encoding {} declared, only UTF-8 is accepted", quote(enc.value()))));
    }
  }
  auto root = doc.document_element();
  if (!root) return fail(invalidXml("no root element"));
  metadatiFatturaXML out;
  for (auto el : root.children()) {
    if (el.type() != pugi::node_element || localName(el) != "metadato") continue;
    out.Metadati.push_back({textOf(childNamed(el, "nome")), textOf(childNamed(el, "valore"))});
  }
  return out;
}

namespace {

Result<std::string> readWholeFile(const std::string& p) {
  std::FILE* f = openFile(p, "rb");
  if (f == nullptr) return fail(Error::fromErrno("open", p, errno));
  std::string data;
  char buf[16384];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool bad = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (bad) return fail(Error::fromErrno("read", p, err));
  return data;
}

}  // namespace

Result<std::string> extractNomeFileFromMetadata(const std::string& p) {
  auto data = readWholeFile(p);
  if (!data) return fail(data.error());
  auto meta = parseMetadati(*data);
  if (!meta) return fail(meta.error());
  for (const auto& m : meta->Metadati) {
    if (!unicode::equalFold(unicode::trimSpace(m.Nome), "nomefile")) continue;
    std::string name = sanitizeMetadataFileName(m.Valore);
    if (name.empty()) return fail("metadato nomefile vuoto");
    return name;
  }
  return fail("metadato nomefile non trovato");
}

// ---------------------------------------------------------------------------
// Renaming

RenameOutcome renameMetadataFiles(const std::string& folder) {
  RenameOutcome out;
  const std::string pattern = std::string(kMetadataFilePrefix) + "*";
  auto failWith = [&](Error e) {
    out.status = std::unexpected(std::move(e));
    return out;
  };
  if (auto wellFormed = matchNamePattern(pattern, ""); !wellFormed) {
    return failWith(Error::wrapPrefix("errore ricerca metadati: ", wellFormed.error()));
  }
  // The folder is listed as it is; only the file names are matched, so
  // pattern characters in the folder's own path ("Dati [2024]") mean nothing.
  auto entries = listSorted(folder);
  if (!entries) return out;  // an unreadable folder holds no metadata files
  for (const auto& e : *entries) {
    if (!*matchNamePattern(pattern, e.name)) continue;
    const std::string from = path::join({folder, e.name});
    std::error_code ec;
    auto st = fs::status(fsPath(from), ec);
    if (ec) return failWith(fsError("stat", from, ec));
    if (st.type() == fs::file_type::directory) continue;

    auto nome = extractNomeFileFromMetadata(from);
    if (!nome) {
      return failWith(Error::wrap(fmt::format("errore lettura metadati {}: {}", e.name, nome.error().message()),
                                  nome.error()));
    }
    std::string target = path::join({folder, *nome + std::string(kMetadataFileSuffix)});
    if (path::clean(from) == path::clean(target)) continue;

    auto tst = fs::symlink_status(fsPath(target), ec);
    if (tst.type() != fs::file_type::not_found) {
      if (ec) return failWith(fsError("stat", target, ec));
      auto free = buildUniqueTargetPath(target);
      if (!free) return failWith(free.error());
      target = *free;
    }
    fs::rename(fsPath(from), fsPath(target), ec);
    if (ec) {
      Error cause = fsError("rename", from + " " + target, ec);
      return failWith(Error::wrap(fmt::format("errore rinomina {} -> {}: {}", e.name, path::base(target),
                                              cause.message()),
                                  cause));
    }
    out.renamed++;
  }
  return out;
}

}  // namespace vesmo
