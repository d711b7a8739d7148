// Sign-in with SPID or CIE in a visible window, end to end: the built vesmo
// on a virtual display of the test's own, the practice portal with its
// identity provider on another site, and the person played by the test from
// outside vesmo: the click on "Entra con ...", the answer on the phone
// naming the code, the window closed with its close button.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "cli/vesmo_run.h"
#include "e2e/x11_windows.h"
#include "fakeportal.h"

namespace vesmo::clitest {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Xvfb on the first free display, which it names on a pipe once it takes
// connections; ended by its process id.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(fds[0]);
      if (fds[1] != 3) {
        ::dup2(fds[1], 3);
        ::close(fds[1]);
      }
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  // ":N", or "" when Xvfb did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

constexpr const char* kUser = "utente.prova";

class SignInWindow : public PrivateFolders {
 protected:
  void SetUp() override {
    PrivateFolders::SetUp();
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start: run scripts/install-deps";
    auto s = portal_.scenario();
    s.identity.personClicks = true;
    portal_.setScenario(s);
    ASSERT_TRUE(portal_.start());
  }
  void TearDown() override {
    portal_.stop();
    PrivateFolders::TearDown();
  }

  // vesmo on the display, against the practice portal, with no password or
  // PIN anywhere (no variables, no credential store to ask).
  pid_t start(const std::vector<std::string>& args) {
    // Nothing of an earlier run may be taken for this one's.
    fs::remove_all(dir_ / "tmp" / "vesmo.log");
    fs::remove(dir_ / "stdout");
    fs::remove(dir_ / "stderr");
    auto env = privateEnv();
    env.erase("VESMO_PASSWORD");
    env.erase("VESMO_PIN");
    env.erase("WAYLAND_DISPLAY");
    env["DISPLAY"] = display_.name();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_ / "nessun-bus").string();
    env["VESMO_LOGIN_HOST"] = portal_.origin();
    env["VESMO_SERVICES_HOST"] = portal_.origin();
    return spawnVesmo(args, env, dir_ / "stdout", dir_ / "stderr");
  }

  std::string err() const { return slurp(dir_ / "stderr"); }

  // Waits until vesmo has told the person what to do; false when it ended
  // first.
  bool waitForInstructions(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (has(err(), "nella finestra del browser")) return true;
      siginfo_t info{};
      if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Whether the display shows a window with a close button, within a
  // minute (the browser maps its window in its own time).
  bool windowShown() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (e2e::shownWindows(display_.name()) >= 1) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The person clicks "Entra con ..." in the pane vesmo chose.
  bool personClicks() {
    httplib::Client c(portal_.origin());
    auto r = c.Post("/idp-prova/persona/scegli");
    return r && r->status == 200;
  }

  // The request the phone shows, once there is one.
  std::optional<nlohmann::json> phoneRequest() {
    httplib::Client c(portal_.origin());
    c.set_read_timeout(60s);
    for (int i = 0; i < 6; i++) {
      auto r = c.Get("/idp-prova/app/richieste?attendi=1");
      if (!r || r->status != 200) return std::nullopt;
      auto list = nlohmann::json::parse(r->body, nullptr, false);
      if (list.is_array() && !list.empty()) return list.front();
    }
    return std::nullopt;
  }

  // The person's answer on the phone: "approva" or "nega", naming a code.
  int phoneAnswers(const std::string& answer, const std::string& code) {
    httplib::Client c(portal_.origin());
    auto r = c.Post("/idp-prova/app/" + answer + "?codice=" + code);
    return r ? r->status : -1;
  }

  bool profilesLeft() {
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) {
      if (e.path().filename().string().starts_with("vesmo-chrome-")) return true;
    }
    return false;
  }

  struct Outcome {
    int status = -1;
    std::string out;
  };
  Outcome finish(pid_t pid) {
    Outcome r;
    r.status = waitStatus(pid);
    r.out = slurp(dir_ / "stdout");
    return r;
  }

  VirtualDisplay display_;
  fakeportal::Server portal_;
};

// The person signs in in the window; vesmo goes on in the same browser
// with the working user, and ends as with credentials.
TEST_F(SignInWindow, ThePersonApprovesOnThePhoneAndTheRunGoesOn) {
  struct Case {
    const char* method;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"spid", {"login", "--accesso", "spid", "-u", kUser}, "login OK: utente.prova\n"},
      {"cie", {"utenza", "--tipoutenza", "meStesso", "--accesso", "cie"}, "utenza OK: meStesso\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string name = std::string(c.method) == "cie" ? "CIE" : "SPID";
    const size_t confirmed = portal_.confirmations().size();
    pid_t pid = start(c.args);
    ASSERT_TRUE(waitForInstructions(pid)) << err() << slurp(logFile());
    // A window a person can see and close, not a headless browser.
    EXPECT_TRUE(windowShown());
    ASSERT_TRUE(personClicks());
    auto request = phoneRequest();
    ASSERT_TRUE(request) << logText();
    EXPECT_EQ((*request)["metodo"], c.method);
    const std::string code = (*request)["codice"];
    // A code the page does not show is no answer to it.
    EXPECT_EQ(phoneAnswers("approva", code == "000000" ? "000001" : "000000"), 404);
    EXPECT_EQ(phoneAnswers("approva", code), 200);
    auto r = finish(pid);
    const std::string log = logText();
    EXPECT_EQ(r.status, 0) << log;
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(has(err(), "Accesso con " + name + ": nella finestra del browser che si è aperta")) << err();
    EXPECT_TRUE(has(err(), "entro 3 minuti")) << err();
    EXPECT_TRUE(has(log, "login con " + name + " per: ")) << log;
    EXPECT_TRUE(has(log, "URL dopo login: " + portal_.origin() + "/PortaleWeb/home")) << log;
    EXPECT_TRUE(has(log, "login effetuato.")) << log;
    EXPECT_FALSE(has(log, "credenziali non trovate")) << log;
    if (std::string(c.method) == "cie") {
      ASSERT_EQ(portal_.confirmations().size(), confirmed + 1);
      EXPECT_EQ(portal_.confirmations().back().kind, "meStesso");
    }
    EXPECT_FALSE(profilesLeft());
  }
}

// Denied on the phone, the time up, the window closed: exit status 1 and
// nothing on standard output, the reason in the log, the browser gone.
TEST_F(SignInWindow, WithoutTheSignInTheRunEndsWithOne) {
  enum class Person { Denies, DoesNothing, ClosesTheWindow };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Person person;
    std::string logLine;
  } cases[] = {
      {"denied on the phone",
       {"login", "--accesso", "spid", "-u", kUser},
       Person::Denies,
       "accesso con SPID non riuscito: il portale risponde \\\"Autenticazione fallita\\\""},
      {"the time up",
       {"login", "--accesso", "cie", "--attesa-accesso", "3"},
       Person::DoesNothing,
       "accesso con CIE non completato entro 3s"},
      {"the window closed",
       {"utenza", "--tipoutenza", "meStesso", "--accesso", "spid", "--attesa-accesso", "600"},
       Person::ClosesTheWindow,
       "finestra dell'accesso con SPID chiusa prima che l'accesso fosse completato"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = start(c.args);
    ASSERT_TRUE(waitForInstructions(pid)) << err() << slurp(logFile());
    if (c.person != Person::DoesNothing) {
      ASSERT_TRUE(personClicks());
      // The provider's page is up and waits for the phone.
      auto request = phoneRequest();
      ASSERT_TRUE(request) << logText();
      if (c.person == Person::Denies) {
        EXPECT_EQ(phoneAnswers("nega", (*request)["codice"]), 200);
      } else {
        EXPECT_GE(e2e::closeWindows(display_.name()), 1);
      }
    }
    auto r = finish(pid);
    const std::string log = logText();
    EXPECT_EQ(r.status, 1) << log;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(log, c.logLine)) << log;
    EXPECT_FALSE(has(log, "login effetuato.")) << log;
    EXPECT_FALSE(profilesLeft());
  }
}

}  // namespace
}  // namespace vesmo::clitest
