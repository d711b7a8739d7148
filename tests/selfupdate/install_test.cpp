/*
 * Runs the steps of an update one by one: finding the expected hash in a checksums text, hashing
 * data, unpacking a download over an executable, and keeping the old one as a backup. The hash
 * cases work on strings alone, while the others build real files in a fresh TempDir. Most cases
 * are table rows in which an empty wantError means success. The install cases compare the whole
 * folder listing as well as file contents, so a stray temporary file or an unexpected backup fails
 * them too.
 */
#include "selfupdate/install.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "install_test_support.h"
#include "platform/utf8_paths.h"
#include "selfupdate/checksums.h"

namespace vesmo::selfupdate {
namespace {

namespace fs = std::filesystem;
using os::fsPath;
using testing::ArchiveEntry;
using testing::expectMode;
using testing::kExe;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The SHA-256 of the four letters "test", which KnownDigest checks. The FindHash rows use it as a
// well-formed value of 64 digits and cut or stretch it to get broken ones.
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kName = "vesmo_1.3.0_linux_amd64.zip";

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A line counts as naming the file only if exactly two blanks stand before the whole name. The
// first such line decides: a bad hash there is an error even if a good line follows, while broken
// lines for other files are passed over.
TEST(FindHash, ChecksumLines) {
  // This line stands before a good one, and its row expects "not found": reading ends at the long
  // line instead of skipping it.
  const std::string longLine(70000, 'a');
  // Kept apart from "not found" so that a damaged entry for the wanted file is not reported as a
  // missing one.
  const std::string kMalformed = "checksums file is malformed: the hash for file " + kName +
                                 " is not 64 hexadecimal digits";
  struct Case {
    std::string name;
    std::string text;
    std::string wantHex;    // the hash found
    std::string wantError;  // or the error
  };
  // The broken hashes each miss in their own way: 62 digits is an even count but too short, 63 is
  // odd, 66 is too long, 63 digits plus "g" has the right length but a wrong character, and a
  // blank in the middle makes 65 characters.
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
      // hexString writes lower-case digits, so the upper-case row also compares equal to kHash.
      EXPECT_EQ(hexString(*h), c.wantHex);
    } else {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().message(), c.wantError);
    }
  }
}

TEST(Sha256, KnownDigest) { EXPECT_EQ(hexString(sha256("test")), kHash); }

// Each row installs over an old executable with mode 0700. A success must replace it, keep its
// mode and leave the old content in the backup; a failure must leave the folder as it was and
// print nothing.
TEST(ExtractToFile, ArchiveKinds) {
  // The literal is split because a hex escape takes in every hex digit that follows: written
  // together, the E of ELF would become part of the \x7f escape.
  const std::string exe =
      "\x7f"
      "ELF new executable";
  // Larger than the bound of 1000 that the size rows pass, so each of those rows must be refused.
  const std::string big(4096, 'x');
  using K = ArchiveEntry::Kind;
  struct Case {
    std::string name;
    std::string asset;
    std::string data;
    std::string wantError;  // exact; "*" means any error; empty: installs `exe`
    uint64_t maxPayload = kMaxPayloadSize;
  };
  // The end of the asset name picks the format, and case counts: vesmo.ZIP is installed as it is.
  // A zip must hold exactly one entry, so none and two give the same message, while a single
  // folder gives another. A tar.gz may hold folders and links beside its one file, so the archive
  // with three entries installs bin/vesmo. The table is a vector because the bzip2 rows are added
  // to it where that format is read.
  std::vector<Case> cases = {
      {"plain file", "vesmo_linux_amd64", exe, ""},
      {"no extension after a dotted folder", "dl.v2/vesmo", exe, ""},
      {"extension case matters", "vesmo.ZIP", exe, ""},
      {"zip with one entry", "vesmo_linux_amd64.zip", testing::makeZip({{"vesmo", exe}}), ""},
      {"zip with two entries", "vesmo_linux_amd64.zip", testing::makeZip({{"vesmo", exe}, {"README", "x"}}),
       "ZIP archive contains more than one file"},
      {"zip without entries", "vesmo_linux_amd64.zip", testing::makeZip({}), "ZIP archive contains more than one file"},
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
      {"zip over the size bound", "a.zip", testing::makeZip({{"vesmo", big}}),
       "unpacked file is larger than 1000 bytes, refusing to install it", 1000},
      {"tar.gz over the size bound", "a.tar.gz", testing::makeTarGz({{"vesmo", big}}),
       "unpacked file is larger than 1000 bytes, refusing to install it", 1000},
      {"plain file over the size bound", "a", big, "unpacked file is larger than 1000 bytes, refusing to install it",
       1000},
  };
#ifndef _WIN32
  // The Windows build reads no bzip2 (its releases are zip files).
  cases.insert(cases.end(), {
                                {"bz2", "vesmo_linux_amd64.bz2", testing::makeBzip2(exe), ""},
                                {"bz2 that is not one", "vesmo_linux_amd64.bz2", "plain text",
                                 "bzip2 data invalid: bad magic value"},
                                {"bz2 cut short", "vesmo_linux_amd64.bz2", testing::makeBzip2(big).substr(0, 20), "*"},
                                {"bz2 over the size bound", "a.bz2", testing::makeBzip2(big),
                                 "unpacked file is larger than 1000 bytes, refusing to install it", 1000},
                            });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each row, so no backup or leftover from one row can reach the listing of the
    // next.
    TempDir dir;
    const std::string target = dir.file(kExe);
    writeFile(target, "old executable");
    fs::permissions(fsPath(target), fs::perms(0700));
    std::string printed;
    auto s = extractToFile(
        c.data, c.asset, target, [&](std::string_view m) { printed += m; }, c.maxPayload);
    if (c.wantError.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(readFile(target), exe);
      expectMode(target, 0700);
      EXPECT_EQ(readFile(target + ".bak"), "old executable");
      EXPECT_EQ(dir.list(), (std::vector<std::string>{kExe, kExe + ".bak"}));
      // The count is that of the unpacked file, not of the download: 19 bytes for exe, whichever
      // archive it came in.
      EXPECT_EQ(printed, "saved " + std::to_string(exe.size()) + " bytes in " + target + "\n");
    } else {
      ASSERT_FALSE(s);
      // For "*" rows only the failure and the untouched folder are checked, not the wording.
      if (c.wantError != "*") {
        EXPECT_EQ(s.error().message(), c.wantError);
      }
      EXPECT_EQ(readFile(target), "old executable");
      expectMode(target, 0700);
      EXPECT_EQ(dir.list(), std::vector<std::string>{kExe});  // no backup, no temporary file
      EXPECT_EQ(printed, "");
    }
  }
}

// Both ways of making the second name must give the same content and permission bits and must
// refuse a name already in use. They differ in whether the two names share one file afterwards.
TEST(LinkOrCopy, ASecondNameWithTheSameBitsThatNeverReplacesAFile) {
  for (bool allowLink : {true, false}) {
    SCOPED_TRACE(allowLink ? "hard link" : "copy");
    TempDir dir;
    writeFile(dir.file("exe"), "executable");
    // A hard link shares these bits by nature, but a copy has to carry them over, which is what
    // 0750 checks in the second round.
    fs::permissions(fsPath(dir.file("exe")), fs::perms(0750));
    ASSERT_TRUE(linkOrCopy(dir.file("exe"), dir.file("second"), allowLink));
    EXPECT_EQ(readFile(dir.file("second")), "executable");
    expectMode(dir.file("second"), 0750);
#ifndef _WIN32
    // Shows which way was taken: a link raises the count of the file to 2, a copy leaves it at 1.
    EXPECT_EQ(fs::hard_link_count(fsPath(dir.file("exe"))), allowLink ? 2u : 1u);
#endif
    // A change through one name shows through the other only when they are
    // one file.
    writeFile(dir.file("exe"), "changed");
    EXPECT_EQ(readFile(dir.file("second")), allowLink ? "changed" : "executable");

    // An existing name must give the Exist kind, so that a caller can tell it from other failures,
    // and the file there must keep its content.
    writeFile(dir.file("taken"), "keep me");
    auto s = linkOrCopy(dir.file("exe"), dir.file("taken"), allowLink);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), ErrorKind::Exist) << s.error().message();
    EXPECT_EQ(readFile(dir.file("taken")), "keep me");
  }
}

// removeOldBinary moves the target to its .bak name, replacing an earlier backup. A missing target
// counts as success and creates nothing.
TEST(RemoveOldBinary, ReplacesAnEarlierBackup) {
  TempDir dir;
  const std::string target = dir.file(kExe);
  // Nothing at the target: nothing to keep.
  ASSERT_TRUE(removeOldBinary(dir.path(), target));
  EXPECT_TRUE(dir.list().empty());

  writeFile(target, "current");
  writeFile(target + ".bak", "older");
  ASSERT_TRUE(removeOldBinary(dir.path(), target));
  // The target's name is gone after a success; only the backup is left.
  EXPECT_EQ(dir.list(), std::vector<std::string>{kExe + ".bak"});
  EXPECT_EQ(readFile(target + ".bak"), "current");

  // A backup name that cannot be replaced stops the update with the target in place.
  writeFile(target, "current");
  // The backup file has to go first, since a folder cannot be created under a name a file holds.
  fs::remove(fsPath(target + ".bak"));
  // A file cannot be renamed onto a folder, and the child inside keeps a plain remove of that
  // folder from succeeding.
  fs::create_directories(fsPath(target + ".bak") / "keep");
  auto s = removeOldBinary(dir.path(), target);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("unable to rename target file: rename ")) << s.error().message();
  EXPECT_EQ(readFile(target), "current");

  // ...and extractToFile leaves no temporary file behind.
  auto e = extractToFile("new", "vesmo", target, nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(readFile(target), "current");
  // The .bak listed here is still the blocking folder, and the target still has its old content.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{kExe, kExe + ".bak"}));
}

}  // namespace
}  // namespace vesmo::selfupdate
