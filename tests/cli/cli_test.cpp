// Black-box tests of the built vesmo binary: exit status, standard output
// and error, and the log file it leaves in its temporary folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "build_info.h"
#include "platform/os.h"
#include "vesmo_run.h"

namespace vesmo::clitest {
namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

class VesmoCli : public PrivateFolders {
 protected:
  // Runs the binary with a private TMPDIR and HOME, portal hosts on a
  // loopback port where nothing listens, and `extraEnv` on top.
  Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {}) {
    auto env = privateEnv();
    env.erase("VESMO_RELEASE_HOST");
    env.erase("VESMO_RELEASE_TOKEN");
    env["VESMO_LOGIN_HOST"] = "http://127.0.0.1:9";
    env["VESMO_SERVICES_HOST"] = "http://127.0.0.1:9";
    for (const auto& [k, v] : extraEnv) env[k] = v;

    const fs::path outPath = dir_ / "stdout", errPath = dir_ / "stderr";
    pid_t pid = spawnVesmo(args, env, outPath, errPath);
    Result r;
    r.status = waitStatus(pid);
    if (r.status < 0) {
      ADD_FAILURE() << "could not run " << VESMO_BIN;
      return r;
    }
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
  }
};

TEST_F(VesmoCli, VersionPrintsItsLineAndLogsNothing) {
  auto r = run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fmt::format("vesmo {} compiled with {} on {}/{}\n", vesmo::build::kVersion, vesmo::build::kCompiler,
                               vesmo::os::osName(), vesmo::os::archName()));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(logFile()) && fs::file_size(logFile()) > 0);
}

#if defined(__linux__) && defined(__GLIBC__)
// A plain start maps only what every command needs: the HTTP client library
// is opened by the self-update alone, and the archive code is built in.
TEST_F(VesmoCli, VersionLoadsNeitherTheHttpClientNorTheArchiveLibrary) {
  auto r = run({"version"}, {{"LD_DEBUG", "files"}});
  EXPECT_EQ(r.status, 0);
  // The loader's trace of every object it maps, at start and by dlopen.
  ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << r.err;
  std::vector<std::string> absent{"libcurl"};
#ifdef VESMO_LIBARCHIVE_BUILT_IN
  absent.insert(absent.end(), {"libarchive.so", "libxml2", "libicu"});
#endif
  for (const auto& lib : absent) EXPECT_EQ(r.err.find(lib), std::string::npos) << lib << " loaded:\n" << r.err;
}
#endif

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

// estrai needs no portal: each XML written is one line of standard output,
// and a file that fails makes the exit status 1 once the others are done.
TEST_F(VesmoCli, EstraiPrintsEachWrittenXmlAndFailsForABadFile) {
  const fs::path fixtures(INVOICE_FIXTURES);
  fs::copy_file(fixtures / "fpr12_td01.xml.p7m", dir_ / "IT01234567890_0255T.xml.p7m");
  fs::copy_file(fixtures / "truncated.p7m", dir_ / "IT01234567890_0256T.xml.p7m");
  const std::string xml = (dir_ / "IT01234567890_0255T.xml").string();

  auto good = run({"estrai", (dir_ / "IT01234567890_0255T.xml.p7m").string()});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, xml + "\n");
  EXPECT_EQ(slurp(xml), slurp(fixtures / "fpr12_td01.xml"));

  auto bad = run({"estrai", dir_.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, xml + "\n");
  EXPECT_NE(slurp(logFile()).find("IT01234567890_0256T.xml.p7m"), std::string::npos);

  auto none = run({"estrai"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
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

TEST_F(VesmoCli, ALogFolderThatIsALinkGetsNoLineAndTheCommandsStillRun) {
  const fs::path elsewhere = dir_ / "altrove";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, logFile().parent_path());
  const std::string refusal = "errore nel log: cartella di log non sicura: " + logFile().parent_path().string() +
                              " è un collegamento simbolico; il log non viene scritto\n";
  auto v = run({"version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(v.out.starts_with("vesmo ")) << v.out;
  EXPECT_EQ(v.err, refusal);
  auto l = run({"log"});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.err, refusal);
  EXPECT_TRUE(fs::is_empty(elsewhere));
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
}  // namespace vesmo::clitest
