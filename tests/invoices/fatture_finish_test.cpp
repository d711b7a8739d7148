// The end of both invoice flows without a browser: the folder the downloads
// left, packed into the archive, with the counts the run reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include "../logger/test_util.h"
#include "files/archive.h"
#include "invoices/fatture.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;

// A file the archive refuses takes its invoice off the counts and out of the
// archive; the other invoices are archived and the run succeeds.
TEST(FinishFatture, FilesTheArchiveRefusesFailTheirInvoiceOnly) {
  testutil::TempDir dir;
  const fs::path folder = dir.path();
  const std::string files[] = {
      "a.xml.p7m",     "a.xml.p7m_metaDato.xml",      // archived
      "b\xE8.xml.p7m", "b\xE8.xml.p7m_metaDato.xml",  // an invoice refused with its metadata: one failure
      "c.xml.p7m",     "c.xml.p7m\xE8_metaDato.xml",  // a metadata file refused alone: one more
  };
  for (const auto& name : files) testutil::writeFile(folder / name, name);
  auto sink = std::make_shared<testutil::MemorySink>();
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
  std::unique_ptr<progressServer> window;
  std::FILE* out = std::tmpfile();
  const searchParams sp{"01/01/2024", "31/01/2024", "R", "R", false};

  testutil::TempDir other;
  const fs::path registerFile = other.path() / "registro.sqlite3";
  registro::InvoiceBatch batch({"meStesso", "rssmra80a01h501u"}, {"R", false}, registerFile.string());
  for (const char* f : {"a.xml.p7m", "b\xE8.xml.p7m", "c.xml.p7m"}) batch.add(f, std::string("id-") + f[0]);

  auto st = finishFatture(log, folder.string(), sp, config{}, {3, 3, 3}, {}, window, out, batch);
  const std::string printed = testutil::drain(out);
  std::fclose(out);

  ASSERT_TRUE(st) << st.error().message() << "\n" << sink->text;
  const fs::path zip = folder / "fatture_ricevute_01012024_31012024.zip";
  EXPECT_EQ(printed, zip.string());
  EXPECT_TRUE(sink->text.find("download terminato: 1 fatture complete su 3. zip creato: " + zip.string() +
                              " (3 file)") != std::string::npos)
      << sink->text;
  size_t refused = 0;
  for (size_t p = sink->text.find("file escluso dallo zip"); p != std::string::npos;
       p = sink->text.find("file escluso dallo zip", p + 1)) {
    refused++;
  }
  EXPECT_EQ(refused, 3u) << sink->text;
  for (const auto& name : {files[2], files[3], files[5]}) EXPECT_TRUE(fs::exists(folder / name)) << name;
  for (const auto& name : {files[0], files[1], files[4]}) EXPECT_FALSE(fs::exists(folder / name)) << name;

  // The register holds the archived invoices, not the refused one; their
  // files are no invoices, so each is recorded with the reason.
  auto store = registro::Store::open(registerFile.string(), false);
  ASSERT_TRUE(store) << store.error().message();
  auto ids = store->recorded({"meStesso", "RSSMRA80A01H501U"}, {"R", false}, {"id-a", "id-b", "id-c"});
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(*ids, (std::unordered_set<std::string>{"id-a", "id-c"}));
  EXPECT_NE(sink->text.find("fattura a.xml.p7m registrata senza i suoi dati"), std::string::npos) << sink->text;
}

// A download of only the new invoices leaves out an invoice only where the
// register's archive still holds it whole: an archive deleted, replaced by
// one without the invoice, or holding other bytes under its name, and the
// invoice counts as missing.
TEST(FinishFatture, AnInvoiceIsHeldOnlyWhereItsArchiveStillHoldsIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& zip)> change;
    std::unordered_set<std::string> held;
  };
  const Case cases[] = {
      {"as recorded", [](const fs::path&) {}, {"id-a", "id-b"}},
      {"deleted", [](const fs::path& zip) { fs::remove(zip); }, {}},
      {"not an archive", [](const fs::path& zip) { testutil::writeFile(zip, "rotto"); }, {}},
      {"other bytes",
       [](const fs::path& zip) {
         const fs::path again = zip.parent_path() / "again";
         fs::create_directory(again);
         testutil::writeFile(again / "a.xml.p7m", "changed");
         testutil::writeFile(again / "b.xml.p7m", "b.xml.p7m");
         auto r = zipAndCleanupDownloadDir(again.string(), "x");
         ASSERT_TRUE(r) << r.error().message();
         fs::rename(r->path, zip);
       },
       {"id-b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const fs::path folder = dir.path() / "R";
    fs::create_directories(folder);
    for (const char* name : {"a.xml.p7m", "b.xml.p7m"}) testutil::writeFile(folder / name, name);
    auto sink = std::make_shared<testutil::MemorySink>();
    auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
    std::unique_ptr<progressServer> window;
    const searchParams sp{"01/01/2024", "31/01/2024", "E", "", false};
    registro::InvoiceBatch batch({"meStesso", "RSSMRA80A01H501U"}, {"E", false},
                                 (dir.path() / "registro.sqlite3").string());
    batch.add("a.xml.p7m", "id-a");
    batch.add("b.xml.p7m", "id-b");
    auto st = finishFatture(log, folder.string(), sp, config{}, {2, 2, 2}, {}, window, nullptr, batch);
    ASSERT_TRUE(st) << st.error().message() << "\n" << sink->text;
    c.change(st->archive);
    auto held = batch.alreadyRecorded({"id-a", "id-b", "id-c"});
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(*held, c.held);
  }
}

}  // namespace
}  // namespace vesmo
