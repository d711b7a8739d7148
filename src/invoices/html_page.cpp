#include "invoices/html_page.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/unicode.h"
#include "files/file_walk.h"

namespace vesmo {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `prefix` is lower-case ASCII.
bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (asciiLower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// The bytes without a UTF-8 byte-order mark and leading blanks.
std::string_view afterBlanks(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

// The bytes from the first thing that is neither blank, nor a processing
// instruction (the XML declaration), nor a comment.
std::string_view afterPrologue(std::string_view s) {
  for (s = afterBlanks(s);; s = afterBlanks(s)) {
    std::string_view close = s.starts_with("<?") ? "?>" : s.starts_with("<!--") ? "-->" : "";
    if (close.empty()) return s;
    const size_t end = s.find(close);
    if (end == std::string_view::npos) return s;
    s.remove_prefix(end + close.size());
  }
}

// `s` starts with `tag` followed by the end of a name.
bool opensWith(std::string_view s, std::string_view tag) {
  if (!startsWithFold(s, tag)) return false;
  if (s.size() == tag.size()) return true;
  const char c = s[tag.size()];
  return blank(c) || c == '>' || c == '/';
}

bool opensHtmlDocument(std::string_view s) { return opensWith(s, "<!doctype html") || opensWith(s, "<html"); }

// An XML document, by its declaration or by a root element that HTML has not.
bool plainlyXml(std::string_view head, std::string_view rest) {
  if (startsWithFold(head, "<?xml")) return true;
  if (!rest.starts_with('<')) return false;
  for (char c : rest.substr(1)) {
    if (blank(c) || c == '>' || c == '/') break;
    if (c == ':' || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// A CMS envelope: DER (a SEQUENCE of a long form length) or its base64.
bool plainlyCms(std::string_view head) {
  if (head.size() >= 2 && head[0] == '\x30' && (static_cast<unsigned char>(head[1]) & 0x80) != 0) return true;
  return head.starts_with("MI") || head.starts_with("-----BEGIN");
}

bool pageType(std::string_view contentType) {
  const std::string media = unicode::toLower(unicode::trimSpace(contentType.substr(0, contentType.find(';'))));
  return media == "text/html" || media == "application/xhtml+xml";
}

}  // namespace

bool isHtmlPage(std::string_view contentType, std::string_view bytes) {
  const std::string_view head = afterBlanks(bytes);
  const std::string_view rest = afterPrologue(bytes);
  if (opensHtmlDocument(rest)) return true;
  return pageType(contentType) && !plainlyXml(head, rest) && !plainlyCms(head);
}

Result<bool> fileIsHtmlPage(const std::string& path) {
  std::FILE* f = openFile(path, "rb");
  if (f == nullptr) return fail(Error::fromErrno("open", path, errno));
  std::string head(kHtmlSniffBytes, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f));
  const bool bad = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (bad) return fail(Error::fromErrno("read", path, err));
  return isHtmlPage("", head);
}

Error htmlPageError(std::string_view what) { return Error(fmt::format("{}: pagina HTML al posto del file", what)); }

}  // namespace vesmo
