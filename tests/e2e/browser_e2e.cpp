// Starting and ending browsers, and the faults around them: a missing or
// broken Chrome, a browser that dies mid-wait, signals, secrets in traces.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "browser/actions.h"
#include "e2e_support.h"

namespace vesmo::browser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using e2e::readFile;

// The NUL-separated command line of a running process.
std::vector<std::string> cmdlineOf(int pid) {
  // Each argument is stored when its closing NUL is met, so text after the last NUL would be
  // dropped. A process that has become a zombie has an empty command line and gives an empty list.
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::string cur;
  for (char c : raw) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

// Compares whole arguments, so "--headless" does not match "--headless=new".
bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Waits up to `limit` for a process to go away (it may be our zombie child
// briefly: that counts as gone).
bool goneWithin(int pid, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // The state letter follows the program name in parentheses, as in "412 (chrome) Z 400", so ")
    // Z" marks a zombie. An empty read means that the entry in /proc no longer exists.
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A folder of its own for one test, removed with everything in it when the object goes out of
// scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::string t = (fs::temp_directory_path() / "vesmo-e2e-XXXXXX").string();
    // mkdtemp replaces the six X characters inside t and returns a pointer to that same buffer, so
    // the path is copied into the member before t is destroyed.
    path_ = ::mkdtemp(t.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable for the length of a scope, which the browsers started in it
// inherit. The destructor puts back the old value, or unsets the variable if there was none. The
// name is kept as a pointer, so it has to outlive the object; the tests pass literals.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    // Copied before the variable is changed, since setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty means that the variable was not set at all, which differs from being set to an empty
  // string.
  std::optional<std::string> old_;
};

TEST(Launch, TheSwitchesReachTheCommandLine) {
  // A stand-in "Chrome" that writes down its arguments and exits with 3:
  // it shows exactly what a browser would have been started with.
  ScratchDir dir;
  std::string fake = dir.path() + "/fake-chrome";
  std::string argsFile = dir.path() + "/args";
  // The script writes one argument per line, which lets the checks below match a whole switch by
  // its newline. Its ">" truncates the file, so the second round does not see the first round's
  // switches. The temporary stream closes at the end of this statement, so the script is complete
  // before it is started.
  std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << argsFile
                      << "\necho 'fake chrome: no display' >&2\nexit 3\n";
  fs::permissions(fake, fs::perms::owner_all);

  for (bool headless : {true, false}) {
    SCOPED_TRACE(headless);
    LaunchOptions o = e2e::launchOptions();
    o.executable = fake;
    o.flags.set("headless", headless).set("disable-blink-features", "AutomationControlled");
    auto b = Browser::launch(Context::background(), o);
    ASSERT_FALSE(b);
    // The message joins the program's path, its exit status and what it wrote to stderr, all three
    // of which the script above fixes.
    EXPECT_EQ(b.error().message(), "avvio del browser " + fake +
                                       " non riuscito: il processo è terminato (exit status 3): "
                                       "fake chrome: no display");
    std::string args = readFile(argsFile);
    // Compares two booleans, so the round with headless off also demands that the switch is
    // absent.
    EXPECT_EQ(args.find("--headless\n") != std::string::npos, headless) << args;
    EXPECT_NE(args.find("--disable-blink-features=AutomationControlled\n"), std::string::npos);
    EXPECT_NE(args.find("--remote-debugging-pipe\n"), std::string::npos);
    EXPECT_NE(args.find("--no-sandbox\n"), std::string::npos);
    EXPECT_NE(args.find("--user-data-dir=/"), std::string::npos);
  }
}

TEST(Launch, ARealBrowserGetsItsSwitchesAndLeavesNothingBehind) {
  auto b = Browser::launch(Context::background(), e2e::launchOptions());
  ASSERT_TRUE(b) << b.error().message();
  // The pid and the profile path are read while the browser runs, for the checks made after it is
  // closed.
  int pid = (*b)->pid();
  std::string profile = (*b)->profileDir();
  EXPECT_TRUE(fs::is_directory(profile));
  auto args = cmdlineOf(pid);
  EXPECT_TRUE(contains(args, "--headless"));
  EXPECT_TRUE(contains(args, "--no-first-run"));
  EXPECT_TRUE(contains(args, "--user-data-dir=" + profile));
  EXPECT_EQ((*b)->commandLine().front(), (*b)->executable());

  auto t0 = Clock::now();
  (*b)->close();
  EXPECT_LT(e2e::msSince(t0), 5000);
  EXPECT_TRUE(goneWithin(pid, 1s));
  EXPECT_FALSE(fs::exists(profile));
}

TEST(Launch, ADeepTempFolderStillStarts) {
  ScratchDir dir;
  // Adds 122 characters to the scratch path: two slashes and two names of 60.
  std::string deep = dir.path() + "/" + std::string(60, 'a') + "/" + std::string(60, 'b');
  fs::create_directories(deep);
  // Declared after the scratch folder and so destroyed before it: TMPDIR points back to its old
  // place by the time the folder is removed.
  EnvVar tmp("TMPDIR", deep);
  auto b = Browser::launch(Context::background(), e2e::launchOptions());
  ASSERT_TRUE(b) << b.error().message();
  // With so long a TMPDIR the profile is expected directly under /tmp.
  EXPECT_TRUE((*b)->profileDir().starts_with("/tmp/vesmo-chrome-")) << (*b)->profileDir();
  (*b)->close();
}

TEST(Launch, MissingChromeNamesWhatWasTried) {
  {
    // A path set through the variable is final: when it is not executable the launch fails and
    // names it, without going on to search PATH.
    EnvVar chrome("VESMO_CHROME", "/nessuno/chrome");
    auto b = Browser::launch(Context::background(), e2e::launchOptions());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "browser non trovato: VESMO_CHROME=/nessuno/chrome non è un programma eseguibile");
  }
  {
    ScratchDir empty;
    // PATH holds just an empty folder, so none of the names in the message can be found there.
    EnvVar path("PATH", empty.path());
    auto b = Browser::launch(Context::background(), e2e::launchOptions());
    ASSERT_FALSE(b);
    EXPECT_NE(b.error().message().find("google-chrome, google-chrome-stable, chromium, chromium-browser nel PATH"),
              std::string::npos)
        << b.error().message();
  }
}

// Gives each test its own server, and each test starts its own browser, because these tests kill
// or close browsers that others could not go on using. The Tab is local to the test body, so it is
// destroyed before the server.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.mount("/t", e2e::testPagesDir()));
    ASSERT_TRUE(portal_.start());
  }
  std::string page(const std::string& name) { return portal_.origin() + "/t/" + name; }
  fakeportal::Server portal_;
};

TEST_F(Faults, ABrowserThatDiesEndsTheWaitAtOnce) {
  Tab tab(e2e::launchOptions());
  auto [ctx, cancel] = withTimeout(Context::background(), 60s);
  CancelOnExit guard(cancel);
  ASSERT_TRUE(navigate(ctx, tab, page("actions.html")));
  int pid = tab.browser()->pid();

  // Written by the killer thread and read only after join, which orders the two accesses without a
  // lock.
  Clock::time_point killedAt;
  std::thread killer([&] {
    std::this_thread::sleep_for(300ms);
    killedAt = Clock::now();
    ::kill(pid, SIGKILL);
  });
  auto s = waitVisible(ctx, tab, "#never", By::Query);
  auto failedAt = Clock::now();
  // Joined before the first fatal check: ASSERT returns from the test, and destroying a thread
  // that has not been joined terminates the program.
  killer.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "browser chiuso inaspettatamente");
  EXPECT_TRUE(s.error().is(ErrorKind::BrowserClosed));
  // "At once" against the 60 s the wait would otherwise take: a bound far
  // from both, so that a machine busy with other tests does not fail it.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(failedAt - killedAt).count(), 10000);

  // Every later action fails at once too, and nothing is left behind.
  auto t0 = Clock::now();
  auto later = click(ctx, tab, "#count", By::Query);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "browser chiuso inaspettatamente");
  EXPECT_LT(e2e::msSince(t0), 10000);
  std::string profile = tab.browser()->profileDir();
  tab.closeTab();
  tab.closeBrowser();
  EXPECT_FALSE(fs::exists(profile));
}

TEST_F(Faults, EveryPendingActionFailsWhenThePipeCloses) {
  Tab tab(e2e::launchOptions());
  auto [ctx, cancel] = withTimeout(Context::background(), 60s);
  CancelOnExit guard(cancel);
  ASSERT_TRUE(navigate(ctx, tab, page("actions.html")));
  auto browser = tab.browser();

  // Three actions wait at once, as the sign-in watchers do.
  std::vector<Status> results(3);
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] { results[0] = waitVisible(ctx, tab, "#never", By::Query); });
  waiters.emplace_back([&] {
    auto r = poll(ctx, tab, "false", 60s);
    // poll returns a value and not a Status, so just its error is carried over.
    if (!r) results[1] = std::unexpected(r.error());
  });
  waiters.emplace_back([&] { results[2] = waitNotVisible(ctx, tab, "#shown", By::Query); });
  // Gives the three waits time to get under way before the pipe closes.
  std::this_thread::sleep_for(300ms);
  auto t0 = Clock::now();
  // The pipe closes under them: the browser quits on its own.
  browser->conn().close();
  for (auto& w : waiters) w.join();
  EXPECT_LT(e2e::msSince(t0), 10000);  // at once, against their 60 s
  for (auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::BrowserClosed)) << r.error().message();
  }
  int pid = browser->pid();
  tab.closeBrowser();
  EXPECT_TRUE(goneWithin(pid, 2s));
}

// A page that crashes or is closed under a wait ends it with its own
// reason, and every later action on it fails too; the browser goes on.
TEST_F(Faults, APageThatGoesEndsItsWaitAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Browser&, Page&)> end;
    const char* error;
  } cases[] = {
      {"crash", [](Browser&, Page& p) { (void)p.post("Page.crash"); }, kPageCrashedText},
      {"closed",
       [](Browser& b, Page& p) {
         (void)b.conn().post("Target.closeTarget", {{"targetId", p.targetId()}});
       },
       kPageClosedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The wait's script on its way to the page is the cue to end the page.
    auto waitSent = std::make_shared<std::promise<void>>();
    // The script may be traced more than once, and setting a promise twice throws. The promise and
    // the flag are held through shared pointers because a std::function must be copyable, which
    // neither of them is.
    auto once = std::make_shared<std::once_flag>();
    LaunchOptions o = e2e::launchOptions();
    o.trace = [waitSent, once](std::string_view l) {
      // Both strings are required, so that scripts sent for other actions, such as the navigation
      // before, do not give the cue.
      if (l.find("Runtime.evaluate") != l.npos && l.find("#never") != l.npos) {
        std::call_once(*once, [&] { waitSent->set_value(); });
      }
    };
    Tab tab(o);
    auto [ctx, cancel] = withTimeout(Context::background(), 60s);
    CancelOnExit guard(cancel);
    ASSERT_TRUE(navigate(ctx, tab, page("actions.html")));
    auto p = tab.page(ctx);
    ASSERT_TRUE(p);

    // Ends the page only once the wait's script has shown up in the trace, so the order of the two
    // does not hang on a guessed delay.
    std::thread ender([&, sent = waitSent->get_future()]() mutable {
      sent.wait();
      c.end(*tab.browser(), **p);
    });
    auto s = waitVisible(ctx, tab, "#never", By::Query);
    ender.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.error);
    // Both cases share one error kind; only the text tells a crash from a closed page.
    EXPECT_TRUE(s.error().is(ErrorKind::PageClosed));

    auto later = click(ctx, tab, "#count", By::Query);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), c.error);
    // Losing the page must not end the browser's lifetime, and the call that follows shows that
    // its connection still answers.
    EXPECT_FALSE(tab.browser()->lifetime()->done());
    EXPECT_TRUE(tab.browser()->call(ctx, "Browser.getVersion"));
    std::string profile = tab.browser()->profileDir();
    tab.closeTab();
    tab.closeBrowser();
    EXPECT_FALSE(fs::exists(profile));
  }
}

TEST_F(Faults, TheTraceNeverShowsTypedText) {
  LaunchOptions o = e2e::launchOptions();
  auto lines = std::make_shared<std::vector<std::string>>();
  // Guards the lines, since the trace callback may run on a thread other than the test's. The
  // callback holds shared pointers to both, which keeps them alive as long as it exists.
  auto mu = std::make_shared<std::mutex>();
  o.trace = [lines, mu](std::string_view l) {
    std::lock_guard lock(*mu);
    lines->emplace_back(l);
  };
  Tab tab(o);
  auto [ctx, cancel] = withTimeout(Context::background(), 60s);
  CancelOnExit guard(cancel);
  ASSERT_TRUE(navigate(ctx, tab, page("actions.html")));
  const std::string secret = "Pw-7zq!";
  ASSERT_TRUE(setTextInput(ctx, tab, "#name", secret));
  ASSERT_TRUE(setValue(ctx, tab, "#name", secret, By::Query));
  // Read back through the page: the reply's content stays out of the trace.
  auto v = evaluateAs<std::string>(ctx, tab, "document.getElementById('name').value");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, secret);
  tab.closeBrowser();
  // Locked only after the browser is closed, because a line traced while it closes takes the same
  // mutex.
  std::lock_guard lock(*mu);
  // An empty trace would pass the search below without proving anything.
  ASSERT_GT(lines->size(), 10u);
  bool sawKeys = false;
  for (const auto& l : *lines) {
    EXPECT_EQ(l.find(secret), std::string::npos) << l;
    for (char c : secret) {
      // Not even one character per key event.
      if (l.find("Input.dispatchKeyEvent") != std::string::npos) {
        sawKeys = true;
        // Looks for the character as a complete JSON string. A bare "P" would also match ordinary
        // protocol text such as "Page".
        EXPECT_EQ(l.find(std::string("\"") + c + "\""), std::string::npos) << l;
      }
    }
  }
  // Fails the test if no key event was traced at all, in which case the check above would never
  // have run.
  EXPECT_TRUE(sawKeys);
}

// --- the process around the browser --------------------------------------

struct Holder {
  // The helper process, a direct child of the test, which is why waitpid can collect it. The
  // browser is started by the helper, so its end has to be watched through /proc.
  pid_t pid = -1;
  int browserPid = -1;
  std::string profile;
};

// Starts the helper program with its stdout on a pipe and reads one line from it, the browser's
// pid followed by its profile folder. The helper goes on running, and the caller has to end it and
// collect it with waitStatus.
Holder startHolder() {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  Holder h;
  h.pid = ::fork();
  // The child does nothing but redirect its stdout and exec. If exec fails, _exit leaves without
  // running the exit handlers or flushing the buffers copied from the test program.
  if (h.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(HOLDER_BIN, HOLDER_BIN, nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end by now, so a helper that dies early gives end of file here
  // and not a read that blocks for good.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  // Splits at whitespace: "4242 /tmp/p" gives pid 4242 and profile "/tmp/p". If no line came,
  // browserPid does not become positive and the callers' ASSERT_GT stops them.
  std::istringstream in(line);
  in >> h.browserPid >> h.profile;
  return h;
}

// Waits for the child and collects it, so it does not stay a zombie. The status is returned raw,
// to be read with WIFEXITED and WEXITSTATUS.
int waitStatus(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

// SIGKILL cannot be caught, so the helper gets no chance to clean up: the browser has to end
// without its help, and the profile folder stays behind.
TEST(Signals, KilledOutrightTheBrowserGoesToo) {
  Holder h = startHolder();
  ASSERT_GT(h.browserPid, 0);
  ::kill(h.pid, SIGKILL);
  waitStatus(h.pid);
  EXPECT_TRUE(goneWithin(h.browserPid, 3s));
  // The profile of a killed process is swept by the next browser started.
  ASSERT_TRUE(fs::exists(h.profile));
  auto b = Browser::launch(Context::background(), e2e::launchOptions());
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_FALSE(fs::exists(h.profile));
  (*b)->close();
}

TEST(Signals, InterruptedOrTerminatedTheBrowserIsClosed) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Holder h = startHolder();
    ASSERT_GT(h.browserPid, 0);
    ASSERT_TRUE(fs::exists(h.profile));
    ::kill(h.pid, sig);
    int st = waitStatus(h.pid);
    // A normal exit with status 1 shows that the signal was handled; a process ended by the signal
    // itself would fail WIFEXITED. Unlike after SIGKILL, the profile has to be gone without
    // another launch.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_TRUE(goneWithin(h.browserPid, 2s));
    EXPECT_FALSE(fs::exists(h.profile));
  }
}

}  // namespace
}  // namespace vesmo::browser
