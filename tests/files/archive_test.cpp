#include "files/archive.h"

#include <gtest/gtest.h>

#include "files/zip_reader.h"
#include "platform/sha256.h"
#include "scratch_dir.h"
#include "zip_check.h"

namespace vesmo {
namespace {

using testing::expectZip;
using testing::Immutable;
using testing::ScratchDir;
using testing::snapshot;
using testing::text;
using testing::u8;
using testing::writeFile;
using testing::ZipEntry;
namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

TEST(BuildZipName, LabelsAndDates) {
  struct Case {
    const char* code;
    bool tf;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"E", false, "01/02/2024", "29/02/2024", "fatture_emesse_01022024_29022024"},
      {"E", true, "01/02/2024", "29/02/2024", "fatture_tf_emesse_01022024_29022024"},
      {"R", false, "1/1/2024", "31/1/2024", "fatture_ricevute_112024_3112024"},
      {"R", true, "01/01/2024", "31/01/2024", "fatture_tf_ricevute_01012024_31012024"},
      {"MD", false, "01/03/2024", "31/03/2024", "fatture_messe a disposizione_01032024_31032024"},
      {"MD", true, "01/03/2024", "31/03/2024", "fatture_tf_messe a disposizione_01032024_31032024"},
      {"XY", false, "01/03/2024", "02/03/2024", "fatture_xy_01032024_02032024"},
      {"ÀB", true, "a", "b", "fatture_tf_àb_a_b"},
      {"e", false, "01-02-2024", " 2024 ", "fatture_e_01-02-2024_ 2024 "},  // only "/" goes
      {"", false, "", "", "fatture___"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildZipName(c.code, c.tf, c.from, c.to), c.want) << c.code;
}

std::string invoiceXml(int n, size_t size) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FatturaElettronica>\n";
  int line = 0;
  while (s.size() < size) {
    ++line;
    s += fmt::format(
        "  <DettaglioLinee><NumeroLinea>{}</NumeroLinea><Descrizione>Articolo {} è</Descrizione>"
        "<PrezzoUnitario>{}.{:02}</PrezzoUnitario></DettaglioLinee>\n",
        line, n * 7919 + line, (n * 31 + line * 17) % 1000, line % 100);
  }
  s.resize(size);
  return s;
}

// The files of the folder itself are packed and go; what belongs to other
// runs stays untouched and unpacked: a client's folder of a run over
// several, and the archives of earlier downloads (one of the same name is
// replaced).
TEST(ZipAndCleanupDownloadDir, PacksTheFolderItselfAndLeavesOtherRunsAlone) {
  ScratchDir d;
  const fs::path folder = d.sub("VESMO/fatture/R");
  std::string big = invoiceXml(1, 1536 * 1024 + 17);  // several read chunks
  Files files{
      {"a.xml", invoiceXml(2, 4000)},
      {"b.xml.p7m", std::string("\0\x01\xff binary", 10)},
      {"empty.xml", ""},
      {"fattura è 1.xml", "accented"},
      {"grande.xml", big},
      {"z.xml", "z"},
  };
  for (const auto& [name, content] : files) writeFile(folder / u8(name), content);
  const Files others{
      {"01234567890/fatture_ricevute_01012024_31012024.zip", "a client's archive"},
      {"01234567890/IT01_00001.xml.p7m", "a client's download under way"},
      {"01234567890/IT01_00002.xml.p7m.crdownload", "partial"},
      {"fatture_ricevute_01022024_29022024.zip", "an archive of another range"},
      {"fatture_ricevute_01012024_31012024_1.ZIP", "another, in capitals"},
      {"page.html", "<html/>"},
      {"x.crdownload", "partial"},
  };
  for (const auto& [name, content] : others) writeFile(folder / u8(name), content);
  writeFile(folder / "fatture_ricevute_01012024_31012024.zip", "an old archive of the same name");
  writeFile(folder / "fatture_ricevute_01012024_31012024.zip.tmp", "a stale temporary file");

  auto r = zipAndCleanupDownloadDir(text(folder), "fatture_ricevute_01012024_31012024");
  ASSERT_TRUE(r) << r.error().message();
  const fs::path zip = folder / "fatture_ricevute_01012024_31012024.zip";
  EXPECT_EQ(r->path, text(zip));
  EXPECT_EQ(r->files, 6);

  std::vector<ZipEntry> want;
  for (const auto& [name, content] : files) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    want.push_back({name, 8, !ascii, content});
  }
  expectZip(zip, want);

  auto left = snapshot(folder);
  left.erase("fatture_ricevute_01012024_31012024.zip");
  Files expectedLeft = others;
  expectedLeft["01234567890"] = "<dir>";
  EXPECT_EQ(left, expectedLeft);
}

// A download of only the new invoices keeps the earlier archive of the same
// name, which the register relies on: the new one takes a free name.
TEST(ZipAndCleanupDownloadDir, KeepsEarlierArchivesWhenAsked) {
  ScratchDir d;
  writeFile(d.path() / "fatture.zip", "first");
  writeFile(d.path() / "fatture_1.zip", "second");
  writeFile(d.path() / "f.xml", "f");
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture", kZipCompressionLevel, {}, {}, true);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->path, text(d.path() / "fatture_2.zip"));
  expectZip(d.path() / "fatture_2.zip", {{"f.xml", 8, false, "f"}});
  auto left = snapshot(d.path());
  left.erase("fatture_2.zip");
  EXPECT_EQ(left, (Files{{"fatture.zip", "first"}, {"fatture_1.zip", "second"}}));
}

// Before a download: the files directly in the folder go, its folders stay,
// and its archives stay when asked.
TEST(ClearDownloadFiles, RemovesOnlyTheFoldersOwnFiles) {
  for (bool keepArchives : {false, true}) {
    SCOPED_TRACE(keepArchives ? "archives kept" : "archives removed");
    ScratchDir d;
    writeFile(d.path() / "a.xml", "a");
    writeFile(d.path() / "b.crdownload", "b");
    writeFile(d.path() / "fatture.zip", "z");
    writeFile(d.path() / "fatture.zip.tmp", "t");
    writeFile(d.path() / "client" / "fatture.zip", "c");
    writeFile(d.path() / "client" / "x.xml", "x");
    ASSERT_TRUE(clearDownloadFiles(d.str(), keepArchives));
    Files want{{"client", "<dir>"}, {"client/fatture.zip", "c"}, {"client/x.xml", "x"}};
    if (keepArchives) want.insert({{"fatture.zip", "z"}, {"fatture.zip.tmp", "t"}});
    EXPECT_EQ(snapshot(d.path()), want);
  }
  ScratchDir d;
  auto s = clearDownloadFiles(text(d.path() / "missing"), false);
  ASSERT_FALSE(s);
  EXPECT_TRUE(isNotExist(s.error()));
}

// Every entry's size and digest are taken as it is read, also for an entry
// too large to be held: a file past the limit is still known by its hash.
TEST(ReadZipFiles, DigestsEveryEntryWhateverItsSize) {
  ScratchDir d;
  const std::string big = invoiceXml(3, 300000);
  writeFile(d.path() / "big.xml", big);
  writeFile(d.path() / "small.xml", "small");
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
  ASSERT_TRUE(r) << r.error().message();
  std::map<std::string, ZipFile> seen;
  ASSERT_TRUE(readZipFiles(r->path, 1000, [&](const ZipFile& z) -> Status {
    seen.insert_or_assign(z.name, z);
    return {};
  }));
  ASSERT_EQ(seen.size(), 2u);
  const ZipFile& b = seen.at("big.xml");
  EXPECT_FALSE(b.bytes);
  EXPECT_EQ(b.size, static_cast<int64_t>(big.size()));
  EXPECT_EQ(b.sha256, digest::sha256Hex(big));
  const ZipFile& s = seen.at("small.xml");
  ASSERT_TRUE(s.bytes);
  EXPECT_EQ(*s.bytes, "small");
  EXPECT_EQ(s.size, 5);
  EXPECT_EQ(s.sha256, digest::sha256Hex("small"));
}

TEST(ZipAndCleanupDownloadDir, EntriesCarryNoDirectoriesNorTimes) {
  ScratchDir d;
  writeFile(d.path() / "f.xml", "f");
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
  ASSERT_TRUE(r) << r.error().message();
  expectZip(u8(r->path), {{"f.xml", 8, false, "f"}}, {"1 file,", "defN", "80-Jan-01 00:00 f.xml"});
}

TEST(ZipAndCleanupDownloadDir, NothingToPack) {
  for (bool withTempFiles : {false, true}) {
    ScratchDir d;
    if (withTempFiles) {
      writeFile(d.path() / "a.html", "x");
      writeFile(d.path() / "sub" / "b.xml", "a client's");
      writeFile(d.path() / "older.zip", "an archive");
    }
    auto before = snapshot(d.path());
    auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "nessun file da comprimere");
    EXPECT_EQ(snapshot(d.path()), before);
  }
}

TEST(ZipAndCleanupDownloadDir, FailuresBeforeTheRename) {
  {
    ScratchDir d;
    auto r = zipAndCleanupDownloadDir(text(d.path() / "missing"), "fatture");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("errore creazione zip temporaneo: ")) << r.error().message();
    EXPECT_TRUE(isNotExist(r.error()));
  }
  {
    // The archive's name is taken by a folder that is not empty.
    ScratchDir d;
    writeFile(d.path() / "a.xml", "a");
    writeFile(d.path() / "fatture.zip" / "inside.txt", "i");
    auto before = snapshot(d.path());
    auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("errore finalizzazione zip: ")) << r.error().message();
    EXPECT_EQ(snapshot(d.path()), before);
  }
  // A name that would lead out of the folder.
  for (const char* base : {"", "../fatture", "a/b", "x/../../fatture"}) {
    ScratchDir d;
    writeFile(d.path() / "w" / "a.xml", "a");
    fs::create_directory(d.path() / "w" / "x");
    auto before = snapshot(d.path());
    auto r = zipAndCleanupDownloadDir(text(d.path() / "w"), base);
    ASSERT_FALSE(r) << base;
    EXPECT_TRUE(r.error().message().starts_with("nome archivio non valido: ")) << r.error().message();
    EXPECT_EQ(snapshot(d.path()), before) << base;
  }
}

TEST(ZipAndCleanupDownloadDir, CleanUpFailureKeepsTheArchiveAndWhatIsLeft) {
  ScratchDir d;
  writeFile(d.path() / "a.xml", "a");
  writeFile(d.path() / "b.xml", "b");
  writeFile(d.path() / "c.xml", "c");
  Immutable lock(d.path() / "b.xml");
  if (!lock.ok()) GTEST_SKIP() << "files cannot be locked here";
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
  ASSERT_FALSE(r);
  const std::string prefix = "zip creato ma errore pulizia file " + text(d.path() / "b.xml") + ": ";
  EXPECT_TRUE(r.error().message().starts_with(prefix)) << r.error().message();
  expectZip(d.path() / "fatture.zip", {{"a.xml", 8, false, "a"}, {"b.xml", 8, false, "b"}, {"c.xml", 8, false, "c"}});
  EXPECT_FALSE(fs::exists(d.path() / "a.xml"));
  EXPECT_TRUE(fs::exists(d.path() / "c.xml"));
}

// A download that ends after the listing (a late file of a wait that timed
// out) is in no archive: the clean-up must leave it in place.
TEST(ZipAndCleanupDownloadDir, CleanUpRemovesOnlyWhatWasPacked) {
  ScratchDir d;
  writeFile(d.path() / "a.xml", "a");
  writeFile(d.path() / "b.xml", "b");
  writeFile(d.path() / "x.crdownload", "partial");
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture", kZipCompressionLevel,
                                    [&] { writeFile(d.path() / "late.xml", "late"); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files, 2);
  expectZip(d.path() / "fatture.zip", {{"a.xml", 8, false, "a"}, {"b.xml", 8, false, "b"}});
  auto left = snapshot(d.path());
  left.erase("fatture.zip");
  EXPECT_EQ(left, (Files{{"late.xml", "late"}, {"x.crdownload", "partial"}}));
}

// A delivered file is packed and removed like any other, whatever its name
// ends with (an attachment that is a zip too); the browser's files around
// it and an earlier archive are not.
TEST(ZipAndCleanupDownloadDir, PacksTheDeliveredFilesWhateverTheirNames) {
  ScratchDir d;
  const Files files{{"IT01_00009.html", "invoice 9"},
                    {"IT01_00010.xml.p7m.crdownload", "invoice 10"},
                    {"IT01_00011_allegato_1_pacchetto.ZIP", "attachment of invoice 11"},
                    {"a.xml", "a"},
                    {"fatture_precedenti.zip", "an earlier archive"},
                    {"x.crdownload", "partial"}};
  for (const auto& [name, content] : files) writeFile(d.path() / name, content);
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture", kZipCompressionLevel, {},
                                    {"IT01_00009.html", "IT01_00010.xml.p7m.crdownload",
                                     "IT01_00011_allegato_1_pacchetto.ZIP"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files, 4);
  expectZip(d.path() / "fatture.zip", {{"IT01_00009.html", 8, false, "invoice 9"},
                                       {"IT01_00010.xml.p7m.crdownload", 8, false, "invoice 10"},
                                       {"IT01_00011_allegato_1_pacchetto.ZIP", 8, false, "attachment of invoice 11"},
                                       {"a.xml", 8, false, "a"}});
  auto left = snapshot(d.path());
  left.erase("fatture.zip");
  EXPECT_EQ(left, (Files{{"fatture_precedenti.zip", "an earlier archive"}, {"x.crdownload", "partial"}}));
}

TEST(ZipAndCleanupDownloadDir, NamesWithBlanksAndTheMdLabel) {
  ScratchDir d;
  writeFile(d.path() / "f.xml", "f");
  const std::string base = buildZipName("MD", false, "01/02/2024", "29/02/2024");
  auto r = zipAndCleanupDownloadDir(d.str(), base);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(u8(r->path).filename(), "fatture_messe a disposizione_01022024_29022024.zip");
  expectZip(u8(r->path), {{"f.xml", 8, false, "f"}});
}

}  // namespace
}  // namespace vesmo
