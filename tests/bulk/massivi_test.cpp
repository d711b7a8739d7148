// The bulk-request pieces that need no browser: the rows read from the list
// page, the CSV and JSON files, the table, the export file's name and place,
// and the checks the download makes before it touches anything.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "../logger/test_util.h"
#include "bulk/massivi.h"
#include "bulk/risposte_export.h"
#include "portal/session.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;

using testutil::drain;
using testutil::MemorySink;
using testutil::readFile;
using testutil::writeFile;

const std::vector<Risposta> kRows = {
    {"24011512345678", "FATTURE", "15/01/2024", "Elaborata"},
    {"2", "a;b \"c\"", "", " <&>\xE2\x80\xA8"},
};

TEST(RisposteFiles, CsvAndJsonByteForByte) {
  EXPECT_EQ(risposteCSV(kRows),
            "IdRichiesta;Tipo;DataInserimento;Stato\n"
            "24011512345678;FATTURE;15/01/2024;Elaborata\n"
            "2;\"a;b \"\"c\"\"\";;\" <&>\xE2\x80\xA8\"\n");
  EXPECT_EQ(risposteJSON(kRows),
            "[\n"
            "  {\n"
            "    \"id\": \"24011512345678\",\n"
            "    \"tipo\": \"FATTURE\",\n"
            "    \"dataInserimento\": \"15/01/2024\",\n"
            "    \"stato\": \"Elaborata\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"2\",\n"
            "    \"tipo\": \"a;b \\\"c\\\"\",\n"
            "    \"dataInserimento\": \"\",\n"
            "    \"stato\": \" \\u003c\\u0026\\u003e\\u2028\"\n"
            "  }\n"
            "]\n");
}

TEST(RisposteFiles, NameFromLocalTime) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* ext;
    const char* want;
  };
  const Case cases[] = {
      {2024, 1, 31, 15, 45, 1, "csv", "risposte_20240131_154501.csv"},
      {2024, 9, 5, 0, 0, 9, "json", "risposte_20240905_000009.json"},
      {1999, 12, 31, 23, 59, 59, "csv", "risposte_19991231_235959.csv"},
  };
  for (const auto& c : cases) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    EXPECT_EQ(risposteFileName(t, c.ext), c.want);
  }
}

TEST(ParseRisposte, ReadsByKeyAndRefusesOtherShapes) {
  auto ok = parseRisposte(browser::Json::parse(R"([{"stato":"Elaborata","id":"1","dataInserimento":"d","tipo":"t"}])"));
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].IdRichiesta, "1");
  EXPECT_EQ((*ok)[0].Tipo, "t");
  EXPECT_EQ((*ok)[0].DataInserimento, "d");
  EXPECT_EQ((*ok)[0].Stato, "Elaborata");
  EXPECT_TRUE(parseRisposte(browser::Json::array())->empty());
  for (const char* bad : {R"(null)", R"({"id":"1"})", R"([{"id":"1","tipo":"t","dataInserimento":"d"}])",
                          R"([{"id":1,"tipo":"t","dataInserimento":"d","stato":"s"}])", R"(["x"])"}) {
    EXPECT_FALSE(parseRisposte(browser::Json::parse(bad)).has_value()) << bad;
  }
}

class Writers : public ::testing::Test {
 protected:
  void SetUp() override {
    v_.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    v_.DownloadParams.WorkDir = work_.string();
    out_ = std::tmpfile();
    v_.Out = out_;
  }
  void TearDown() override { std::fclose(out_); }
  fs::path exports() const { return work_ / "VESMO" / "temp" / "massivi"; }

  testutil::TempDir dir_;
  fs::path work_ = dir_.path();
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
  Vesmo v_;
  Massivi m_{v_};
  std::FILE* out_ = nullptr;
};

TEST_F(Writers, ExportsWriteTheFileAndPrintItsPath) {
  m_.Risposte = kRows;
  for (const char* ext : {"csv", "json"}) {
    SCOPED_TRACE(ext);
    std::fflush(out_);
    ASSERT_EQ(::ftruncate(::fileno(out_), 0), 0);
    std::rewind(out_);
    auto st = std::string(ext) == "csv" ? m_.ExportCSV() : m_.ExportJSON();
    ASSERT_TRUE(st.has_value()) << st.error().message();
    std::string printed = drain(out_);
    ASSERT_FALSE(printed.empty());
    ASSERT_EQ(printed.back(), '\n');
    fs::path file = printed.substr(0, printed.size() - 1);
    EXPECT_EQ(file.parent_path(), exports());
    EXPECT_TRUE(file.filename().string().starts_with("risposte_")) << file;
    EXPECT_EQ(file.extension(), std::string(".") + ext);
    EXPECT_EQ(readFile(file), std::string(ext) == "csv" ? risposteCSV(kRows) : risposteJSON(kRows));
    EXPECT_NE(sink_->text.find("File " + file.string() + " creato con successo"), std::string::npos) << sink_->text;
    EXPECT_NE(sink_->text.find(std::string("[export") + (std::string(ext) == "csv" ? "CSV" : "JSON")),
              std::string::npos)
        << sink_->text;
  }
}

TEST_F(Writers, NoRowsNoFileNoOutput) {
  ASSERT_TRUE(m_.ExportCSV().has_value());
  ASSERT_TRUE(m_.ExportJSON().has_value());
  EXPECT_EQ(drain(out_), "");
  EXPECT_FALSE(fs::exists(exports()));
  EXPECT_EQ(sink_->text, "");
}

TEST_F(Writers, UnwritableFolderFailsWithoutOutput) {
  m_.Risposte = kRows;
  fs::create_directories(work_ / "VESMO" / "temp");
  writeFile(exports(), "un file al posto della cartella");
  EXPECT_FALSE(m_.ExportCSV().has_value());
  EXPECT_EQ(drain(out_), "");
}

TEST_F(Writers, TableHasHeaderRowAndWarnsWhenEmpty) {
  ASSERT_TRUE(m_.PrintTable().has_value());
  std::string empty = drain(out_);
  EXPECT_NE(empty.find("WARNING"), std::string::npos) << empty;
  EXPECT_NE(empty.find("Nessuna risposta da visualizzare"), std::string::npos) << empty;

  ASSERT_EQ(::ftruncate(::fileno(out_), 0), 0);
  std::rewind(out_);
  m_.Risposte = {kRows[0]};
  ASSERT_TRUE(m_.PrintTable().has_value());
  std::string table = drain(out_);
  size_t head = table.find("IdRichiesta");
  size_t row = table.find("24011512345678");
  ASSERT_NE(head, std::string::npos) << table;
  ASSERT_NE(row, std::string::npos) << table;
  EXPECT_LT(head, row);
  for (const char* cell : {"Tipo", "DataInserimento", "Stato", "FATTURE", "15/01/2024", "Elaborata"}) {
    EXPECT_NE(table.find(cell), std::string::npos) << cell << "\n" << table;
  }
  EXPECT_EQ(table.find("Nessuna risposta"), std::string::npos);
}

// The download refuses before it touches the folder or needs a browser.
TEST_F(Writers, DownloadChecksComeFirst) {
  struct Case {
    const char* id;
    std::vector<Risposta> rows;
    const char* error;
  };
  const Case cases[] = {
      {"  \t", {kRows[0]}, "identificativo richiesta non valorizzato"},
      {" 77 ", {}, "nessuna richiesta con identificativo: 77"},
      {"77",
       {{"77", "FATTURE", "d", "In elaborazione"}, kRows[0]},
       "la richiesta con identificativo 77 non e' stata ancora elaborata."},
      {"77",
       {{"77", "FATTURE", "d", "elaborata"}},
       "la richiesta con identificativo 77 non e' stata ancora elaborata."},
  };
  fs::create_directories(work_ / "VESMO" / "massivi");
  writeFile(work_ / "VESMO" / "massivi" / "vecchio.zip", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    sink_->text.clear();
    v_.DownloadParams.IdRichiesta = c.id;
    m_.Risposte = c.rows;
    auto st = m_.DownloadRisposta();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_NE(sink_->text.find("[WARN"), std::string::npos) << sink_->text;
    EXPECT_NE(sink_->text.find(c.error), std::string::npos) << sink_->text;
    EXPECT_NE(sink_->text.find("downloadMassivo"), std::string::npos) << sink_->text;
  }
  EXPECT_TRUE(fs::exists(work_ / "VESMO" / "massivi" / "vecchio.zip"));
  EXPECT_EQ(drain(out_), "");
}

}  // namespace
}  // namespace vesmo
