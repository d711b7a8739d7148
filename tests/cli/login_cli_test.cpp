// `vesmo login` end to end: the built binary, a real browser and the
// stand-alone practice portal.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "portal_process.h"

namespace vesmo::clitest {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using LoginCli = VesmoRun;

constexpr const char* kUser = "utente.prova";
// Also the text looked for in the log after the run, so it has to be something vesmo would not
// write there for another reason.
constexpr const char* kPassword = "segreto-di-prova";
constexpr const char* kPin = "1234567890";

TEST_F(LoginCli, SignsInAndPrintsTheLine) {
  Portal portal;
  ASSERT_FALSE(portal.origin().empty());
  auto r = finish(start(portal.origin(), {"login", "-u", kUser, "-p", kPassword, "--pin", kPin}));
  EXPECT_EQ(r.status, 0) << logText();
  EXPECT_EQ(r.out, "login OK: utente.prova\n");
  std::string log = logText();
  EXPECT_TRUE(has(log, "login effetuato.")) << log;
  EXPECT_TRUE(has(log, "URL dopo login: " + portal.origin() + "/PortaleWeb/home")) << log;
  EXPECT_FALSE(has(log, kPassword));
  EXPECT_FALSE(has(log, kPin));
}

// The refused password is looked for in the log as well: the reason for the failure belongs there,
// the password and PIN that were sent do not.
TEST_F(LoginCli, WrongCredentialsExitOneWithTheReasonInTheLog) {
  Portal portal;
  auto r = finish(start(portal.origin(), {"login", "-u", kUser, "-p", "Sbagliata!9", "--pin", kPin}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string log = logText();
  EXPECT_TRUE(has(log, "login fallito. error=\"Credenziali errate.\"")) << log;
  EXPECT_FALSE(has(log, "Sbagliata!9"));
  EXPECT_FALSE(has(log, kPin));
}

TEST_F(LoginCli, TerminatedItClosesTheBrowserAndExitsOne) {
  Portal portal({"--undecided-login"});
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    pid_t pid = start(portal.origin(), {"login", "-u", kUser, "-p", kPassword, "--pin", kPin});
    // Waits until the sign-in form has been sent: the browser is up.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!has(logText(), "login per:") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(2s);
    // The signal has to find a browser profile in place; otherwise the search after the exit would
    // also pass for a run that never made one.
    bool profileSeen = false;
    for (auto& e : fs::directory_iterator(dir_ / "tmp")) {
      if (e.path().filename().string().starts_with("vesmo-chrome-")) profileSeen = true;
    }
    EXPECT_TRUE(profileSeen);
    ::kill(pid, sig);
    auto r = finish(pid);
    // A process ended by the signal itself would give 128 plus its number, 143 for SIGTERM and 130
    // for SIGINT, so 1 means that vesmo handled it and exited by itself.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Searched only after finish() has waited for the process, since the profile may still exist
    // while vesmo shuts down. The next signal uses the same folder, where a leftover would satisfy
    // profileSeen.
    for (auto& e : fs::directory_iterator(dir_ / "tmp")) {
      EXPECT_FALSE(e.path().filename().string().starts_with("vesmo-chrome-")) << e.path();
    }
  }
}

}  // namespace
}  // namespace vesmo::clitest
