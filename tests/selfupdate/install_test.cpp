#include "selfupdate/install.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "practice_forge.h"

namespace vesmo::selfupdate {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kName = "vesmo_1.3.0_linux_amd64.zip";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(FindHash, ChecksumLines) {
  const std::string longLine(70000, 'a');
  const std::string kMalformed =
      "checksums file is malformed: the hash for file " + kName + " is not 64 hexadecimal digits";
  struct Case {
    std::string name;
    std::string text;
    std::string wantHex;    // the hash found
    std::string wantError;  // or the error
  };
  const Case cases[] = {
      {"two blanks", kHash + "  " + kName + "\n", kHash, ""},
      {"among others", "00  other.zip\n" + kHash + "  " + kName + "\nff  x\n", kHash, ""},
      {"crlf", "00  other.zip\r\n" + kHash + "  " + kName + "\r\n", kHash, ""},
      {"no final line end", kHash + "  " + kName, kHash, ""},
      {"first match wins", kHash + "  " + kName + "\n00ff  " + kName + "\n", kHash, ""},
      {"upper-case hex", upper(kHash) + "  " + kName + "\n", kHash, ""},
      {"one blank", kHash + " " + kName + "\n", "", "hash for file " + kName + " not found"},
      {"three blanks", kHash + "   " + kName + "\n", "", "hash for file " + kName + " not found"},
      {"four blanks", kHash + "    " + kName + "\n", "", "hash for file " + kName + " not found"},
      {"name is a suffix only", kHash + "  x" + kName + "\n", "", "hash for file " + kName + " not found"},
      {"missing", kHash + "  vesmo_1.3.0_windows_amd64.zip\n", "", "hash for file " + kName + " not found"},
      {"empty", "", "", "hash for file " + kName + " not found"},
      {"line too long ends the reading", longLine + "\n" + kHash + "  " + kName + "\n", "",
       "hash for file " + kName + " not found"},
      // The line naming the file carries no SHA-256 hash: the file is broken.
      {"empty hash", "  " + kName + "\n", "", kMalformed},
      {"short hash", kHash.substr(0, 62) + "  " + kName + "\n", "", kMalformed},
      {"odd length", kHash.substr(0, 63) + "  " + kName + "\n", "", kMalformed},
      {"long hash", kHash + "00  " + kName + "\n", "", kMalformed},
      {"invalid hex", kHash.substr(0, 63) + "g  " + kName + "\n", "", kMalformed},
      {"blank inside", kHash.substr(0, 32) + " " + kHash.substr(32) + "  " + kName + "\n", "", kMalformed},
      {"first naming line decides", kHash.substr(0, 10) + "  " + kName + "\n" + kHash + "  " + kName + "\n", "",
       kMalformed},
      {"other broken lines do not matter", "abc  other.zip\n" + kHash + "  " + kName + "\n", kHash, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = findHash(c.text, kName);
    if (c.wantError.empty()) {
      ASSERT_TRUE(h) << h.error().message();
      EXPECT_EQ(hexString(*h), c.wantHex);
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().message(), c.wantError);
    }
  }
}

// The test archives are what other readers see too, so the cases below test
// what they claim to.
TEST(TestArchives, ReadByAnIndependentReader) {
  TempDir dir;
  writeFile(dir.file("two.zip"), testing::makeZip({{"vesmo", "exe"}, {"README", "x"}}));
  writeFile(dir.file("empty.zip"), testing::makeZip({}));
  writeFile(dir.file("mixed.tar.gz"), testing::makeTarGz({{"bin", "", ArchiveEntry::Dir},
                                                          {"bin/link", "vesmo", ArchiveEntry::Symlink},
                                                          {"bin/vesmo", "exe"}}));
  writeFile(dir.file("empty.tar.gz"), testing::makeTarGz({}));
  writeFile(dir.file("exe.bz2"), testing::makeBzip2("exe"));
  const std::string script =
      "import bz2, sys, tarfile, zipfile\n"
      "d = sys.argv[1]\n"
      "for n in ('two.zip', 'empty.zip'):\n"
      "    z = zipfile.ZipFile(d + '/' + n); assert z.testzip() is None; print(n, z.namelist())\n"
      "for n in ('mixed.tar.gz', 'empty.tar.gz'):\n"
      "    print(n, [(m.name, m.type.decode()) for m in tarfile.open(d + '/' + n, 'r:gz')])\n"
      "print('exe.bz2', bz2.decompress(open(d + '/exe.bz2', 'rb').read()))\n";
  writeFile(dir.file("check.py"), script);
  std::string cmd = "python3 " + dir.file("check.py") + " " + dir.path() + " > " + dir.file("out.txt") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(dir.file("out.txt"));
  EXPECT_EQ(readFile(dir.file("out.txt")),
            "two.zip ['vesmo', 'README']\n"
            "empty.zip []\n"
            "mixed.tar.gz [('bin', '5'), ('bin/link', '2'), ('bin/vesmo', '0')]\n"
            "empty.tar.gz []\n"
            "exe.bz2 b'exe'\n");
}

TEST(Sha256, KnownDigest) { EXPECT_EQ(hexString(sha256("test")), kHash); }

mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ExtractToFile, ArchiveKinds) {
  const std::string exe = "\x7f" "ELF new executable";
  const std::string big(4096, 'x');
  using K = ArchiveEntry::Kind;
  struct Case {
    std::string name;
    std::string asset;
    std::string data;
    std::string wantError;  // exact; "*" means any error; empty: installs `exe`
    uint64_t maxPayload = kMaxPayloadSize;
  };
  const Case cases[] = {
      {"plain file", "vesmo_linux_amd64", exe, ""},
      {"no extension after a dotted folder", "dl.v2/vesmo", exe, ""},
      {"extension case matters", "vesmo.ZIP", exe, ""},
      {"zip with one entry", "vesmo_linux_amd64.zip", testing::makeZip({{"vesmo", exe}}), ""},
      {"zip with two entries", "vesmo_linux_amd64.zip", testing::makeZip({{"vesmo", exe}, {"README", "x"}}),
       "ZIP archive contains more than one file"},
      {"zip without entries", "vesmo_linux_amd64.zip", testing::makeZip({}),
       "ZIP archive contains more than one file"},
      {"zip with a folder only", "vesmo_linux_amd64.zip", testing::makeZip({{"bin/", "", K::Dir}}),
       "ZIP archive does not contain a file"},
      {"zip that is not one", "vesmo_linux_amd64.zip", "PK not really a zip", "*"},
      {"tar.gz with folder and link", "vesmo_linux_amd64.tar.gz",
       testing::makeTarGz({{"bin", "", K::Dir}, {"bin/vesmo-link", "vesmo", K::Symlink}, {"bin/vesmo", exe}}), ""},
      {"tar.gz with two files", "vesmo_linux_amd64.tar.gz", testing::makeTarGz({{"vesmo", exe}, {"README", "x"}}),
       "TAR.GZ archive contains more than one file"},
      {"empty tar.gz", "vesmo_linux_amd64.tar.gz", testing::makeTarGz({}), "TAR.GZ archive does not contain a file"},
      {"tar.gz with a folder only", "vesmo_linux_amd64.tar.gz", testing::makeTarGz({{"bin", "", K::Dir}}),
       "TAR.GZ archive does not contain a file"},
      {"gz that is not a tar", "vesmo_linux_amd64.gz", testing::makeTarGz({{"vesmo", exe}}),
       "unsupported .gz archive format: vesmo_linux_amd64.gz"},
      {"tar.gz that is not gzip", "vesmo_linux_amd64.tar.gz", "plain text", "gzip: invalid header"},
      {"bz2", "vesmo_linux_amd64.bz2", testing::makeBzip2(exe), ""},
      {"bz2 that is not one", "vesmo_linux_amd64.bz2", "plain text", "bzip2 data invalid: bad magic value"},
      {"bz2 cut short", "vesmo_linux_amd64.bz2", testing::makeBzip2(big).substr(0, 20), "*"},
      {"zip over the size bound", "a.zip", testing::makeZip({{"vesmo", big}}),
       "unpacked file is larger than 1000 bytes, refusing to install it", 1000},
      {"tar.gz over the size bound", "a.tar.gz", testing::makeTarGz({{"vesmo", big}}),
       "unpacked file is larger than 1000 bytes, refusing to install it", 1000},
      {"bz2 over the size bound", "a.bz2", testing::makeBzip2(big),
       "unpacked file is larger than 1000 bytes, refusing to install it", 1000},
      {"plain file over the size bound", "a", big,
       "unpacked file is larger than 1000 bytes, refusing to install it", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.file("vesmo");
    writeFile(target, "old executable");
    fs::permissions(target, fs::perms(0700));
    std::string printed;
    auto s = extractToFile(c.data, c.asset, target, [&](std::string_view m) { printed += m; }, c.maxPayload);
    if (c.wantError.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(readFile(target), exe);
      EXPECT_EQ(modeOf(target), 0700u);
      EXPECT_EQ(readFile(target + ".bak"), "old executable");
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"vesmo", "vesmo.bak"}));
      EXPECT_EQ(printed, "saved " + std::to_string(exe.size()) + " bytes in " + target + "\n");
    } else {
      ASSERT_FALSE(s);
      if (c.wantError != "*") {
        EXPECT_EQ(s.error().message(), c.wantError);
      }
      EXPECT_EQ(readFile(target), "old executable");
      EXPECT_EQ(modeOf(target), 0700u);
      EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo"});  // no backup, no temporary file
      EXPECT_EQ(printed, "");
    }
  }
}

TEST(ExtractToFile, NewTargetGets0755AndNoBackup) {
  TempDir dir;
  mode_t old = ::umask(077);
  auto s = extractToFile("new", "vesmo", dir.file("vesmo-new"), nullptr);
  ::umask(old);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(readFile(dir.file("vesmo-new")), "new");
  EXPECT_EQ(modeOf(dir.file("vesmo-new")), 0755u);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo-new"});
}

// The target's path always names an executable, before, during and after the
// update; a step that fails leaves the target and the earlier backup as they
// were, and no temporary file.
TEST(ExtractToFile, TheTargetIsNeverMissingAndAFailureChangesNothing) {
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
    fs::permissions(target, fs::perms(0700));
    writeFile(backup, "older backup");
    int renames = 0;
    bool backupFailed = false;
    RenameFn rename = [&](const std::string& from, const std::string& to) -> Status {
      renames++;
      EXPECT_TRUE(fs::exists(fs::symlink_status(target))) << "before renaming " << from << " to " << to;
      bool fails = (c.fail == MoveIn && to == target) || (c.fail >= Backup && to == backup) ||
                   (c.fail == BackupAndPutBack && backupFailed && to == target);
      if (to == backup && fails) backupFailed = true;
      Status s = fails ? Status(fail(Error("rename " + from + " " + to + ": input/output error"))) : renameFile(from, to);
      EXPECT_TRUE(fs::exists(fs::symlink_status(target))) << "after renaming " << from << " to " << to;
      return s;
    };
    std::string printed;
    auto s = extractToFile("new executable", "vesmo", target, [&](std::string_view m) { printed += m; },
                           kMaxPayloadSize, rename);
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
        const std::string keptPath = msg.substr(at + kept.size(), msg.size() - at - kept.size() - 1);
        EXPECT_EQ(readFile(keptPath), "old executable");
        EXPECT_EQ(readFile(target), "new executable");
        EXPECT_EQ(readFile(backup), "older backup");
        EXPECT_EQ(dir.list().size(), 3u);
        break;
      }
    }
  }
}

TEST(LinkOrCopy, ASecondNameWithTheSameBitsThatNeverReplacesAFile) {
  for (bool allowLink : {true, false}) {
    SCOPED_TRACE(allowLink ? "hard link" : "copy");
    TempDir dir;
    writeFile(dir.file("exe"), "executable");
    fs::permissions(dir.file("exe"), fs::perms(0750));
    ASSERT_TRUE(linkOrCopy(dir.file("exe"), dir.file("second"), allowLink));
    EXPECT_EQ(readFile(dir.file("second")), "executable");
    EXPECT_EQ(modeOf(dir.file("second")), 0750u);
    EXPECT_EQ(fs::hard_link_count(dir.file("exe")), allowLink ? 2u : 1u);

    writeFile(dir.file("taken"), "keep me");
    auto s = linkOrCopy(dir.file("exe"), dir.file("taken"), allowLink);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Exist) << s.error().message();
    EXPECT_EQ(readFile(dir.file("taken")), "keep me");
  }
}

TEST(RemoveOldBinary, ReplacesAnEarlierBackup) {
  TempDir dir;
  const std::string target = dir.file("vesmo");
  // Nothing at the target: nothing to keep.
  ASSERT_TRUE(removeOldBinary(dir.path(), target));
  EXPECT_TRUE(dir.list().empty());

  writeFile(target, "current");
  writeFile(target + ".bak", "older");
  ASSERT_TRUE(removeOldBinary(dir.path(), target));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo.bak"});
  EXPECT_EQ(readFile(target + ".bak"), "current");

  // A backup name that cannot be replaced stops the update with the target in place.
  writeFile(target, "current");
  fs::remove(target + ".bak");
  fs::create_directories(target + ".bak/keep");
  auto s = removeOldBinary(dir.path(), target);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("unable to rename target file: rename ")) << s.error().message();
  EXPECT_EQ(readFile(target), "current");

  // ...and extractToFile leaves no temporary file behind.
  auto e = extractToFile("new", "vesmo", target, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(readFile(target), "current");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"vesmo", "vesmo.bak"}));
}

}  // namespace
}  // namespace vesmo::selfupdate
