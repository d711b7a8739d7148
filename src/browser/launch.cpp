/*
 * Finds the Chrome program, builds its command-line switches and looks after the profile folder
 * from its creation to its removal. The search runs on lookups handed in through ChromeSearch,
 * which the overload without arguments fills in from the platform. A new profile's name carries
 * our process id; profileOwner reads it back, and sweepStaleProfiles uses it to tell abandoned
 * profiles from those in use. A kept profile takes another path: its lock entries are cleared and
 * its preferences edited in place.
 */
#include "browser/launch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <unistd.h>
#endif
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8_paths.h"

namespace vesmo::browser {

namespace {

// Gives the usual places in order of preference, without looking whether anything is there. On
// Windows two loops put Chrome under every root ahead of Chromium; with only ProgramFiles and
// LocalAppData set, that makes four paths.
std::vector<std::string> installPaths(const ChromeSearch& s) {
  using System = ChromeSearch::System;
  std::vector<std::string> out;
  switch (s.system) {
    case System::Windows: {
      const char* roots[] = {"ProgramFiles", "ProgramFiles(x86)", "LocalAppData"};
      for (const char* r : roots) {
        auto base = s.getEnv(r);
        if (!base || base->empty()) continue;
        out.push_back(path::join(path::Flavor::Windows, {*base, "Google\\Chrome\\Application\\chrome.exe"}));
      }
      for (const char* r : roots) {
        auto base = s.getEnv(r);
        if (!base || base->empty()) continue;
        out.push_back(path::join(path::Flavor::Windows, {*base, "Chromium\\Application\\chrome.exe"}));
      }
      break;
    }
    case System::MacOS: {
      out.push_back("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
      out.push_back("/Applications/Chromium.app/Contents/MacOS/Chromium");
      if (auto home = s.getEnv("HOME"); home && !home->empty()) {
        out.push_back(*home + "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
      }
      break;
    }
    case System::Linux: out.push_back("/opt/google/chrome/chrome"); break;
  }
  return out;
}

}  // namespace

// Tries VESMO_CHROME, then the known names on the PATH, then the install paths. A VESMO_CHROME
// that is set but does not work is an error, not a reason to go on, so nobody gets another browser
// than the one they named.
Result<std::string> findChrome(const ChromeSearch& s) {
  if (auto v = s.getEnv("VESMO_CHROME"); v && !v->empty()) {
    if (s.isExecutable(*v)) return *v;
    // Only a bare name is looked up on the PATH: "chromium" is, "./chromium" is not.
    std::string onPath = v->find_first_of("/\\") == std::string::npos ? s.lookPath(*v) : "";
    if (!onPath.empty()) return onPath;
    return failf("browser non trovato: VESMO_CHROME={} non è un programma eseguibile", *v);
  }
  std::vector<std::string> tried;
  for (const char* name : kChromeNames) {
    auto p = s.lookPath(name);
    if (!p.empty()) return p;
  }
  // Collected for the error message, which lists what was tried.
  tried.push_back(fmt::format("{} nel PATH", fmt::join(kChromeNames, ", ")));
  for (auto& p : installPaths(s)) {
    if (s.isExecutable(p)) return p;
    tried.push_back(p);
  }
  return failf(
      "browser non trovato: installare Chrome o Chromium, o indicarne il percorso in VESMO_CHROME "
      "(provati VESMO_CHROME, {})",
      fmt::join(tried, ", "));
}

Result<std::string> findChrome() {
  ChromeSearch s;
#if defined(_WIN32)
  s.system = ChromeSearch::System::Windows;
#elif defined(__APPLE__)
  s.system = ChromeSearch::System::MacOS;
#else
  s.system = ChromeSearch::System::Linux;
#endif
  s.getEnv = [](const char* n) { return os::getEnv(n); };
  s.lookPath = [](const std::string& n) { return os::lookPath(n); };
  s.isExecutable = [](const std::string& p) { return os::isExecutable(p); };
  return findChrome(s);
}

// Keeps at most one switch of each name. A replaced switch moves to the end of the list.
Flags& Flags::set(Flag f) {
  // A false switch is kept in the list (so that merging it removes the
  // switch from the set it is merged into) but never passed.
  std::erase_if(flags_, [&](const Flag& g) { return g.name == f.name; });
  flags_.push_back(std::move(f));
  return *this;
}

// The later set wins: {"mute-audio", false} merged into the defaults takes the place of the true
// one, and args then leaves the switch out.
Flags& Flags::merge(const Flags& later) {
  for (const auto& f : later.flags_) set(f);
  return *this;
}

// {"mute-audio", true} becomes "--mute-audio" and {"password-store", "basic"} becomes
// "--password-store=basic".
std::vector<std::string> Flags::args() const {
  std::vector<std::string> out;
  for (const auto& f : flags_) {
    if (auto* b = std::get_if<bool>(&f.value); b && !*b) continue;
    if (auto* s = std::get_if<std::string>(&f.value)) {
      out.push_back("--" + f.name + "=" + *s);
    } else {
      out.push_back("--" + f.name);
    }
  }
  return out;
}

// The disable-features list is a single value, so merging another disable-features replaces all
// four names instead of adding to them.
Flags defaultFlags() {
  return Flags{
      {"headless", true},
      {"no-first-run", true},
      {"no-default-browser-check", true},
      {"disable-background-networking", true},
      {"disable-component-update", true},
      {"disable-sync", true},
      {"disable-default-apps", true},
      {"disable-extensions", true},
      {"disable-breakpad", true},
      {"disable-client-side-phishing-detection", true},
      {"disable-domain-reliability", true},
      {"disable-background-timer-throttling", true},
      {"disable-backgrounding-occluded-windows", true},
      {"disable-renderer-backgrounding", true},
      {"disable-hang-monitor", true},
      {"disable-ipc-flooding-protection", true},
      {"disable-popup-blocking", true},
      {"disable-prompt-on-repost", true},
      {"disable-features", "Translate,MediaRouter,OptimizationHints,DialMediaRouteProvider"},
      {"disable-quic", true},
      {"metrics-recording-only", true},
      {"safebrowsing-disable-auto-update", true},
      {"password-store", "basic"},
      {"use-mock-keychain", true},
      {"enable-automation", true},
      {"hide-scrollbars", true},
      {"mute-audio", true},
  };
}

std::string profileParent(const std::string& tempDir) {
#ifdef _WIN32
  // Windows has no socket path limit to respect.
  return tempDir;
#else
  // A Unix socket path has to fit in roughly a hundred bytes, so a long temporary folder is given
  // up for /tmp.
  if (!tempDir.empty() && tempDir.size() <= kMaxProfileParentLength) return tempDir;
  return "/tmp";
#endif
}

namespace {
// Where earlier versions recorded the owner of a profile, whose name did not
// carry it.
constexpr const char* kOwnerFile = ".vesmo-owner";
}  // namespace

// Reads the process id between the prefix and the first dash: after the prefix, "4321-Ab12Cd"
// gives 4321. Without such an id the result is empty, and the sweep turns to the owner file.
std::optional<int> profileOwner(std::string_view name) {
  if (!name.starts_with(kProfilePrefix)) return std::nullopt;
  name.remove_prefix(std::string_view(kProfilePrefix).size());
  const size_t dash = name.find('-');
  // At most nine digits, so the sum below stays within an int (999999999 at the most).
  if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
  int pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

// Removes the profiles whose owner process is gone. It is a best effort: a folder that cannot be
// removed does not stop the sweep or reach the caller.
void sweepStaleProfiles(const std::string& parent) {
  std::error_code ec;
  const int self = os::currentPid();
  // If parent cannot be opened, ec takes the error and the loop has no turns.
  for (const auto& entry : std::filesystem::directory_iterator(os::fsPath(parent), ec)) {
    std::string name = os::pathText(entry.path().filename());
    if (!name.starts_with(kProfilePrefix)) continue;
    const std::string dir = os::pathText(entry.path());
    // Another user's profile is theirs to remove, and a link is no profile.
    if (!os::ownDirectory(dir)) continue;
    auto pid = profileOwner(name);
    if (!pid) {
      // A profile of an earlier version without its owner file is being
      // created right now.
      std::ifstream in(entry.path() / kOwnerFile);
      int recorded = 0;
      if (!(in >> recorded) || recorded <= 0) continue;
      pid = recorded;
    }
    // A profile stays as long as its owner lives, and this process may have other browsers
    // running.
    if (*pid == self || os::processAlive(*pid)) continue;
    // Its browser lost its owner at once; helpers of it may linger a moment
    // and still write into the folder.
    os::killProcessesMentioning("--user-data-dir=" + dir, std::chrono::seconds(2));
    (void)removeProfileDir(dir);
  }
}

// The process id is part of the name from the start, so a sweep by another running instance sees
// at once that the folder has an owner.
Result<std::string> makeProfileDir() {
  std::string parent = profileParent(os::tempDir());
  std::error_code ec;
  // An error here is not checked; creating the profile folder below then fails and reports it.
  std::filesystem::create_directories(os::fsPath(parent), ec);
  sweepStaleProfiles(parent);
  const std::string prefix = fmt::format("{}{}-", kProfilePrefix, os::currentPid());
#ifdef _WIN32
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string dir = path::join({parent, prefix + std::to_string(std::rand())});
    // False when the name is already taken, so the next attempt draws another number.
    if (std::filesystem::create_directory(os::fsPath(dir), ec)) return dir;
  }
  return failf("creazione del profilo del browser in {} non riuscita", parent);
#else
  std::string tmpl = parent;
  if (!tmpl.ends_with('/')) tmpl += '/';
  tmpl += prefix + "XXXXXX";
  // Creates the folder and writes the chosen name over the six X's in place, so tmpl is then the
  // result.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return fail(Error::fromErrno("creazione del profilo del browser in", parent, errno));
  }
  return tmpl;
#endif
}

// Clears the entries with which Chrome marks a profile as in use, so that a new browser can start
// on it. Call it only when no browser is running on dir. Entries that do not exist are no error.
void releaseKeptProfile(const std::string& dir) {
  std::error_code ec;
  for (const char* name : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) {
    // remove() takes the link itself, never what it points to.
    std::filesystem::remove(os::fsPath(dir) / name, ec);
  }
}

// Turns off password saving and autofill profiles while keeping the other preferences in the file.
// Chrome rewrites this file as it runs, so this belongs before the browser starts.
Status keepPasswordsOut(const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path folder = os::fsPath(dir) / "Default";
  const fs::path file = folder / "Preferences";
  nlohmann::json prefs = nlohmann::json::object();
  if (std::ifstream in(file, std::ios::binary); in) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object.
    prefs = nlohmann::json::parse(in, nullptr, false);
    // A file the browser left half written: it makes a new one too.
    if (!prefs.is_object()) prefs = nlohmann::json::object();
  }
  prefs["credentials_enable_service"] = false;
  prefs["profile"]["password_manager_enabled"] = false;
  prefs["autofill"]["profile_enabled"] = false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << prefs.dump();
  // A failed open or write stays in the stream's state, so this one check covers them all.
  if (!out.flush()) return failf("preferenze del profilo {} non scritte", os::pathText(file));
  return {};
}

// An empty dir is a success that removes nothing, and so is a folder that is already gone. Success
// otherwise means the folder was checked to be absent.
Status removeProfileDir(const std::string& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  // A helper process that was still writing when it died can leave an entry
  // behind the first pass; a second pass takes it.
  for (int pass = 0; pass < 2; ++pass) {
    std::filesystem::remove_all(os::fsPath(dir), ec);
    if (!ec && !std::filesystem::exists(os::fsPath(dir))) return {};
  }
  return failf("rimozione del profilo del browser {} non riuscita: {}", dir, ec.message());
}

}  // namespace vesmo::browser
