#include "portal/kept_session.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/utf8_paths.h"

namespace vesmo {

std::string keptSessionsRoot() { return path::join({os::cacheDir(), kKeptSessionsFolder}); }

std::string keptSessionName(const std::string& username) {
  std::string out;
  for (unsigned char c : username) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

browser::Json cookieParams(const browser::Json& cookies) {
  browser::Json out = browser::Json::array();
  if (!cookies.is_array()) return out;
  for (const auto& c : cookies) {
    if (!c.is_object() || !c.contains("name") || !c.contains("value")) continue;
    browser::Json p = browser::Json::object();
    for (const char* key : {"name", "value", "domain", "path", "secure", "httpOnly", "sameSite", "priority",
                            "sourceScheme", "sourcePort", "partitionKey"}) {
      if (c.contains(key) && !c[key].is_null()) p[key] = c[key];
    }
    // A session cookie has no expiry (Chrome reports -1); what it had
    // would make it a persistent one that has long expired.
    if (!browser::field::flag(c, "session") && c.contains("expires") && c["expires"].is_number()) {
      p["expires"] = c["expires"];
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::unique_ptr<KeptSession>> KeptSession::openIn(const std::string& root, const std::string& username,
                                                         bool create, const std::function<void()>& waiting) {
  if (username.empty()) return fail("manca il nome utente della sessione conservata (-u)");
  const std::string name = keptSessionName(username);
  const std::string dir = path::join({root, name});
  auto missing = [&]() -> Status {
    std::error_code ec;
    if (create || std::filesystem::exists(std::filesystem::symlink_status(os::fsPath(dir), ec))) return {};
    return fail(Error(fmt::format("nessuna sessione conservata per {}", username), ErrorKind::NotExist));
  };
  if (auto s = missing(); !s) return fail(s.error());
  // The root first: nobody else may plant a lock or a folder in it.
  if (auto s = os::ensureSecretDir(root); !s) return fail(s.error());
  auto lock = os::FileLock::acquire(path::join({root, name + ".lock"}), waiting);
  if (!lock) return fail(lock.error());
  std::unique_ptr<KeptSession> k(new KeptSession());
  k->username_ = username;
  k->dir_ = dir;
  k->lock_ = std::move(*lock);
  // Again under the lock: the run before may have removed it (logout).
  if (auto s = missing(); !s) return fail(s.error());
  if (auto s = os::ensureSecretDir(dir); !s) return fail(s.error());
  if (auto s = os::ensureSecretDir(k->profileDir()); !s) return fail(s.error());
  return k;
}

Result<std::unique_ptr<KeptSession>> KeptSession::open(const std::string& root, const std::string& username,
                                                       const std::function<void()>& waiting) {
  return openIn(root, username, true, waiting);
}

Result<std::unique_ptr<KeptSession>> KeptSession::openExisting(const std::string& root, const std::string& username,
                                                               const std::function<void()>& waiting) {
  return openIn(root, username, false, waiting);
}

std::string KeptSession::profileDir() const { return path::join({dir_, kKeptProfileFolder}); }

std::string KeptSession::cookiesPath() const { return path::join({dir_, kKeptCookiesFile}); }

Result<browser::Json> KeptSession::loadCookies() const {
  auto text = os::readSecretFile(cookiesPath(), kMaxKeptCookiesBytes);
  if (!text) {
    if (isNotExist(text.error())) return browser::Json::array();
    return fail(text.error());
  }
  // The message of a parse error quotes what it read: never a cookie's
  // value in an error text.
  browser::Json j = browser::Json::parse(*text, nullptr, false);
  if (!j.is_array()) return failf("{}: contenuto non valido (cookie della sessione conservata)", cookiesPath());
  return j;
}

Status KeptSession::saveCookies(const browser::Json& cookies) const {
  return os::writeSecretFile(cookiesPath(), cookies.dump(-1, ' ', false, browser::Json::error_handler_t::replace));
}

Status KeptSession::keepFrom(browser::Browser& b) const {
  auto [ctx, cancel] = withTimeout(Context::background(), kCookiesTimeout);
  CancelOnExit guard(cancel);
  auto got = b.call(ctx, "Storage.getCookies");
  if (!got) return failf("lettura dei cookie dal browser non riuscita: {}", got.error().message());
  return saveCookies(cookieParams(browser::field::array(*got, "cookies")));
}

Result<bool> KeptSession::restoreInto(const ContextPtr& ctx, browser::Browser& b) const {
  auto cookies = loadCookies();
  if (!cookies) return fail(cookies.error());
  if (cookies->empty()) return false;
  // Bounded by the operation: a browser that has just started on a busy
  // machine may take a while to answer its first storage call. (The
  // browser's word for a refused cookie names the fault, never a value.)
  if (auto r = b.call(ctx, "Storage.setCookies", {{"cookies", *cookies}}); !r) {
    return failf("ripristino dei cookie della sessione conservata non riuscito: {}", r.error().message());
  }
  return true;
}

Status KeptSession::remove() {
  std::error_code ec;
  std::filesystem::remove_all(os::fsPath(dir_), ec);
  if (ec) return failf("rimozione della sessione conservata {} non riuscita: {}", dir_, ec.message());
  return {};
}

}  // namespace vesmo
