// Pieces of the command-line tests that run the built vesmo against the
// stand-alone practice portal: the portal as a child process, and vesmo run
// with its own temporary and home folders.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace vesmo::clitest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The practice portal as its own process; it ends when our end of its
// standard input closes, even if the test dies.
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
  int status = -1;
  std::string out;
};

// A folder of its own for each test: TMPDIR (and so the log file) and HOME.
class VesmoRun : public ::testing::Test {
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

  // Runs vesmo with `args` against the portal at `origin` and waits for it.
  Outcome run(const std::string& origin, const std::vector<std::string>& args) {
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
    Outcome r;
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(outPath);
    return r;
  }

  fs::path dir_;
};

}  // namespace vesmo::clitest
