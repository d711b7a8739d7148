/*
 * Runs the whole update against a practice release server and checks the file it leaves, its
 * backup, the progress text and the requests made. publish puts a release on the forge, update
 * runs runSelfUpdateWith with a chosen current version and collects what it prints, and the tests
 * then compare the folder with its state before. They show that a bad output path is refused
 * before any request, that a failure leaves the installed file as it was, and that a success keeps
 * the old file with the ending .bak. The last tests cover the settings read from the environment
 * and the console printer.
 */
#include "selfupdate/selfupdate.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "practice_forge.h"

namespace vesmo::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::PracticeForge;
using testing::PublishedAsset;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Used to show that an update which finds nothing new stops after the lookup.
constexpr const char* kLatestPath = "/api/v1/repos/kelda/vesmo/releases/latest";

// On 64-bit x86 Linux, version "1.3.0" gives vesmo_1.3.0_linux_amd64.zip. The ending is what the
// updater searches for, so it comes from the program's own function.
std::string archiveName(const std::string& version) { return "vesmo_" + version + "_" + platformArchiveSuffix(); }
std::string sumsName(const std::string& version) { return "vesmo_" + version + "_checksums.txt"; }

using SumsLine = std::function<std::string(const std::string& hashHex, const std::string& name)>;
// A checksums line is the hash, two blanks and the file name. The rows below that change the
// separator or the hash show that the reader insists on this form.
std::string twoBlanks(const std::string& h, const std::string& n) { return h + "  " + n + "\n"; }

// Publishes release v<version> holding `archive` as the platform archive,
// with a checksums file made of `line` and another platform's entry.
void publish(PracticeForge& forge, const std::string& version, const std::string& archive,
             const SumsLine& line = twoBlanks) {
  // The foreign entry stands first in the checksums file, so the updater has to find its line by
  // file name and cannot just take the first one.
  std::string winName = "vesmo_" + version + "_windows_amd64.zip";
  std::string sums = twoBlanks(testing::sha256Hex("win"), winName) +
                     line(testing::sha256Hex(archive), archiveName(version));
  // A second call on the same forge makes its release the latest one, which the test with two
  // updates relies on.
  forge.publish("v" + version, {{sumsName(version), sums}, {winName, "win"}, {archiveName(version), archive}});
}

struct Run {
  Status status;
  std::string printed;
};

// Server and current version are passed explicitly, so neither the environment nor the built-in
// version has a say. The printer appends to r in order, so a test can compare the whole output as
// one text.
Run update(PracticeForge& forge, const std::string& output, const std::string& current = "1.2.4") {
  Run r;
  SelfUpdateOptions opts;
  opts.server = ReleaseServer{forge.origin(), ""};
  opts.current = current;
  opts.printer = [&](std::string_view m) { r.printed += m; };
  r.status = runSelfUpdateWith(Context::background(), output, opts);
  return r;
}

// lstat describes a symbolic link itself and not its target. The mask drops the file type and
// keeps the permission, set-id and sticky bits. If the call fails, the test is marked as failed
// and the zeroed struct gives mode 0.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SelfUpdate, VersionAndPlatformArchive) {
  // A literal, so it has to be raised together with the program's version.
  EXPECT_EQ(currentVersion(), "1.2.4");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platformArchiveSuffix(), "linux_amd64.zip");
#endif
}

// A target is accepted if it is a regular file or does not exist yet in an existing folder. In
// each row prepare fills a fresh folder, and the update runs on the path it returns.
TEST(SelfUpdate, OutputTargets) {
  const std::string exe = "new vesmo 1.3.0";
  const std::string archive = testing::makeZip({{"vesmo", exe}});
  PracticeForge forge;
  publish(forge, "1.3.0", archive);

  struct Case {
    std::string name;
    std::function<std::string(const TempDir&)> prepare;  // makes the folder's content, gives --output
    std::string wantError;                               // with "<dir>" for the folder
  };
  const Case cases[] = {
      {"new file in an existing folder", [](const TempDir& d) { return d.file("vesmo-new"); }, ""},
      {"existing file",
       [](const TempDir& d) {
         writeFile(d.file("vesmo"), "old");
         // 0750 differs from the 0755 given to new files, so the check below can tell a kept mode
         // from the default.
         fs::permissions(d.file("vesmo"), fs::perms(0750));
         return d.file("vesmo");
       },
       ""},
      {"folder",
       [](const TempDir& d) {
         fs::create_directory(d.file("sub"));
         return d.file("sub");
       },
       "output path <dir>/sub is not a normal file, use --output to specify a different file path"},
      {"symbolic link",
       [](const TempDir& d) {
         writeFile(d.file("real"), "old");
         // The link points to a regular file and is refused all the same: the path itself is
         // judged, not what it leads to.
         fs::create_symlink(d.file("real"), d.file("link"));
         return d.file("link");
       },
       "output path <dir>/link is not a normal file, use --output to specify a different file path"},
      {"under a regular file",
       [](const TempDir& d) {
         writeFile(d.file("plain"), "old");
         return d.file("plain") + "/vesmo";
       },
       "output parent path <dir>/plain is not a directory, use --output to specify a different file path"},
      {"under a missing folder", [](const TempDir& d) { return d.file("none") + "/vesmo"; },
       "lstat <dir>/none: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string output = c.prepare(dir);
    // Taken after prepare, so the comparison below sees only the changes made by the update.
    auto before = dir.list();
    // symlink_status does not follow links, so a link counts as existing in its own right.
    bool existed = fs::exists(fs::symlink_status(output));
    std::string oldContent = existed && fs::is_regular_file(fs::symlink_status(output)) ? readFile(output) : "";
    mode_t oldMode = existed ? modeOf(output) : 0;
    // The forge is shared by all rows, and the check for no requests needs an empty log.
    forge.clearRequests();

    auto r = update(forge, output);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r.status);
      std::string want = c.wantError;
      // Replaces the five characters of "<dir>" with the real path. Each error text must contain
      // the marker, because replace throws when find returns npos.
      want.replace(want.find("<dir>"), 5, dir.path());
      EXPECT_EQ(r.status.error().message(), want);
      EXPECT_EQ(r.printed, "");
      // The output path is checked before the server is contacted, so a wrong path costs no
      // download.
      EXPECT_TRUE(forge.requests().empty());
      EXPECT_EQ(dir.list(), before);
      continue;
    }
    ASSERT_TRUE(r.status) << r.status.error().message();
    EXPECT_EQ(r.printed, "writing vesmo to " + output + "\n" +
                             "find latest release of vesmo\n"
                             "latest version is 1.3.0\n"
                             "download " +
                             sumsName("1.3.0") + "\n" + "download " + archiveName("1.3.0") + "\n" + "downloaded " +
                             archiveName("1.3.0") + "\n" + "saved " + std::to_string(exe.size()) + " bytes in " +
                             output + "\n" + "successfully updated vesmo to version 1.3.0\n");
    EXPECT_EQ(readFile(output), exe);
    // Replacing a file keeps its mode and moves the old content to the .bak file. A new file has
    // nothing to back up and gets 0755.
    if (existed) {
      EXPECT_EQ(modeOf(output), oldMode);
      EXPECT_EQ(readFile(output + ".bak"), oldContent);
    } else {
      EXPECT_EQ(modeOf(output), 0755u);
      EXPECT_FALSE(fs::exists(output + ".bak"));
    }
    EXPECT_EQ(dir.list().size(), before.size() + 1);  // the new file or the backup, nothing else
  }
}

TEST(SelfUpdate, UpToDateTouchesNothing) {
  PracticeForge forge;
  publish(forge, "1.2.4", testing::makeZip({{"vesmo", "same"}}));
  TempDir dir;
  const std::string target = dir.file("vesmo");
  writeFile(target, "installed");
  // Moves the time stamp a day back, so that even a rewrite with the same content would show as a
  // changed time.
  fs::last_write_time(target, fs::file_time_type::clock::now() - std::chrono::hours(24));
  auto mtime = fs::last_write_time(target);

  // The release and the current version are both 1.2.4, and equal versions end the update right
  // after the lookup.
  auto r = update(forge, target, "1.2.4");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.printed, "writing vesmo to " + target + "\nfind latest release of vesmo\nvesmo is up to date\n");
  EXPECT_EQ(readFile(target), "installed");
  EXPECT_EQ(fs::last_write_time(target), mtime);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo"});
  auto reqs = forge.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, kLatestPath);
}

// Each row breaks one step of the update, from the lookup to the unpacking. The checks after it
// are the same for all: message, content, mode and folder must show that nothing was installed.
TEST(SelfUpdate, FailuresLeaveTheTargetAsItWas) {
  const std::string archive = testing::makeZip({{"vesmo", "new"}});
  struct Case {
    std::string name;
    std::function<void(PracticeForge&)> setup;
    std::string wantError;
  };
  const std::string v = "1.3.0";
  const Case cases[] = {
      {"hash mismatch",
       [&](PracticeForge& f) {
         // Ignores the true hash and names that of other content, so the entry is well formed but
         // does not match.
         publish(f, v, archive, [](const std::string&, const std::string& n) {
           return twoBlanks(testing::sha256Hex("something else"), n);
         });
       },
       "unable to update vesmo: SHA256 hash mismatch: atteso " + testing::sha256Hex("something else") + ", ottenuto " +
           testing::sha256Hex(archive)},
      {"short hash",
       [&](PracticeForge& f) {
         // Keeps 32 of the 64 digits. A hash of the wrong length is reported as a malformed file,
         // not as a mismatch.
         publish(f, v, archive,
                 [](const std::string& h, const std::string& n) { return twoBlanks(h.substr(0, 32), n); });
       },
       "unable to update vesmo: checksums file is malformed: the hash for file " + archiveName(v) +
           " is not 64 hexadecimal digits"},
      {"empty hash",
       [&](PracticeForge& f) {
         publish(f, v, archive, [](const std::string&, const std::string& n) { return twoBlanks("", n); });
       },
       "unable to update vesmo: checksums file is malformed: the hash for file " + archiveName(v) +
           " is not 64 hexadecimal digits"},
      {"checksum line with one blank",
       [&](PracticeForge& f) {
         // With a single blank the line is not recognised as an entry, so the error says that the
         // hash is missing and not that it is malformed.
         publish(f, v, archive, [](const std::string& h, const std::string& n) { return h + " " + n + "\n"; });
       },
       "unable to update vesmo: hash for file " + archiveName(v) + " not found"},
      {"two entries in the archive",
       [&](PracticeForge& f) {
         // publish computes the hash from this very archive, so the checksum is right and the
         // second entry is what stops the update.
         publish(f, v, testing::makeZip({{"vesmo", "new"}, {"LICENSE", "x"}}));
       },
       "unable to update vesmo: ZIP archive contains more than one file"},
      {"no checksums file",
       [&](PracticeForge& f) {
         f.publish("v" + v, {{archiveName(v), archive}});
       },
       "unable to update vesmo: unable to find file with suffix checksums.txt"},
      {"no archive for this platform",
       [&](PracticeForge& f) {
         // The checksums file holds no usable line, yet the error is about the archive: the
         // archive is looked up before the hashes are read.
         f.publish("v" + v, {{sumsName(v), "x"}, {"vesmo_" + v + "_plan9_mips.zip", "x"}});
       },
       "unable to update vesmo: unable to find file with suffix " + platformArchiveSuffix()},
      {"asset listed but not served",
       [&](PracticeForge& f) {
         // Only the release description is set and no file is added, so the lookup succeeds and
         // the first download gets the 404.
         f.setLatest(200, "application/json", f.releaseJson("v" + v, {{sumsName(v), ""}, {archiveName(v), ""}}));
       },
       "unable to update vesmo: unexpected status 404 (404 Not Found) returned"},
      {"no release", [](PracticeForge&) {},
       "unable to update vesmo: unexpected status 404 (404 Not Found) returned, message:\n  Not Found"},
      {"bad tag", [&](PracticeForge& f) { f.setLatest(200, "application/json", f.releaseJson("1.3.0", {})); },
       "unable to update vesmo: tag name \"1.3.0\" is invalid, does not start with 'v'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new forge for each row keeps earlier releases out, which the "no release" row depends on.
    PracticeForge forge;
    c.setup(forge);
    TempDir dir;
    const std::string target = dir.file("vesmo");
    writeFile(target, "installed executable");
    fs::permissions(target, fs::perms(0755));
    auto r = update(forge, target);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message(), c.wantError);
    EXPECT_EQ(readFile(target), "installed executable");
    EXPECT_EQ(modeOf(target), 0755u);
    // The single entry shows that neither a backup nor a temporary file remains after a failure.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo"});
    EXPECT_EQ(r.printed.find("successfully"), std::string::npos);
  }
}

TEST(SelfUpdate, SecondUpdateReplacesTheBackupAndOlderReleasesInstall) {
  PracticeForge forge;
  TempDir dir;
  const std::string target = dir.file("vesmo");
  writeFile(target, "vesmo 1.2.4");

  publish(forge, "1.3.0", testing::makeZip({{"vesmo", "vesmo 1.3.0"}}));
  // The current version is whatever the caller passes and is not read from the target, so the
  // second call below has to name 1.3.0 itself.
  auto first = update(forge, target, "1.2.4");
  ASSERT_TRUE(first.status) << first.status.error().message();
  EXPECT_EQ(readFile(target), "vesmo 1.3.0");
  EXPECT_EQ(readFile(target + ".bak"), "vesmo 1.2.4");

  // The server now offers an older release: any other version is installed.
  publish(forge, "1.0.0", testing::makeZip({{"vesmo", "vesmo 1.0.0"}}));
  auto second = update(forge, target, "1.3.0");
  ASSERT_TRUE(second.status) << second.status.error().message();
  // Versions are compared only for being equal: going from 1.3.0 to 1.0.0 counts as an update like
  // any other.
  EXPECT_TRUE(second.printed.ends_with("successfully updated vesmo to version 1.0.0\n")) << second.printed;
  EXPECT_EQ(readFile(target), "vesmo 1.0.0");
  // There is one backup, holding the version just replaced. The 1.2.4 saved by the first update is
  // gone.
  EXPECT_EQ(readFile(target + ".bak"), "vesmo 1.3.0");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"vesmo", "vesmo.bak"}));
}

// Takes both release variables out of the environment for the length of a test, so that the
// machine's own settings can neither reach it nor be lost.
class ReleaseEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {kReleaseHostVar, kReleaseTokenVar}) {
      // The value is copied into a string before unsetenv, after which the pointer from getenv
      // must not be used. A variable that was not set is not recorded.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
  }
  // Both variables are removed first, so one that the test set but that did not exist before is
  // gone afterwards. Then the recorded ones return.
  void TearDown() override {
    ::unsetenv(kReleaseHostVar);
    ::unsetenv(kReleaseTokenVar);
    for (const auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ReleaseEnv, ServerAndTokenComeFromTheEnvironment) {
  TempDir dir;
  const std::string target = dir.file("vesmo");
  writeFile(target, "installed");
  std::string printed;
  // No server is given here, so the update takes it from the environment on each call. That is why
  // the same opts fail first and succeed once the variables are set.
  SelfUpdateOptions opts;
  opts.printer = [&](std::string_view m) { printed += m; };

  auto none = runSelfUpdateWith(Context::background(), target, opts);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().message().starts_with(
      "unable to update vesmo: no release server configured: set VESMO_RELEASE_HOST"))
      << none.error().message();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(readFile(target), "installed");

  PracticeForge forge;
  publish(forge, "1.3.0", testing::makeZip({{"vesmo", "new"}}));
  const std::string token = "00112233445566778899aabbccddeeff00112233";
  ::setenv(kReleaseHostVar, forge.origin().c_str(), 1);
  ::setenv(kReleaseTokenVar, token.c_str(), 1);
  auto ok = runSelfUpdateWith(Context::background(), target, opts);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(readFile(target), "new");
  // The token is sent to the server but must not show up in the progress text.
  EXPECT_EQ(printed.find(token), std::string::npos);
  auto reqs = forge.requests();
  // The lookup, the checksums file and the archive all come from the release server, so all three
  // requests carry the token.
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) EXPECT_EQ(r.authorization.value_or(""), "token " + token) << r.path;
}

TEST(ConsolePrinter, WritesAndReportsAFailedWrite) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  consolePrinter(out, err)("writing vesmo to x\n");
  // On Linux every write to /dev/full fails for lack of space. A short text would normally wait in
  // the stream's buffer, so the error expected below appears only if the printer pushes its text
  // out at once.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // The printer gives no result to the caller; a failed write shows only as a line on the second
  // stream.
  consolePrinter(full, err)("lost\n");
  std::fclose(full);

  // The stream stands at its end after writing, so it is rewound before reading. The loop stops
  // when fread returns 0, which also gives an empty text for an empty file.
  auto contents = [](std::FILE* f) {
    std::rewind(f);
    std::string s;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
    return s;
  };
  EXPECT_EQ(contents(out), "writing vesmo to x\n");
  EXPECT_EQ(contents(err), "unable to write to stdout: write stdout: No space left on device\n");
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace vesmo::selfupdate
