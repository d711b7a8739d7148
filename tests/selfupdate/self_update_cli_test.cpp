// The built vesmo updates a copy of itself from the practice release server,
// and the installed copy runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "practice_forge.h"
#include "selfupdate/selfupdate.h"

// POSIX leaves it to the program to declare this variable, from which run copies the parent's
// environment.
extern char** environ;

namespace vesmo::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::PracticeForge;
using testing::readFile;
using testing::TempDir;

// An exitCode of -1 remains if the program could not be spawned, with the reason in err. A program
// ended by a signal gives 128 plus the signal number, so signal 9 gives 137.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `args` with the environment, minus the release settings, plus `env`.
Outcome run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const TempDir& scratch) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; e++) {
    std::string kv = *e;
    // Settings from the developer's shell must not reach the program, or the row without a release
    // server would find one.
    if (kv.starts_with("VESMO_RELEASE_")) continue;
    envStore.push_back(kv);
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  // The pointers refer to the strings in envStore, so they are taken only once it is complete: a
  // later push_back could move the strings. The list ends with a null pointer, as does argv.
  std::vector<char*> envp;
  for (auto& kv : envStore) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Files instead of pipes keep the program from blocking on output that is not read until it has
  // exited. O_TRUNC lets a second run with the same scratch folder start from empty files.
  const std::string outFile = scratch.file("stdout.txt");
  const std::string errFile = scratch.file("stderr.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome o;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) {
    o.err = std::string("spawn: ") + std::strerror(rc);
    return o;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = readFile(outFile);
  o.err = readFile(errFile);
  return o;
}

TEST(SelfUpdateCli, InstallsTheReleaseAndTheInstalledFileRuns) {
  const std::string binary = VESMO_BINARY;
  // The archive holds the very binary that performs the update, so the installed file can be
  // compared byte for byte and then started.
  const std::string exe = readFile(binary);
  ASSERT_GT(exe.size(), 0u);
  const std::string archiveName = "vesmo_1.3.0_" + platformArchiveSuffix();
  const std::string archive = testing::makeZip({{"vesmo", exe}});

  PracticeForge forge;
  forge.publish("v1.3.0", {{"vesmo_1.3.0_checksums.txt", testing::sha256Hex(archive) + "  " + archiveName + "\n"},
                           {archiveName, archive}});
  // The captured output goes to a folder of its own, so listing dir shows only what the update
  // wrote.
  TempDir scratch;
  TempDir dir;
  const std::string target = dir.file("vesmo-installed");

  auto up = run({binary, "self-update", "--output", target}, {{"VESMO_RELEASE_HOST", forge.origin()}}, scratch);
  ASSERT_EQ(up.exitCode, 0) << up.out << up.err;
  EXPECT_EQ(up.out, "writing vesmo to " + target + "\n" +
                        "find latest release of vesmo\n"
                        "latest version is 1.3.0\n"
                        "download vesmo_1.3.0_checksums.txt\n"
                        "download " +
                        archiveName + "\n" + "downloaded " + archiveName + "\n" + "saved " +
                        std::to_string(exe.size()) + " bytes in " + target + "\n" +
                        "successfully updated vesmo to version 1.3.0\n");
  EXPECT_EQ(readFile(target), exe);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo-installed"});

  auto version = run({target, "version"}, {}, scratch);
  ASSERT_EQ(version.exitCode, 0) << version.err;
  // The release is called 1.3.0 but contains the binary under test, which reports the version
  // built into it.
  EXPECT_TRUE(version.out.starts_with("vesmo 1.2.4 compiled with ")) << version.out;
}

TEST(SelfUpdateCli, FailuresExitWithOneAndWriteNothing) {
  const std::string archiveName = "vesmo_1.3.0_" + platformArchiveSuffix();
  const std::string archive = testing::makeZip({{"vesmo", "not the right bytes"}});
  PracticeForge forge;
  // The checksum belongs to other content, so the download itself succeeds and the update stops at
  // the comparison.
  forge.publish("v1.3.0", {{"vesmo_1.3.0_checksums.txt", testing::sha256Hex("other") + "  " + archiveName + "\n"},
                           {archiveName, archive}});
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string wantOutEnd;  // how far it got
    std::string wantErr;
  };
  const Case cases[] = {
      {"hash mismatch",
       {{"VESMO_RELEASE_HOST", forge.origin()}},
       "downloaded " + archiveName + "\n",
       "Error: unable to update vesmo: SHA256 hash mismatch: atteso " + testing::sha256Hex("other") + ", ottenuto " +
           testing::sha256Hex(archive) + "\n"},
      {"no release server configured",
       {},
       "",
       "Error: unable to update vesmo: no release server configured: set VESMO_RELEASE_HOST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    TempDir dir;
    auto o = run({VESMO_BINARY, "self-update", "--output", dir.file("vesmo-installed")}, c.env, scratch);
    EXPECT_EQ(o.exitCode, 1) << o.out << o.err;
    EXPECT_TRUE(o.out.ends_with(c.wantOutEnd)) << o.out;
    // Any text ends with the empty text, so the check above would accept any output in a row that
    // expects none.
    EXPECT_EQ(o.out.empty(), c.wantOutEnd.empty()) << o.out;
    // Only the start is compared, as the second row gives just the beginning of its message.
    EXPECT_TRUE(o.err.starts_with(c.wantErr)) << o.err;
    // Neither the target nor a temporary file may be left behind.
    EXPECT_TRUE(dir.list().empty());
  }
}

}  // namespace
}  // namespace vesmo::selfupdate
