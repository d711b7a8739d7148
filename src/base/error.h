// Error values and results. Nothing in vesmo throws across a module boundary:
// every fallible call returns Result<T> (std::expected<T, Error>).
//
// An Error carries the text shown to the user and, optionally, the error it
// wraps. Wrapping keeps the cause recognisable: is(ErrorKind::NotExist) walks
// the chain, so "file di log non trovato" can still be told apart from other
// read failures after several layers added their own text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vesmo {

enum class ErrorKind {
  Generic,
  NotExist,          // a file or folder does not exist
  Exist,             // a file or folder already exists
  Permission,        // access denied
  DeadlineExceeded,  // a Context's deadline passed
  Canceled,          // a Context was canceled
  BrowserClosed,     // the browser went away while we talked to it
  PageClosed,        // the page crashed or was closed while we talked to it
  SessionLost,       // the portal ended the signed-in session: it asks for the sign-in again
  Unavailable,       // a service of the system is not there (no credential store on this desktop)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic)
      : message_(std::move(message)), kind_(kind) {}

  // A new error whose text is `message` (normally holding the cause's own
  // text in place, as "%w" does) and which keeps `cause` recognisable.
  static Error wrap(std::string message, const Error& cause) {
    Error e(std::move(message), ErrorKind::Generic);
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }
  // prefix + cause text, the most common wrap.
  static Error wrapPrefix(std::string_view prefix, const Error& cause) {
    return wrap(std::string(prefix) + cause.message(), cause);
  }

  // An error from a system call: "<op> <path>: <strerror>", kind from errno.
  static Error fromErrno(std::string_view op, std::string_view path, int errnum);
  static Error fromErrno(std::string_view what, int errnum);

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is of the given kind.
  bool is(ErrorKind kind) const;
  // The innermost error of the chain.
  const Error& root() const;

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Generic;
  std::shared_ptr<const Error> cause_;
};

inline bool isNotExist(const Error& e) { return e.is(ErrorKind::NotExist); }
inline bool isDeadlineExceeded(const Error& e) { return e.is(ErrorKind::DeadlineExceeded); }
inline bool isCanceled(const Error& e) { return e.is(ErrorKind::Canceled); }

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// fail(fmt::format(...)) shorthand.
template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return fail(fmt::format(f, std::forward<Args>(args)...));
}

// Go's "%q": a double-quoted string with backslash escapes (printable
// non-ASCII runes are kept, invalid bytes are written as \x..).
std::string quote(std::string_view s);

}  // namespace vesmo

template <>
struct fmt::formatter<vesmo::Error> : fmt::formatter<std::string_view> {
  auto format(const vesmo::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
