#include "files/archive.h"

#include <gtest/gtest.h>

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

TEST(ZipAndCleanupDownloadDir, PacksTheTreeAndEmptiesTheFolder) {
  ScratchDir d;
  const fs::path folder = d.sub("VESMO/fatture/R");
  std::string big = invoiceXml(1, 1536 * 1024 + 17);  // several read chunks
  Files files{
      {"a.xml", invoiceXml(2, 4000)},
      {"b.xml.p7m", std::string("\0\x01\xff binary", 10)},
      {"empty.xml", ""},
      {"fattura è 1.xml", "accented"},
      {"grande.xml", big},
      {"sub/c.xml", "c"},
      {"sub/deeper/d.xml", "d"},
      {"sub/y.htm", "page in a subfolder"},
      {"z.xml", "z"},
  };
  for (const auto& [name, content] : files) writeFile(folder / u8(name), content);
  writeFile(folder / "page.html", "<html/>");
  writeFile(folder / "x.crdownload", "partial");
  writeFile(folder / "fatture_ricevute_01012024_31012024.zip", "an old archive of the same name");
  writeFile(folder / "fatture_ricevute_01012024_31012024.zip.tmp", "a stale temporary file");

  auto r = zipAndCleanupDownloadDir(text(folder), "fatture_ricevute_01012024_31012024");
  ASSERT_TRUE(r) << r.error().message();
  const fs::path zip = folder / "fatture_ricevute_01012024_31012024.zip";
  EXPECT_EQ(r->path, text(zip));
  EXPECT_EQ(r->files, 8);

  std::vector<ZipEntry> want;
  for (const auto& [name, content] : files) {
    if (name == "sub/y.htm") continue;
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    want.push_back({name, 8, !ascii, content});
  }
  expectZip(zip, want);

  // Left: the archive and the browser's files at the top; the subfolder went.
  auto left = snapshot(folder);
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(left.contains("page.html"));
  EXPECT_TRUE(left.contains("x.crdownload"));
  EXPECT_TRUE(left.contains("fatture_ricevute_01012024_31012024.zip"));
}

TEST(ZipAndCleanupDownloadDir, EntriesCarryNoDirectoriesNorTimes) {
  ScratchDir d;
  writeFile(d.path() / "sub" / "f.xml", "f");
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
  ASSERT_TRUE(r) << r.error().message();
  expectZip(u8(r->path), {{"sub/f.xml", 8, false, "f"}}, {"1 file,", "defN", "80-Jan-01 00:00 sub/f.xml"});
}

TEST(ZipAndCleanupDownloadDir, NothingToPack) {
  for (bool withTempFiles : {false, true}) {
    ScratchDir d;
    if (withTempFiles) {
      writeFile(d.path() / "a.html", "x");
      writeFile(d.path() / "sub" / "b.crdownload", "y");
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

// A download that ends after the walk (a late file of a wait that timed out)
// is in no archive: the clean-up must leave it, and its folder, in place.
TEST(ZipAndCleanupDownloadDir, CleanUpRemovesOnlyWhatWasPacked) {
  ScratchDir d;
  writeFile(d.path() / "a.xml", "a");
  writeFile(d.path() / "sub" / "b.xml", "b");
  writeFile(d.path() / "sub" / "page.htm", "a page in a subfolder goes with it");
  writeFile(d.path() / "other" / "c.xml", "c");
  writeFile(d.path() / "x.crdownload", "partial");
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture", kZipCompressionLevel, [&] {
    writeFile(d.path() / "late.xml", "late");
    writeFile(d.path() / "other" / "late2.xml", "late too");
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files, 3);
  expectZip(d.path() / "fatture.zip",
            {{"a.xml", 8, false, "a"}, {"other/c.xml", 8, false, "c"}, {"sub/b.xml", 8, false, "b"}});
  auto left = snapshot(d.path());
  left.erase("fatture.zip");
  EXPECT_EQ(left, (Files{{"late.xml", "late"},
                         {"other", "<dir>"},
                         {"other/late2.xml", "late too"},
                         {"x.crdownload", "partial"}}));
}

// A delivered file is packed and removed like any other, whatever its name
// ends with; the browser's files around it are not.
TEST(ZipAndCleanupDownloadDir, PacksTheDeliveredFilesWhateverTheirNames) {
  ScratchDir d;
  const Files files{{"IT01_00009.html", "invoice 9"},
                    {"IT01_00010.xml.p7m.crdownload", "invoice 10"},
                    {"a.xml", "a"},
                    {"x.crdownload", "partial"}};
  for (const auto& [name, content] : files) writeFile(d.path() / name, content);
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture", kZipCompressionLevel, {},
                                    {"IT01_00009.html", "IT01_00010.xml.p7m.crdownload"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files, 3);
  expectZip(d.path() / "fatture.zip", {{"IT01_00009.html", 8, false, "invoice 9"},
                                       {"IT01_00010.xml.p7m.crdownload", 8, false, "invoice 10"},
                                       {"a.xml", 8, false, "a"}});
  auto left = snapshot(d.path());
  left.erase("fatture.zip");
  EXPECT_EQ(left, (Files{{"x.crdownload", "partial"}}));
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
