/*
 * Builds errors from errno values, searches chains of wrapped errors and turns strings into
 * printable text. quote() and escapeControls() share one escaping loop and differ only in the
 * enclosing quotes and in how quotes and backslashes inside are treated.
 */
#include "base/error.h"
#include "base/escape.h"

#include <cerrno>
#include <cstring>

#include "base/utf8.h"

namespace vesmo {

static ErrorKind kindFromErrno(int errnum) {
  switch (errnum) {
    case ENOENT: return ErrorKind::NotExist;
    case EEXIST:
    case ENOTEMPTY: return ErrorKind::Exist;
    case EACCES:
    case EPERM: return ErrorKind::Permission;
    // Codes not listed stay distinguishable only by their message text.
    default: return ErrorKind::Generic;
  }
}

Error Error::fromErrno(std::string_view op, std::string_view path, int errnum) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(errnum)), kindFromErrno(errnum));
}

Error Error::fromErrno(std::string_view what, int errnum) {
  return Error(fmt::format("{}: {}", what, std::strerror(errnum)), kindFromErrno(errnum));
}

// A wrapper made by Error::wrap is itself Generic, so other kinds are found further down the
// chain. It also means that asking for Generic is true for every such wrapper, whatever it holds.
bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause() != nullptr) e = e->cause();
  // Refers into the chain, or to this error when it wraps nothing, so the result must not outlive
  // them.
  return *e;
}

namespace {

// Writes `s` with the escapes of Go's "%q"; quotes and backslashes are
// escaped only when `quoting`.
void appendEscaped(std::string& out, std::string_view s, bool quoting) {
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = utf8::decode(s.substr(i));
    if (cp == utf8::kInvalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      // Skips a single byte so that valid text right after a bad byte is still decoded.
      i += 1;
      continue;
    }
    switch (cp) {
      case '"': out += quoting ? "\\\"" : "\""; break;
      case '\\': out += quoting ? "\\\\" : "\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // ESC, for instance, comes out as \x1b.
        if (cp < 0x20 || cp == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<uint32_t>(cp));
        } else if (cp >= 0x80 && !utf8::isPrintable(cp)) {
          if (cp < 0x10000) out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
          else out += fmt::format("\\U{:08x}", static_cast<uint32_t>(cp));
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  appendEscaped(out, s, true);
  out.push_back('"');
  return out;
}

std::string escapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, false);
  return out;
}

}  // namespace vesmo
