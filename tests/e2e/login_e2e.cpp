// Sign-in against the practice portal with a real browser, as the `login`
// command does it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "logger/logger.h"
#include "portal/login.h"
#include "portal/session.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using e2e::has;
using e2e::lineWith;
using e2e::MemorySink;

// Each test gets its own portal, log sink and Vesmo record. Members are destroyed in reverse
// order, so v_ goes before the sink it logs to and the portal its browser talks to.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::setGlobalLevel(logger::Level::Debug);
    // The portal has to be running before its origin is read, since the two host variables below
    // send the sign-in there.
    ASSERT_TRUE(portal_.start());
    ::setenv("VESMO_LOGIN_HOST", portal_.origin().c_str(), 1);
    ::setenv("VESMO_SERVICES_HOST", portal_.origin().c_str(), 1);
    v_.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    v_.Config.Headless = true;
    auto s = portal_.scenario();
    v_.Credentials = {s.username, s.password, s.pin};
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and then no browser was started, so cancel is tested
    // before it is called.
    if (v_.cancel) v_.cancel();
    // Whatever happened, neither secret reached the log.
    std::string log = sink_->text();
    // This looks for the portal's own password; a test that types a different one has to check for
    // that one itself.
    EXPECT_FALSE(has(log, portal_.scenario().password)) << log;
    EXPECT_FALSE(has(log, portal_.scenario().pin)) << log;
  }
  std::string log() { return sink_->text(); }

  fakeportal::Server portal_;
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
  Vesmo v_;
};

TEST_F(Login, SignsInAndKeepsTheSessionCookie) {
  v_.newBrowserWithTimeout(kCheckLoginTimeout);
  auto r = v_.login();
  ASSERT_TRUE(r) << r.error().message();
  // The outer result says whether an outcome was reached, the inner bool which one: true for
  // signed in, false for refused.
  EXPECT_TRUE(*r);
  std::string text = log();
  EXPECT_TRUE(has(text, "login per: utente.prova")) << text;
  EXPECT_TRUE(has(text, "URL dopo login: " + portal_.origin() + "/PortaleWeb/home")) << text;
  EXPECT_TRUE(has(lineWith(text, "] login effetuato. [login]"), "[INFO]")) << text;

  // The portal's session lives in the browser's cookies.
  auto browser = v_.tab->browser();
  ASSERT_TRUE(browser);
  auto cookies = browser->call(v_.ctx, "Storage.getCookies");
  ASSERT_TRUE(cookies) << cookies.error().message();
  EXPECT_TRUE(has(cookies->dump(), "SESSIONE_PORTALE"));

  // The program's switches reached the real browser.
  std::ifstream in("/proc/" + std::to_string(browser->pid()) + "/cmdline");
  // The kernel separates the arguments in cmdline with NUL bytes, so the file is read whole rather
  // than by line.
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* want : {"--headless", "--disable-gpu", "--no-sandbox", "--disable-dev-shm-usage",
                           "--disable-blink-features=AutomationControlled", "--start-maximized"}) {
    // The trailing NUL makes the switch match to its end: "--headless=new" would not pass for
    // "--headless".
    EXPECT_TRUE(has(cmdline, std::string(want) + '\0')) << want;
  }

  // Profile path and pid are read while the browser still runs, because the checks after cancel
  // need both.
  std::string profile = browser->profileDir();
  int pid = browser->pid();
  v_.cancel();
  EXPECT_FALSE(fs::exists(profile));
  // Reaped by the time cancel returns.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_F(Login, WrongCredentialsAreNotAnError) {
  // Only the program's copy changes; the portal still expects the scenario's password and so
  // refuses this one.
  v_.Credentials.Password = "sbagliata-123";
  v_.newBrowserWithTimeout(kCheckLoginTimeout);
  auto r = v_.login();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(*r);
  std::string text = log();
  EXPECT_TRUE(has(lineWith(text, "] login fallito. error=\"Credenziali errate.\" [login]"), "[ERROR]")) << text;
  EXPECT_TRUE(has(text, "URL dopo login: ")) << text;
  EXPECT_FALSE(has(text, "sbagliata-123"));
  // CheckLogin starts a browser of its own, so the first one is closed before it.
  v_.cancel();

  auto c = v_.CheckLogin();
  ASSERT_FALSE(c);
  // The refusal that login() returned as false comes out of CheckLogin as an error. With the
  // attempt above, the portal has then counted two.
  EXPECT_EQ(c.error().message(), "Credenziali errate.");
  EXPECT_EQ(portal_.loginAttempts(), 2);
}

TEST_F(Login, APageWithNeitherOutcomeEndsAtTheOutcomeLimit) {
  auto s = portal_.scenario();
  s.undecidedLogin = true;
  portal_.setScenario(s);
  v_.newBrowserWithTimeout(kCheckLoginTimeout);
  auto t0 = Clock::now();
  auto r = v_.login(1500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "esito del login non determinato entro 1.5s (pagina non riconosciuta)");
  // The time covers the whole of login(), not just the 1.5s wait for an outcome, hence the wide
  // bound.
  EXPECT_LT(e2e::msSince(t0), 30000);
  std::string text = log();
  EXPECT_TRUE(has(lineWith(text,
                           "] Errore durante autenticazione error=\"esito del login non determinato entro 1.5s "
                           "(pagina non riconosciuta)\" [login]"),
                  "[ERROR]"))
      << text;
  // The location is not read after a failed wait.
  EXPECT_FALSE(has(text, "URL dopo login")) << text;
}

// Waits (polling a counter of the portal, from the test) until the form has
// been sent: from then on login is in its final wait.
void untilSubmitted(const fakeportal::Server& portal) {
  while (portal.loginAttempts() == 0) std::this_thread::sleep_for(10ms);
}

TEST_F(Login, TheOperationLimitEndsTheWait) {
  auto s = portal_.scenario();
  s.undecidedLogin = true;
  portal_.setScenario(s);
  v_.newBrowserWithTimeout(0s);
  // The browser is up before the short limit starts to run.
  ASSERT_TRUE(v_.tab->page(v_.ctx));
  // login() runs on v_.ctx, so the 4s limit is put there. v_.cancel is left as it was and still
  // ends the browser in TearDown.
  auto [limited, release] = withTimeout(v_.ctx, 4s);
  v_.ctx = limited;
  auto t0 = Clock::now();
  auto r = v_.login();
  release();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  // One attempt counted means the form had been sent, so the limit expired in the final wait and
  // not while the form was being filled.
  EXPECT_EQ(portal_.loginAttempts(), 1);
  EXPECT_LT(e2e::msSince(t0), 20000);
  EXPECT_TRUE(has(lineWith(log(), "] Errore durante autenticazione error=\"context deadline exceeded\""), "[ERROR]"))
      << log();
}

TEST_F(Login, ABrowserKilledDuringTheWaitEndsItAtOnce) {
  auto s = portal_.scenario();
  s.undecidedLogin = true;
  portal_.setScenario(s);
  v_.newBrowserWithTimeout(kCheckLoginTimeout);
  ASSERT_TRUE(v_.tab->page(v_.ctx));
  // Read before the thread starts, so the killer never touches the tab that login() is using.
  int pid = v_.tab->browser()->pid();
  Clock::time_point killedAt;
  std::thread killer([&] {
    untilSubmitted(portal_);
    // The portal counts the attempt before the browser has its answer; the pause lets login() get
    // into its wait.
    std::this_thread::sleep_for(200ms);
    killedAt = Clock::now();
    ::kill(pid, SIGKILL);
  });
  auto r = v_.login();
  // Taken before the join, so that waiting for the thread is not counted. killedAt is read only
  // after the join, when its writer has finished.
  auto endedAt = Clock::now();
  killer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser chiuso inaspettatamente");
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - killedAt).count(), 1000);
}

TEST_F(Login, TheHeadlessSwitchReachesTheCommandLine) {
  EXPECT_TRUE(has(fmt::format("{}", fmt::join(launchFlags(true).args(), " ")), "--headless"));
  // Without headless the program asks for a window; a stand-in Chrome shows
  // what it would have been started with.
  std::string dir = (fs::temp_directory_path() / "vesmo-e2e-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string fake = dir + "/chrome", args = dir + "/args";
  std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << args << "\nexit 1\n";
  fs::permissions(fake, fs::perms::owner_all);
  ::setenv("VESMO_CHROME", fake.c_str(), 1);
  // SPID and CIE are signed in by the person, in a window whatever the
  // switch says (a display named, where the window would show).
  const char* display = std::getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards display only
  // tells whether the variable was set.
  const std::string keptDisplay = display ? display : "";
  ::setenv("DISPLAY", ":99", 1);
  struct Case {
    bool headless;
    ModoAccesso modo;
    bool windowless;
  } cases[] = {
      {false, ModoAccesso::Credenziali, false},
      {true, ModoAccesso::Credenziali, true},
      {true, ModoAccesso::Spid, false},
      {true, ModoAccesso::Cie, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(modoAccessoName(c.modo)) + (c.headless ? " headless" : ""));
    const bool headless = c.windowless;
    v_.Config.Headless = c.headless;
    v_.Accesso.Modo = c.modo;
    // Without this, a case that never started the browser could pass on the arguments of the case
    // before.
    fs::remove(args);
    auto st = v_.CheckLogin();
    ASSERT_FALSE(st);
    EXPECT_TRUE(has(st.error().message(), "avvio del browser " + fake + " non riuscito")) << st.error().message();
    std::ifstream in(args);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(has(ss.str(), "--headless\n"), headless) << ss.str();
    EXPECT_TRUE(has(ss.str(), "--start-maximized\n"));
    EXPECT_TRUE(has(ss.str(), "--disable-blink-features=AutomationControlled\n"));
  }
  ::unsetenv("VESMO_CHROME");
  if (display) {
    ::setenv("DISPLAY", keptDisplay.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vesmo
