// Self-update install cases that need POSIX file modes and the umask, an
// update during which the target's name never goes missing (Windows moves a
// running executable aside instead), and the tests' own archives read by
// Python.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/shell.h"
#include "install_test_support.h"
#include "selfupdate/install.h"

namespace vesmo::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The test archives are what other readers see too, so the cases below test
// what they claim to.
TEST(TestArchives, ReadByAnIndependentReader) {
  // These archives come from the same helpers the install tests use, including the two empty ones,
  // whose handling differs between zip and tar.gz.
  TempDir dir;
  writeFile(dir.file("two.zip"), testing::makeZip({{"vesmo", "exe"}, {"README", "x"}}));
  writeFile(dir.file("empty.zip"), testing::makeZip({}));
  writeFile(dir.file("mixed.tar.gz"), testing::makeTarGz({{"bin", "", ArchiveEntry::Dir},
                                                          {"bin/link", "vesmo", ArchiveEntry::Symlink},
                                                          {"bin/vesmo", "exe"}}));
  writeFile(dir.file("empty.tar.gz"), testing::makeTarGz({}));
  writeFile(dir.file("exe.bz2"), testing::makeBzip2("exe"));
  // The script raises on an archive Python cannot read and on a zip entry whose checksum does not
  // match; either makes the exit status non-zero.
  const std::string script =
      "import bz2, sys, tarfile, zipfile\n"
      "d = sys.argv[1]\n"
      "for n in ('two.zip', 'empty.zip'):\n"
      "    z = zipfile.ZipFile(d + '/' + n); assert z.testzip() is None; print(n, z.namelist())\n"
      "for n in ('mixed.tar.gz', 'empty.tar.gz'):\n"
      "    print(n, [(m.name, m.type.decode()) for m in tarfile.open(d + '/' + n, 'r:gz')])\n"
      "print('exe.bz2', bz2.decompress(open(d + '/exe.bz2', 'rb').read()))\n";
  writeFile(dir.file("check.py"), script);
  // 2>&1 puts a Python traceback into r.out, so a failed status check shows why.
  auto r = vesmo::testing::runCommand("python3 " + dir.file("check.py") + " " + dir.path() + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // For tar entries the script prints the type flag: '5' is a folder, '2' a symbolic link and '0'
  // a regular file.
  EXPECT_EQ(r.out,
            "two.zip ['vesmo', 'README']\n"
            "empty.zip []\n"
            "mixed.tar.gz [('bin', '5'), ('bin/link', '2'), ('bin/vesmo', '0')]\n"
            "empty.tar.gz []\n"
            "exe.bz2 b'exe'\n");
}

TEST(ExtractToFile, NewTargetGets0755AndNoBackup) {
  TempDir dir;
  mode_t old = ::umask(077);
  auto s = extractToFile("new", "vesmo", dir.file("vesmo-new"), nullptr);
  ::umask(old);
  // The umask belongs to the whole process, so it is put back before the first assertion that can
  // leave the test early.
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(readFile(dir.file("vesmo-new")), "new");
  EXPECT_EQ(modeOf(dir.file("vesmo-new")), 0755u);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo-new"});
}

// The target's path always names an executable, before, during and after the
// update; a step that fails leaves the target and the earlier backup as they
// were, and no temporary file.
TEST(ExtractToFile, TheTargetIsNeverMissingAndAFailureChangesNothing) {
  // The order matters: the rename hook uses c.fail >= Backup to cover both Backup and
  // BackupAndPutBack.
  enum Fail { None, MoveIn, Backup, BackupAndPutBack };
  const struct Case {
    const char* name;
    Fail fail;
  } cases[] = {{"success", None},
               {"moving the new file in fails", MoveIn},
               {"keeping the backup fails", Backup},
               {"keeping the backup and putting the old one back fail", BackupAndPutBack}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.file("vesmo");
    const std::string backup = target + ".bak";
    writeFile(target, "old executable");
    // 0700 differs from the 0755 a new target gets, so the mode checks below can tell whether the
    // old mode was carried over.
    fs::permissions(target, fs::perms(0700));
    writeFile(backup, "older backup");
    int renames = 0;
    bool backupFailed = false;
    // Checks the target's name before and after each rename it is handed. symlink_status does not
    // follow links, so it is the name itself that must exist.
    RenameFn rename = [&](const std::string& from, const std::string& to) -> Status {
      renames++;
      EXPECT_TRUE(fs::exists(fs::symlink_status(target))) << "before renaming " << from << " to " << to;
      // MoveIn refuses the first rename onto the target. Backup refuses only the rename onto
      // vesmo.bak, so putting the old file back still works. BackupAndPutBack lets the new file in
      // while backupFailed is false, refuses the backup, and then refuses the next rename onto the
      // target as well.
      bool fails = (c.fail == MoveIn && to == target) || (c.fail >= Backup && to == backup) ||
                   (c.fail == BackupAndPutBack && backupFailed && to == target);
      if (to == backup && fails) backupFailed = true;
      // A refused rename touches nothing on disk; its text is what the failure cases look for in
      // the final message.
      Status s = fails ? Status(fail(Error("rename " + from + " " + to + ": input/output error")))
                       : renameFile(from, to);
      EXPECT_TRUE(fs::exists(fs::symlink_status(target))) << "after renaming " << from << " to " << to;
      return s;
    };
    std::string printed;
    auto s = extractToFile(
        "new executable", "vesmo", target, [&](std::string_view m) { printed += m; }, kMaxPayloadSize, rename);
    // Without a single rename the checks inside the hook would never have run and the case would
    // pass without testing anything.
    EXPECT_GE(renames, 1);
    switch (c.fail) {
      case None:
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(readFile(target), "new executable");
        EXPECT_EQ(modeOf(target), 0700u);
        EXPECT_EQ(readFile(backup), "old executable");
        EXPECT_EQ(modeOf(backup), 0700u);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"vesmo", "vesmo.bak"}));
        break;
      case MoveIn:
      case Backup:
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().message().find("input/output error"), std::string::npos);
        if (c.fail == Backup) {
          EXPECT_TRUE(s.error().message().starts_with("unable to rename target file: ")) << s.error().message();
        }
        EXPECT_EQ(readFile(target), "old executable");
        EXPECT_EQ(modeOf(target), 0700u);
        EXPECT_EQ(readFile(backup), "older backup");
        // The exact listing also rules out a leftover temporary file.
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"vesmo", "vesmo.bak"}));
        EXPECT_EQ(printed, "");
        break;
      case BackupAndPutBack: {
        // Nothing more can be done: the new file stays in place and the
        // message says where the old one is.
        ASSERT_FALSE(s);
        const std::string msg = s.error().message();
        const std::string kept = "(the previous executable is kept as ";
        auto at = msg.find(kept);
        ASSERT_NE(at, std::string::npos) << msg;
        // Cuts out the path between the opening words and the closing parenthesis, which must be
        // the last character. With at = 10, 36 characters of opening words and a message of 51,
        // the path has 51 - 10 - 36 - 1 = 4 characters.
        const std::string keptPath = msg.substr(at + kept.size(), msg.size() - at - kept.size() - 1);
        EXPECT_EQ(readFile(keptPath), "old executable");
        EXPECT_EQ(readFile(target), "new executable");
        EXPECT_EQ(readFile(backup), "older backup");
        // The new target, the untouched older backup and the old executable under its kept name.
        EXPECT_EQ(dir.list().size(), 3u);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace vesmo::selfupdate
