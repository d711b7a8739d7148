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

TEST(FindHash, ChecksumLines) {
  const std::string longLine(70000, 'a');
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
      {"upper-case hex", "ABCD  " + kName + "\n", "abcd", ""},
      {"one blank", kHash + " " + kName + "\n", "", "hash for file " + kName + " not found"},
      {"three blanks", kHash + "   " + kName + "\n", "", "hash for file " + kName + " not found"},
      {"four blanks", kHash + "    " + kName + "\n", "", "hash for file " + kName + " not found"},
      {"name is a suffix only", kHash + "  x" + kName + "\n", "", "hash for file " + kName + " not found"},
      {"missing", kHash + "  vesmo_1.3.0_windows_amd64.zip\n", "", "hash for file " + kName + " not found"},
      {"empty", "", "", "hash for file " + kName + " not found"},
      {"line too long ends the reading", longLine + "\n" + kHash + "  " + kName + "\n", "",
       "hash for file " + kName + " not found"},
      {"invalid hex", "9g  " + kName + "\n", "", "encoding/hex: invalid byte: U+0067 'g'"},
      {"odd length", "abc  " + kName + "\n", "", "encoding/hex: odd length hex string"},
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

TEST(ExtractToFile, FailedMoveAfterTheBackupSaysWhereTheOldExecutableIs) {
  TempDir dir;
  const std::string target = dir.file("vesmo");
  writeFile(target, "old executable");
  // The backup goes through; moving the new file into place does not.
  RenameFn rename = [&](const std::string& from, const std::string& to) -> Status {
    if (to == target) return fail(Error("rename " + from + " " + to + ": input/output error"));
    return renameFile(from, to);
  };
  auto s = extractToFile("new", "vesmo", target, nullptr, kMaxPayloadSize, rename);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("input/output error"), std::string::npos);
  EXPECT_NE(s.error().message().find("the previous executable is kept as " + target + ".bak"), std::string::npos)
      << s.error().message();
  EXPECT_EQ(readFile(target + ".bak"), "old executable");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"vesmo.bak"});  // the temporary file is gone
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
