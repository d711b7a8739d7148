// A signed-in portal session kept between runs (--sessione): a private
// folder per user name under the user's cache folder, holding the browser
// profile and the cookies the browser drops when it closes (the portal's
// session cookie among them), and a lock that lets one run at a time use it.
//
//   <cache>/vesmo/sessioni/             0700, the user's own, no link
//   <cache>/vesmo/sessioni/<name>.lock  the lock of one kept session
//   <cache>/vesmo/sessioni/<name>/      0700: profilo/ (Chrome's profile)
//                                       and cookie.json (0600)
//
// The lock lies beside the folder, not in it: `vesmo logout` removes the
// folder while holding the lock, and a run waiting for it then finds no
// folder rather than a lock on a file nobody else can see.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "browser/browser.h"
#include "browser/message.h"
#include "platform/private_files.h"

namespace vesmo {

// The setting that keeps the session as --sessione does ("1").
inline constexpr const char* kSessioneSetting = "VESMO_SESSIONE";
// The folder of the kept sessions under the user's cache folder.
inline constexpr const char* kKeptSessionsFolder = "vesmo/sessioni";
inline constexpr const char* kKeptProfileFolder = "profilo";
inline constexpr const char* kKeptCookiesFile = "cookie.json";
// The largest cookies file read back (a portal session is a few cookies).
inline constexpr size_t kMaxKeptCookiesBytes = 4u << 20;
// How long reading the cookies from a closing browser may take (the
// operation's own limit may have passed by then).
inline constexpr std::chrono::seconds kCookiesTimeout{30};

// <cache>/vesmo/sessioni of this user.
std::string keptSessionsRoot();
// The folder name of a user name's kept session: letters, digits, "-" and
// "_" as they are, every other byte as %XX (so no name can climb out of
// the folder or name another user's).
std::string keptSessionName(const std::string& username);

// Cookies as Storage.getCookies gives them, turned into what
// Storage.setCookies takes (the read-only fields dropped, a session cookie
// without an expiry).
browser::Json cookieParams(const browser::Json& cookies);

class KeptSession {
 public:
  // Opens the kept session of `username` under `root`, creating its folders
  // (0700) when missing, and takes its lock; when another run holds it,
  // calls `waiting` once and waits until that run ends. A folder of the
  // path that is a link, another user's, or open to other users is refused
  // with a Permission error that names it, and nothing in it is touched.
  static Result<std::unique_ptr<KeptSession>> open(const std::string& root, const std::string& username,
                                                   const std::function<void()>& waiting = {});
  // The same for a kept session that must exist already: NotExist when
  // there is none. Creates nothing.
  static Result<std::unique_ptr<KeptSession>> openExisting(const std::string& root, const std::string& username,
                                                           const std::function<void()>& waiting = {});

  const std::string& username() const { return username_; }
  const std::string& dir() const { return dir_; }
  std::string profileDir() const;
  std::string cookiesPath() const;

  // The kept cookies for Storage.setCookies; an empty array when none were
  // kept. A file that is not a regular file of the user's, or is open to
  // others, is refused.
  Result<browser::Json> loadCookies() const;
  // Writes the cookies (0600, replacing the earlier file only once the new
  // one is complete).
  Status saveCookies(const browser::Json& cookies) const;

  // The cookies of the running browser into the kept file, and back from it
  // into a browser that has just started.
  // restoreInto gives false when none were kept (a session that never
  // signed in), having put nothing into the browser.
  Status keepFrom(browser::Browser& b) const;
  Result<bool> restoreInto(const ContextPtr& ctx, browser::Browser& b) const;

  // Removes the folder and everything in it; the lock stays held until the
  // object goes.
  Status remove();

  // Whether the browser of this run has been checked for a live portal
  // session, and whether it is signed in (then its cookies are kept at the
  // end).
  bool checked = false;
  bool signedIn = false;

 private:
  KeptSession() = default;
  static Result<std::unique_ptr<KeptSession>> openIn(const std::string& root, const std::string& username, bool create,
                                                     const std::function<void()>& waiting);
  std::string username_;
  std::string dir_;
  os::FileLock lock_;
};

}  // namespace vesmo
