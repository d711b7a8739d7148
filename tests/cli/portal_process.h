// Pieces of the command-line tests that run the built vesmo against the
// stand-alone practice portal: the portal as a child process, and vesmo run
// with its own temporary and home folders.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesmo_run.h"

namespace vesmo::clitest {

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
  pid_t pid = -1;
  int status = -1;
  std::string out;
};

// vesmo pointed at a practice portal, in folders of its own.
class VesmoRun : public PrivateFolders {
 protected:
  // Starts vesmo with `args` against the portal at `origin`.
  pid_t start(const std::string& origin, const std::vector<std::string>& args) {
    auto env = privateEnv();
    env["VESMO_LOGIN_HOST"] = origin;
    env["VESMO_SERVICES_HOST"] = origin;
    return spawnVesmo(args, env, dir_ / "stdout");
  }
  // Waits for the vesmo started as `pid`.
  Outcome finish(pid_t pid) {
    Outcome r;
    r.pid = pid;
    r.status = waitStatus(pid);
    r.out = slurp(dir_ / "stdout");
    return r;
  }
  // Runs vesmo with `args` against the portal at `origin` and waits for it.
  Outcome run(const std::string& origin, const std::vector<std::string>& args) { return finish(start(origin, args)); }
};

}  // namespace vesmo::clitest
