// The XML of signed invoices written beside them: one file, a folder, a zip
// archive (with a name that would lead out of its folder), and the download
// folder of an invoice run.
#include "documents/estrai.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "common/memory_sink.h"
#include "common/scratch.h"
#include "common/temp_stream.h"
#include "test_support.h"

namespace vesmo::documents {
namespace {

namespace fs = std::filesystem;
using test::fixture;

using testing::MemorySink;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A zip archive written entry by entry, names as given (even hostile ones).
void writeZip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, p.string().c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& [name, bytes] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    ASSERT_EQ(archive_write_data(a, bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

class Estrazione : public ::testing::Test {
 protected:
  std::string run(const std::vector<std::string>& paths, bool wantOk) {
    std::FILE* out = testing::tempStream();
    auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    Status s = Estrai(paths, out, log);
    EXPECT_EQ(s.has_value(), wantOk) << (s ? std::string("ok") : s.error().message()) << "\n" << sink_->text();
    return testing::readAndClose(out);
  }
  // Spelled as the program prints it: with the system's own separators.
  std::string at(const std::string& rel) const { return (dir_.path() / os::fsPath(rel)).make_preferred().string(); }
  std::string read(const std::string& rel) const { return test::readFile(dir_.path() / os::fsPath(rel)); }

  testing::TempDir dir_{"vesmo-estrai"};
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
};

TEST_F(Estrazione, FileFolderAndZipEachGiveTheSignedXml) {
  const std::string xml = fixture("fpr12_td01.xml");
  put(at("uno/IT01234567890_0255T.xml.p7m"), fixture("fpr12_td01.xml.p7m"));
  put(at("cartella/a/B.XML.P7M"), fixture("fpr12_td01.b64lines.p7m"));
  put(at("cartella/c.p7m"), fixture("fpr12_td01.xml.p7m.p7m"));
  put(at("cartella/note.txt"), "non firmato");
  writeZip(at("massivo.zip"), {{"dir/IT1_001.xml.p7m", fixture("large.xml.p7m")},
                               {"IT1_002.xml.p7m", fixture("fpr12_td01.pem.p7m")},
                               {"leggimi.txt", "x"}});

  std::string printed = run({at("uno/IT01234567890_0255T.xml.p7m"), at("cartella"), at("massivo.zip")},
                            /*wantOk=*/true);

  EXPECT_EQ(printed, at("uno/IT01234567890_0255T.xml") + "\n" + at("cartella/a/B.XML") + "\n" + at("cartella/c.xml") +
                         "\n" + at("massivo/dir/IT1_001.xml") + "\n" + at("massivo/IT1_002.xml") + "\n");
  EXPECT_EQ(read("uno/IT01234567890_0255T.xml"), xml);
  EXPECT_EQ(read("cartella/a/B.XML"), xml);
  EXPECT_EQ(read("cartella/c.xml"), xml);
  EXPECT_EQ(read("massivo/dir/IT1_001.xml"), fixture("large.xml"));
  EXPECT_EQ(read("massivo/IT1_002.xml"), xml);
  // The signed originals stay, and nothing else was written.
  EXPECT_TRUE(fs::exists(at("uno/IT01234567890_0255T.xml.p7m")));
  EXPECT_FALSE(fs::exists(at("cartella/note.xml")));
  EXPECT_FALSE(fs::exists(at("massivo/leggimi.txt")));
}

// Signed files whose XML would have the same name: each gets a file of its
// own, the first the plain name, the others free names beside it.
TEST_F(Estrazione, FilesGivingTheSameXmlNameEachGetTheirOwn) {
  writeZip(at("doppi.zip"), {{"IT1_001.xml.p7m", fixture("fsm10.xml.p7m")},
                             {"IT1_001.xml.p7m.p7m", fixture("fpr12_td01.xml.p7m.p7m")},
                             {"IT1_001.P7M", fixture("large.xml.p7m")}});
  put(at("cartella/c.xml.p7m"), fixture("fsm10.xml.p7m"));
  put(at("cartella/c.xml.p7m.p7m"), fixture("fpr12_td01.xml.p7m.p7m"));

  std::string printed = run({at("doppi.zip"), at("cartella")}, /*wantOk=*/true);

  EXPECT_EQ(printed, at("doppi/IT1_001.xml") + "\n" + at("doppi/IT1_001_1.xml") + "\n" + at("doppi/IT1_001_2.xml") +
                         "\n" + at("cartella/c.xml") + "\n" + at("cartella/c_1.xml") + "\n");
  EXPECT_EQ(read("doppi/IT1_001.xml"), fixture("fsm10.xml"));
  EXPECT_EQ(read("doppi/IT1_001_1.xml"), fixture("fpr12_td01.xml"));
  EXPECT_EQ(read("doppi/IT1_001_2.xml"), fixture("large.xml"));
  EXPECT_EQ(read("cartella/c.xml"), fixture("fsm10.xml"));
  EXPECT_EQ(read("cartella/c_1.xml"), fixture("fpr12_td01.xml"));
  const std::string log = sink_->text();
  EXPECT_NE(log.find("IT1_001.xml.p7m.p7m ("), std::string::npos) << log;
  EXPECT_NE(log.find("è già stato scritto da un altro file firmato, XML scritto in"), std::string::npos) << log;
}

TEST_F(Estrazione, AFailedFileFailsTheRunAfterAllTheOthers) {
  put(at("f/1_buono.xml.p7m"), fixture("fpr12_td01.xml.p7m"));
  put(at("f/2_troncato.xml.p7m"), fixture("truncated.p7m"));
  put(at("f/3_buono.xml.p7m"), fixture("fsm10.xml.p7m"));
  writeZip(at("z.zip"), {{"../fuori.xml.p7m", fixture("fpr12_td01.xml.p7m")},
                         {"/assoluto.xml.p7m", fixture("fpr12_td01.xml.p7m")},
                         {"dentro.xml.p7m", fixture("fpr12_td01.xml.p7m")}});

  std::string printed = run({at("f"), at("manca.p7m"), at("z.zip")}, /*wantOk=*/false);

  EXPECT_EQ(printed, at("f/1_buono.xml") + "\n" + at("f/3_buono.xml") + "\n" + at("z/dentro.xml") + "\n");
  EXPECT_EQ(read("f/3_buono.xml"), fixture("fsm10.xml"));
  EXPECT_FALSE(fs::exists(at("f/2_troncato.xml")));
  EXPECT_FALSE(fs::exists(at("fuori.xml")));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "fuori.xml"));
  const std::string log = sink_->text();
  for (const char* named : {"2_troncato.xml.p7m", "manca.p7m", "../fuori.xml.p7m", "/assoluto.xml.p7m"}) {
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
  }
}

TEST_F(Estrazione, DownloadFolderGetsTheXmlOfEachSignedInvoiceOnly) {
  put(at("R/IT01234567890_0255T.xml.p7m"), fixture("fpr12_td01.xml.p7m"));
  put(at("R/IT01234567890_0255T.xml.p7m_metaDato.xml"), "<metadati/>");
  put(at("R/IT09876543210_0001.xml"), fixture("fsm10.xml"));
  put(at("R/IT2_rotto.xml.p7m"), fixture("detached.p7m"));
  put(at("R/IT3_preso.xml.p7m"), fixture("fpr12_td01.xml.p7m"));
  put(at("R/IT3_preso.xml"), "consegnato dal portale");
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});

  EXPECT_EQ(addSignedXml(at("R"), log), 1);

  EXPECT_EQ(read("R/IT01234567890_0255T.xml"), fixture("fpr12_td01.xml"));
  EXPECT_EQ(read("R/IT3_preso.xml"), "consegnato dal portale");
  EXPECT_FALSE(fs::exists(at("R/IT2_rotto.xml")));
  EXPECT_TRUE(fs::exists(at("R/IT2_rotto.xml.p7m")));
  const std::string text = sink_->text();
  EXPECT_NE(text.find("XML non estratto da IT2_rotto.xml.p7m"), std::string::npos) << text;
  EXPECT_NE(text.find("XML non estratto da IT3_preso.xml.p7m"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesmo::documents
