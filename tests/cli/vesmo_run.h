// Pieces shared by the command-line tests: the built vesmo run as a child
// process with a temporary and home folder of its own.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/shell.h"

extern char** environ;

namespace vesmo::clitest {

namespace fs = std::filesystem;
using testing::runCommand;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A folder of its own for each test: TMPDIR (and so the log file) and HOME.
class PrivateFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesmo-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path logFile() const { return dir_ / "tmp" / "vesmo.log" / "vesmo.log"; }
  std::string logText() const { return slurp(logFile()); }

  // This process's environment without DEBUG, with the private TMPDIR and HOME.
  std::map<std::string, std::string> privateEnv() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("DEBUG");
    env["TMPDIR"] = (dir_ / "tmp").string();
    env["HOME"] = (dir_ / "home").string();
    return env;
  }

  // Starts vesmo with `args` and `env`, its standard output going to
  // `outPath` and, when given, its standard error to `errPath` and its
  // standard input coming from `inPath`.
  static pid_t spawnVesmo(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                          const fs::path& outPath, const std::optional<fs::path>& errPath = std::nullopt,
                          const std::optional<fs::path>& inPath = std::nullopt) {
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings{VESMO_BIN};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0) ::_exit(127);
      ::dup2(o, 1);
      if (errPath) {
        int e = ::open(errPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0) ::_exit(127);
        ::dup2(e, 2);
      }
      if (inPath) {
        int i = ::open(inPath->c_str(), O_RDONLY);
        if (i < 0) ::_exit(127);
        ::dup2(i, 0);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Waits for `pid` and returns its exit status (128 + signal when killed),
  // or -1 when it could not be waited for.
  static int waitStatus(pid_t pid) {
    int ws = 0;
    if (pid < 0 || ::waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

  fs::path dir_;
};

}  // namespace vesmo::clitest
