#include <gtest/gtest.h>

#include <map>
#include <set>

#include "browser/launch.h"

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
      {"VESMO_CHROME first", System::Linux,
       {{{"VESMO_CHROME", "/opt/c/chrome"}}, {{"chromium", "/usr/bin/chromium"}}, {"/opt/c/chrome"}},
       "/opt/c/chrome"},
      {"VESMO_CHROME as a name on PATH", System::Linux,
       {{{"VESMO_CHROME", "chromium"}}, {{"chromium", "/usr/bin/chromium"}}, {}},
       "/usr/bin/chromium"},
      {"PATH names in order", System::Linux,
       {{}, {{"chromium", "/usr/bin/chromium"}, {"google-chrome-stable", "/usr/bin/gcs"}}, {}},
       "/usr/bin/gcs"},
      {"Linux install path", System::Linux, {{}, {}, {"/opt/google/chrome/chrome"}}, "/opt/google/chrome/chrome"},
      {"Windows Program Files", System::Windows,
       {{{"ProgramFiles", "C:\\Program Files"}, {"LocalAppData", "C:\\Users\\u\\AppData\\Local"}},
        {},
        {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
         "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"}},
       "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
      {"Windows per-user install", System::Windows,
       {{{"ProgramFiles", "C:\\Program Files"}, {"LocalAppData", "C:\\Users\\u\\AppData\\Local"}},
        {},
        {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"}},
       "C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe"},
      {"macOS application", System::MacOS,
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
  EXPECT_EQ(f.args(), (std::vector<std::string>{"--no-sandbox", "--a=2",
                                                "--disable-blink-features=AutomationControlled"}));
  f.set("headless", true);
  EXPECT_EQ(f.args().back(), "--headless");
  // A false switch that was never there is simply not passed.
  f.set("start-maximized", false);
  EXPECT_EQ(f.args().size(), 4u);
  // A false switch set on its own removes the switch when merged.
  Flags off;
  off.set("no-sandbox", false);
  f.merge(off);
  EXPECT_EQ(f.args(), (std::vector<std::string>{"--a=2", "--disable-blink-features=AutomationControlled",
                                                "--headless"}));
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
  EXPECT_EQ(profileParent(std::string(41, 'x')), "/tmp");
  EXPECT_EQ(profileParent(""), "/tmp");
  // With the longest parent kept, Chromium's socket path stays well below
  // the limit of a UNIX socket address (108 bytes with the final NUL).
  std::string socket = std::string(kMaxProfileParentLength, 'x') + "/" + kProfilePrefix + "XXXXXX" +
                       "/.org.chromium.Chromium.XXXXXX/SingletonSocket";
  EXPECT_LT(socket.size(), 107u);
}

}  // namespace
}  // namespace vesmo::browser
