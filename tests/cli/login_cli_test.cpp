// `vesmo login` end to end: the built binary, a real browser and the
// stand-alone practice portal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The practice portal as its own process; it ends when our end of its
// standard input closes, even if this test dies.
class Portal {
 public:
  explicit Portal(std::vector<std::string> extra = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<std::string> args{FAKEPORTAL_BIN, "--port", "0", "--stdin-eof"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') origin_.push_back(c);
    ::close(out[0]);
  }
  ~Portal() {
    ::close(stdin_);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  const std::string& origin() const { return origin_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string origin_;
};

struct Outcome {
  pid_t pid = -1;
  int status = -1;
  std::string out;
};

class LoginCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesmo-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string logText() { return slurp(dir_ / "tmp" / "vesmo.log" / "vesmo.log"); }

  pid_t start(const std::string& origin, const std::vector<std::string>& args) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("DEBUG");
    env["TMPDIR"] = (dir_ / "tmp").string();
    env["HOME"] = (dir_ / "home").string();
    env["VESMO_LOGIN_HOST"] = origin;
    env["VESMO_SERVICES_HOST"] = origin;
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvs{VESMO_BIN};
    argvs.insert(argvs.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvs) argv.push_back(s.data());
    argv.push_back(nullptr);
    fs::path outPath = dir_ / "stdout";
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  Outcome finish(pid_t pid) {
    Outcome r;
    r.pid = pid;
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(dir_ / "stdout");
    return r;
  }

  fs::path dir_;
};

constexpr const char* kUser = "utente.prova";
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
    bool profileSeen = false;
    for (auto& e : fs::directory_iterator(dir_ / "tmp")) {
      if (e.path().filename().string().starts_with("vesmo-chrome-")) profileSeen = true;
    }
    EXPECT_TRUE(profileSeen);
    ::kill(pid, sig);
    auto r = finish(pid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    for (auto& e : fs::directory_iterator(dir_ / "tmp")) {
      EXPECT_FALSE(e.path().filename().string().starts_with("vesmo-chrome-")) << e.path();
    }
  }
}

}  // namespace
