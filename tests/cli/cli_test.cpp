// Black-box tests of the built vesmo binary: exit status, standard output
// and error, and the log file it leaves in its temporary folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "build_info.h"
#include "platform/os.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

class VesmoCli : public ::testing::Test {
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

  // Runs the binary with a private TMPDIR and HOME, portal hosts on a
  // loopback port where nothing listens, and `extraEnv` on top.
  Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("DEBUG");
    env.erase("VESMO_RELEASE_HOST");
    env.erase("VESMO_RELEASE_TOKEN");
    env["TMPDIR"] = (dir_ / "tmp").string();
    env["HOME"] = (dir_ / "home").string();
    env["VESMO_LOGIN_HOST"] = "http://127.0.0.1:9";
    env["VESMO_SERVICES_HOST"] = "http://127.0.0.1:9";
    for (const auto& [k, v] : extraEnv) env[k] = v;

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

    const fs::path outPath = dir_ / "stdout", errPath = dir_ / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0) ::_exit(127);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    Result r;
    int ws = 0;
    if (pid < 0 || ::waitpid(pid, &ws, 0) != pid) {
      ADD_FAILURE() << "could not run " << VESMO_BIN;
      return r;
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
  }

  fs::path dir_;
};

TEST_F(VesmoCli, VersionPrintsItsLineAndLogsNothing) {
  auto r = run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fmt::format("vesmo {} compiled with {} on {}/{}\n", vesmo::build::kVersion, vesmo::build::kCompiler,
                               vesmo::os::osName(), vesmo::os::archName()));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(logFile()) && fs::file_size(logFile()) > 0);
}

TEST_F(VesmoCli, AloneShowsTheHelp) {
  auto r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("vesmo\n\nUsage:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Available Commands:"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(VesmoCli, BadFlagOnTheRootShowsUsageOnStderr) {
  auto r = run({"--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
}

TEST_F(VesmoCli, BadFlagOnASubcommandShowsNoUsage) {
  auto r = run({"login", "--bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(VesmoCli, HelpOfACommandSkipsThePreRun) {
  auto r = run({"login", "-h", "--debug"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage:\n  vesmo login [flags]"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(logFile()));
}

TEST_F(VesmoCli, LogWithoutALogFileFails) {
  for (const char* mode : {"", "--pretty"}) {
    std::vector<std::string> args{"log"};
    if (*mode) args.push_back(mode);
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.out, "") << mode;
  }
}

TEST_F(VesmoCli, LogPrintsTheFileAsWritten) {
  const std::string content =
      "2026-01-02 03:04:05 [INFO] vesmo 1.2.4\r\n\n   \nriga con \xc3\xa8 e \t tab\n"
      "2026-01-02 03:04:06 [ERROR] login fallito. error=\"Credenziali errate.\" [login] \nsenza a capo";
  fs::create_directories(logFile().parent_path());
  std::ofstream(logFile(), std::ios::binary) << content;
  auto r = run({"log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, content);
  EXPECT_EQ(slurp(logFile()), content);  // viewing writes nothing into it
}

TEST_F(VesmoCli, DebugLogsTheCommandLineWithoutSecrets) {
  auto r = run({"login", "--debug", "-u", "U", "-p", "SECRET", "--pin=1234"});
  EXPECT_EQ(r.status, 1);  // nothing to sign in to
  EXPECT_EQ(r.out, "");
  const std::string log = slurp(logFile());
  const std::string command = fmt::format("comando: {} login -u U -p *** --pin=***\n", VESMO_BIN);
  EXPECT_NE(log.find("[DEBUG]"), std::string::npos) << log;
  EXPECT_NE(log.find(command), std::string::npos) << log;
  // Neither secret anywhere, caller parts ("[file.cpp:123]") aside.
  const std::string withoutCallers = std::regex_replace(log, std::regex(R"(\[[^\] ]+:[0-9]+\])"), "");
  EXPECT_EQ(withoutCallers.find("SECRET"), std::string::npos) << log;
  EXPECT_EQ(withoutCallers.find("1234"), std::string::npos) << log;
}

TEST_F(VesmoCli, DebugEnvironmentWithoutTheFlagLogsAtInfo) {
  auto r = run({"login", "-u", "U", "-p", "SECRET"}, {{"DEBUG", "1"}});
  EXPECT_EQ(r.status, 1);
  const std::string log = slurp(logFile());
  EXPECT_NE(log.find("[INFO] vesmo "), std::string::npos) << log;
  EXPECT_EQ(log.find("[DEBUG]"), std::string::npos) << log;
  EXPECT_EQ(log.find("comando:"), std::string::npos) << log;
  EXPECT_EQ(log.find(".cpp:"), std::string::npos) << log;  // no caller part
}

TEST_F(VesmoCli, SelfUpdateWritesNoLogLine) {
  auto r = run({"self-update", "--output", (dir_ / "nuovo").string()});
  EXPECT_EQ(r.status, 1);  // no release server configured
  EXPECT_FALSE(fs::exists(logFile()) && fs::file_size(logFile()) > 0);
  EXPECT_FALSE(fs::exists(dir_ / "nuovo"));
}

}  // namespace
