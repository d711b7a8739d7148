#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "browser/launch.h"
#include "common/scratch.h"
#include "platform/process.h"

namespace vesmo::browser {
namespace {

using System = ChromeSearch::System;

struct FakeHost {
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> path;  // name -> full path
  std::set<std::string> files;
  ChromeSearch search(System s) const {
    return ChromeSearch{
        s,
        [this](const char* n) -> std::optional<std::string> {
          auto it = env.find(n);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::string& n) {
          auto it = path.find(n);
          return it == path.end() ? std::string() : it->second;
        },
        [this](const std::string& p) { return files.count(p) > 0; },
    };
  }
};

TEST(FindChrome, OrderOfTheSearch) {
  struct Case {
    const char* name;
    System system;
    FakeHost host;
    std::string want;  // "" = not found
  };
  const Case cases[] = {
      {"VESMO_CHROME first",
       System::Linux,
       {{{"VESMO_CHROME", "/opt/c/chrome"}}, {{"chromium", "/usr/bin/chromium"}}, {"/opt/c/chrome"}},
       "/opt/c/chrome"},
      {"VESMO_CHROME as a name on PATH",
       System::Linux,
       {{{"VESMO_CHROME", "chromium"}}, {{"chromium", "/usr/bin/chromium"}}, {}},
       "/usr/bin/chromium"},
      {"PATH names in order",
       System::Linux,
       {{}, {{"chromium", "/usr/bin/chromium"}, {"google-chrome-stable", "/usr/bin/gcs"}}, {}},
       "/usr/bin/gcs"},
      {"Linux install path", System::Linux, {{}, {}, {"/opt/google/chrome/chrome"}}, "/opt/google/chrome/chrome"},
      {"Windows Program Files",
       System::Windows,
       {{{"ProgramFiles", "C:\\Program Files"}, {"LocalAppData", "C:\\Users\\u\\AppData\\Local"}},
        {},
        {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
         "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"}},
       "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
      {"Windows per-user install",
       System::Windows,
       {{{"ProgramFiles", "C:\\Program Files"}, {"LocalAppData", "C:\\Users\\u\\AppData\\Local"}},
        {},
        {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"}},
       "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"},
      {"macOS application",
       System::MacOS,
       {{}, {}, {"/Applications/Chromium.app/Contents/MacOS/Chromium"}},
       "/Applications/Chromium.app/Contents/MacOS/Chromium"},
      {"nothing anywhere", System::Linux, {{}, {}, {}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = findChrome(c.host.search(c.system));
    if (c.want.empty()) {
      ASSERT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(FindChrome, ErrorsSayWhatWasTried) {
  FakeHost none;
  none.env["ProgramFiles"] = "C:\\Program Files";
  auto r = findChrome(none.search(System::Windows));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "browser non trovato: installare Chrome o Chromium, o indicarne il percorso in VESMO_CHROME (provati "
            "VESMO_CHROME, google-chrome, google-chrome-stable, chromium, chromium-browser nel PATH, "
            "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe, "
            "C:\\Program Files\\Chromium\\Application\\chrome.exe)");

  // A VESMO_CHROME that is set but wrong is not silently replaced.
  FakeHost wrong;
  wrong.env["VESMO_CHROME"] = "/x/chrome";
  wrong.path["chromium"] = "/usr/bin/chromium";
  auto w = findChrome(wrong.search(System::Linux));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "browser non trovato: VESMO_CHROME=/x/chrome non è un programma eseguibile");
}

TEST(Flags, LaterSwitchesReplaceEarlierOnesAndFalseRemoves) {
  Flags f = {{"headless", true}, {"a", "1"}, {"no-sandbox", true}};
  f.merge(Flags{{"headless", false}, {"a", "2"}, {"disable-blink-features", "AutomationControlled"}});
  EXPECT_EQ(f.args(),
            (std::vector<std::string>{"--no-sandbox", "--a=2", "--disable-blink-features=AutomationControlled"}));
  f.set("headless", true);
  EXPECT_EQ(f.args().back(), "--headless");
  // A false switch that was never there is simply not passed.
  f.set("start-maximized", false);
  EXPECT_EQ(f.args().size(), 4u);
  // A false switch set on its own removes the switch when merged.
  Flags off;
  off.set("no-sandbox", false);
  f.merge(off);
  EXPECT_EQ(f.args(),
            (std::vector<std::string>{"--a=2", "--disable-blink-features=AutomationControlled", "--headless"}));
}

TEST(Flags, DefaultsAreQuietAndHeadless) {
  auto args = defaultFlags().args();
  for (const char* want : {"--headless", "--no-first-run", "--no-default-browser-check",
                           "--disable-background-networking", "--disable-sync", "--disable-component-update"}) {
    EXPECT_NE(std::find(args.begin(), args.end(), want), args.end()) << want;
  }
}

TEST(Profile, ShortTempFoldersAreKeptLongOnesAvoided) {
  EXPECT_EQ(profileParent("/tmp"), "/tmp");
  EXPECT_EQ(profileParent("/var/tmp/user"), "/var/tmp/user");
  EXPECT_EQ(profileParent(std::string(kMaxProfileParentLength + 1, 'x')), "/tmp");
  EXPECT_EQ(profileParent(""), "/tmp");
  // With the longest parent kept and the largest process id Linux gives,
  // Chromium's socket path stays below the limit of a UNIX socket address
  // (108 bytes with the final NUL).
  std::string socket = std::string(kMaxProfileParentLength, 'x') + "/" + kProfilePrefix + "4194304-XXXXXX" +
                       "/.org.chromium.Chromium.XXXXXX/SingletonSocket";
  EXPECT_LT(socket.size(), 107u);
}

TEST(Profile, OwnerFromTheName) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"vesmo-chrome-4242-aB3xYz", 4242},          {"vesmo-chrome-1-x", 1},
      {"vesmo-chrome-aB3xYz", std::nullopt},  // earlier versions' names
      {"vesmo-chrome-4242", std::nullopt},         {"vesmo-chrome--x", std::nullopt},
      {"vesmo-chrome-0-x", std::nullopt},          {"vesmo-chrome-12a-x", std::nullopt},
      {"vesmo-chrome-1234567890-x", std::nullopt}, {"other-4242-x", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(profileOwner(name), want) << name;
}

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
int endedPid() {
  pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  int status = 0;
  ::waitpid(p, &status, 0);
  return static_cast<int>(p);
}

// A folder of its own under /tmp, short enough to serve as TMPDIR.
struct ScratchParent {
  fs::path path;
  ScratchParent() {
    std::string tmpl = "/tmp/vesmo-sweep-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~ScratchParent() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A profile as the browser leaves it: a folder with the session's cookies.
void makeProfile(const fs::path& dir) {
  fs::create_directories(dir / "Default");
  std::ofstream(dir / "Default" / "Cookies") << "sessione";
}

TEST(Profile, SweepRemovesOnlyProfilesOfEndedProcessesOfThisUser) {
  ScratchParent parent;
  ASSERT_FALSE(parent.path.empty());
  const int ended = endedPid();
  ASSERT_FALSE(os::processAlive(ended));
  const int running = static_cast<int>(::getppid());
  const auto named = [](int pid, const char* rest) { return "vesmo-chrome-" + std::to_string(pid) + "-" + rest; };
  const fs::path elsewhere = parent.path.parent_path() / (parent.path.filename().string() + "-target");
  makeProfile(elsewhere);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool kept;
  };
  const auto withOwnerFile = [](int pid) {
    return [pid](const fs::path& d) {
      makeProfile(d);
      std::ofstream(d / ".vesmo-owner") << pid << "\n";
    };
  };
  std::vector<Case> cases = {
      {named(ended, "aB3xYz"), makeProfile, false},
      {named(running, "aB3xYz"), makeProfile, true},
      {named(os::currentPid(), "aB3xYz"), makeProfile, true},
      {"vesmo-chrome-Old111", withOwnerFile(ended), false},
      {"vesmo-chrome-Old222", withOwnerFile(running), true},
      {"vesmo-chrome-Old333", makeProfile, true},  // being made by an earlier version
      {"other-" + std::to_string(ended) + "-x", makeProfile, true},
      {named(ended, "link"), [&](const fs::path& d) { fs::create_directory_symlink(elsewhere, d); }, true},
  };
  // Another user's profile: only root can make one here.
  if (::geteuid() == 0) {
    cases.push_back({named(ended, "nobody"),
                     [](const fs::path& d) {
                       makeProfile(d);
                       ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
                     },
                     true});
  }
  for (const auto& c : cases) c.make(parent.path / c.name);

  sweepStaleProfiles(parent.path.string());

  for (const auto& c : cases) {
    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(parent.path / c.name, ec).type() != fs::file_type::not_found, c.kept) << c.name;
  }
  EXPECT_TRUE(fs::exists(elsewhere / "Default" / "Cookies"));
  fs::remove_all(elsewhere);
}

TEST(Profile, ANewProfileCarriesItsOwnerAndSweepsStaleOnes) {
  ScratchParent parent;
  ASSERT_FALSE(parent.path.empty());
  const fs::path stale = parent.path / ("vesmo-chrome-" + std::to_string(endedPid()) + "-aB3xYz");
  makeProfile(stale);
  Result<std::string> made = failf("not made");
  {
    testing::ScopedEnv tmp("TMPDIR", parent.path.string());
    made = makeProfileDir();
  }
  ASSERT_TRUE(made) << made.error().message();
  const fs::path dir = *made;
  EXPECT_EQ(dir.parent_path(), parent.path);
  EXPECT_EQ(profileOwner(dir.filename().string()), os::currentPid());
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(removeProfileDir(dir.string()));
}

TEST(Profile, AKeptProfileKeepsItsPreferencesWithThePasswordManagerOff) {
  ScratchParent parent;
  ASSERT_FALSE(parent.path.empty());
  const fs::path prefsFile = parent.path / "Default" / "Preferences";
  auto read = [&] {
    std::ifstream in(prefsFile);
    return nlohmann::json::parse(in, nullptr, false);
  };
  // A new profile, one the browser wrote (its other settings stay), one it
  // left half written.
  ASSERT_TRUE(keepPasswordsOut(parent.path.string()));
  EXPECT_EQ(read()["credentials_enable_service"], false);
  std::ofstream(prefsFile) << R"({"profile":{"name":"Persona 1","password_manager_enabled":true},"x":[1]})";
  ASSERT_TRUE(keepPasswordsOut(parent.path.string()));
  auto prefs = read();
  EXPECT_EQ(prefs["profile"]["name"], "Persona 1");
  EXPECT_EQ(prefs["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(prefs["autofill"]["profile_enabled"], false);
  EXPECT_EQ(prefs["x"], nlohmann::json::parse("[1]"));
  std::ofstream(prefsFile) << R"({"profile":{"na)";
  ASSERT_TRUE(keepPasswordsOut(parent.path.string()));
  EXPECT_EQ(read()["credentials_enable_service"], false);
}

}  // namespace
}  // namespace vesmo::browser
