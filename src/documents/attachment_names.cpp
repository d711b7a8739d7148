#include "documents/attachment_names.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/utf8.h"

namespace vesmo::documents {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equalNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Characters that never reach a name: controls (C0, DEL, C1), what Windows
// refuses, and the invisible marks that turn the direction of text around
// or hide between letters ("fattura<U+202E>fdp.exe" shows as "fatturaexe.pdf").
bool replaced(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
  if (cp < 0x80 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(cp)) != std::string_view::npos) return true;
  return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

bool isDotOrBlank(char c) { return c == '.' || c == ' '; }

// The names Windows gives its devices, whatever extension follows.
bool reservedOnWindows(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kWords = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto w : kWords) {
    if (equalNoCase(stem, w)) return true;
  }
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3), tail = stem.substr(3);
  if (!equalNoCase(head, "com") && !equalNoCase(head, "lpt")) return false;
  // COM0..COM9 and the superscript digits ¹ ² ³ Windows also takes.
  return (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') || tail == "\xC2\xB9" || tail == "\xC2\xB2" ||
         tail == "\xC2\xB3";
}

// s cut to at most `max` bytes, never inside a character.
std::string_view cutUtf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isDotOrBlank(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kEmptyName = "allegato";
// What a name must keep of itself when the invoice's name is long.
constexpr size_t kMinOwnName = 16;

}  // namespace

std::string invoiceStem(std::string_view name) {
  while (endsWithNoCase(name, ".p7m")) name.remove_suffix(4);
  if (endsWithNoCase(name, ".xml")) name.remove_suffix(4);
  return std::string(name);
}

std::string safeAttachmentName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    auto [cp, len] = utf8::decode(name.substr(i));
    if (cp == utf8::kInvalid) {
      out.push_back('_');
      i += std::max<size_t>(len, 1);
      continue;
    }
    if (replaced(cp)) {
      out.push_back('_');
    } else if (cp != '.' || out.empty() || out.back() != '.') {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  size_t start = 0;
  while (start < out.size() && isDotOrBlank(out[start])) ++start;
  std::string safe(trimEnd(std::string_view(out).substr(start)));
  if (safe.empty()) return std::string(kEmptyName);
  if (reservedOnWindows(safe)) safe.insert(0, "_");
  return safe;
}

bool keepsExtension(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kKept = {"pdf", "jpg", "jpeg", "png",  "txt", "xml",  "csv",
                                                             "zip", "p7m", "doc",  "docx", "xls", "xlsx", "odt"};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view ext = name.substr(dot + 1);
  return std::any_of(kKept.begin(), kKept.end(), [&](std::string_view k) { return equalNoCase(ext, k); });
}

std::string attachmentFileName(std::string_view invoiceFileName, int n, std::string_view attachmentName) {
  const std::string safe = safeAttachmentName(attachmentName);
  std::string_view own = safe, ext = ".bin";
  if (keepsExtension(safe)) {
    size_t dot = safe.rfind('.');
    own = std::string_view(safe).substr(0, dot);
    ext = std::string_view(safe).substr(dot);
  }
  std::string invoice = invoiceStem(invoiceFileName);
  const std::string middle = fmt::format("_allegato_{}_", n);
  const size_t fixed = middle.size() + ext.size();
  if (invoice.size() + fixed + std::min(own.size(), kMinOwnName) > kMaxAttachmentFileName) {
    invoice = std::string(trimEnd(cutUtf8(invoice, kMaxAttachmentFileName - fixed - kMinOwnName)));
  }
  own = trimEnd(cutUtf8(own, kMaxAttachmentFileName - fixed - invoice.size()));
  if (own.empty()) own = kEmptyName;
  return fmt::format("{}{}{}{}", invoice, middle, own, ext);
}

}  // namespace vesmo::documents
