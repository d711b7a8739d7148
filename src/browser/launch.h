// What it takes to start a browser: where Chrome is, which switches it gets,
// and where its throw-away profile lives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vesmo::browser {

// --- finding Chrome ------------------------------------------------------

// The candidates in the order they are tried: VESMO_CHROME when set (and
// then nothing else), else the names on PATH, else the standard install
// paths of the host's system. Pure: the environment and the file system are
// reached through the two functions, so every platform's list is testable
// anywhere.
struct ChromeSearch {
  enum class System { Linux, Windows, MacOS };
  System system;
  std::function<std::optional<std::string>(const char*)> getEnv;
  std::function<std::string(const std::string&)> lookPath;  // "" when not on PATH
  std::function<bool(const std::string&)> isExecutable;
};

inline constexpr const char* kChromeNames[] = {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"};

// The executable, or an error naming everything that was tried.
Result<std::string> findChrome(const ChromeSearch& search);
// The same on this host.
Result<std::string> findChrome();

// --- switches ------------------------------------------------------------

// A command-line switch: name without the leading "--", a boolean (true:
// passed bare, false: not passed at all) or a text value (--name=value).
struct Flag {
  std::string name;
  std::variant<bool, std::string> value;
};

class Flags {
 public:
  Flags() = default;
  Flags(std::initializer_list<Flag> flags) {
    for (const auto& f : flags) set(f);
  }
  // A later switch replaces an earlier one of the same name, which leaves
  // its place; false removes the switch.
  Flags& set(Flag f);
  Flags& set(std::string name, bool on) { return set(Flag{std::move(name), on}); }
  Flags& set(std::string name, std::string value) { return set(Flag{std::move(name), std::move(value)}); }
  Flags& set(std::string name, const char* value) { return set(Flag{std::move(name), std::string(value)}); }
  Flags& merge(const Flags& later);
  const std::vector<Flag>& list() const { return flags_; }
  // The switches as arguments, in order: "--name" or "--name=value".
  std::vector<std::string> args() const;

 private:
  std::vector<Flag> flags_;
};

// The quiet-automation switches every browser of ours starts with: headless,
// no first-run or default-browser prompts, no background traffic (updates,
// sync, metrics, safe-browsing lists), no throttling of hidden pages.
Flags defaultFlags();

// --- the throw-away profile ---------------------------------------------

// Chromium puts a socket under its temporary folder, and a UNIX socket path
// cannot pass about 107 bytes: a deep TMPDIR makes the browser fail to
// start. The profile (which also serves as the browser's TMPDIR, and whose
// name carries the owner's process id) goes into the user's temp folder
// when that is short enough, otherwise into /tmp.
inline constexpr size_t kMaxProfileParentLength = 32;
inline constexpr const char* kProfilePrefix = "vesmo-chrome-";

// The folder under which the profile is created, given the temp folder.
std::string profileParent(const std::string& tempDir);
// Creates a new empty profile folder (mode 0700) whose name carries the id
// of this process, "vesmo-chrome-<pid>-<random>", and returns its path.
Result<std::string> makeProfileDir();
// The id of the process that owns a profile folder of that name; nullopt
// for a name of another shape.
std::optional<int> profileOwner(std::string_view name);
// Removes the profiles under `parent` left by processes of ours that no
// longer exist (killed or crashed before they could clean up): folders of
// the current user whose owner is gone. The profile holds the portal's
// session cookies, so none may stay behind.
void sweepStaleProfiles(const std::string& parent);
// Takes away what a browser ended by a kill leaves in a kept profile to
// say that it still runs (its Singleton* links, which name a process id
// that may since belong to another process, and a socket in a temporary
// folder that is gone): whoever starts a browser on a kept profile holds
// its lock, so no other browser of ours runs on it.
void releaseKeptProfile(const std::string& dir);
// Turns off, in a kept profile, the browser's own password manager and form
// filling: the profile stays on disk between runs, and the portal's
// password and PIN must never be kept in it.
Status keepPasswordsOut(const std::string& dir);
// Removes a profile folder and everything in it.
Status removeProfileDir(const std::string& dir);

}  // namespace vesmo::browser
