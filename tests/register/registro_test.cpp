// vesmo registro below the command line: what it accepts and refuses, and
// where its table and files go.
#include "register/registro.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/memory_sink.h"
#include "common/scratch.h"
#include "common/temp_stream.h"
#include "platform/process.h"
#include "register_support.h"

namespace vesmo::registro {
namespace {

namespace fs = std::filesystem;

// Checks the command at two levels: parseRegistroRequest alone, which turns typed options into a
// query or an error, and then the whole command run on a temporary work directory. The fixture's
// run() points a request at that directory, collects what is printed through a scratch stream and
// sends the log to a memory sink, so output and log are checked apart. Tests that need invoices
// call record() first, which fills the register at the same path the command derives from the work
// directory. Exports are then found through the path printed and held against the folder's
// content.
TEST(RegistroRequest, RefusesWhatItCannotUseSayingWhy) {
  struct Case {
    RegistroRequest request;
    const char* error;
  };
  // Each error is a fragment looked for inside the message, so a case may stop before the hint
  // that follows. The dates fail in three ways: wrong layout (2024-01-01, or 1/2/2024 without its
  // zeros), a day the calendar lacks (31 April, 29 February 2023), and ends in the wrong order, 1
  // March 2024 being the day after 29 February.
  const Case cases[] = {
      {{.tipologia = "X"}, "errore parametro tipologia: X (valori ammessi: E = emesse"},
      {{.dallaData = "2024-01-01"}, "--dalladata: data non valida \"2024-01-01\" (serve gg/mm/aaaa)"},
      {{.dallaData = "31/04/2024"}, "--dalladata: data non valida \"31/04/2024\""},
      {{.allaData = "29/02/2023"}, "--alladata: data non valida \"29/02/2023\""},
      {{.allaData = "1/2/2024"}, "--alladata: data non valida"},
      {{.dallaData = "01/03/2024", .allaData = "29/02/2024"},
       "la data iniziale 01/03/2024 è successiva alla data finale 29/02/2024"},
      {{.output = "pdf"}, "--output: formato non valido \"pdf\" (csv, xlsx o json)"},
      {{.righe = "riga"}, "--righe: valore non valido \"riga\" (fattura o aliquota)"},
  };
  for (const auto& c : cases) {
    auto q = parseRegistroRequest(c.request);
    // An accepted request has no error to read, so the test must stop here before the next line
    // asks for one.
    ASSERT_FALSE(q) << c.error;
    EXPECT_NE(q.error().message().find(c.error), std::string::npos) << q.error().message();
  }
}

TEST(RegistroRequest, TakesDatesAsTypedAndTheChoicesItKnows) {
  // Blanks around the client code and the first date are dropped, and day/month/year turns into
  // year-month-day, a form whose text order is also date order: " 29/02/2024" gives 2024-02-29.
  auto q = parseRegistroRequest({.cliente = " RSSMRA80A01H501U ",
                                 .tipologia = "MD",
                                 .dallaData = " 29/02/2024",
                                 .allaData = "01/03/2024",
                                 .output = "table",
                                 .righe = "aliquota"});
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->filter.clientCode, "RSSMRA80A01H501U");
  EXPECT_EQ(q->filter.tipologia, "MD");
  EXPECT_EQ(q->filter.fromDate, "2024-02-29");
  EXPECT_EQ(q->filter.toDate, "2024-03-01");
  // The table is the empty output; a file format such as xlsx keeps its name.
  EXPECT_EQ(q->output, "");
  EXPECT_EQ(q->rows, RowKind::Rate);
  auto plain = parseRegistroRequest({.output = "xlsx", .righe = "fattura"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->rows, RowKind::Invoice);
  EXPECT_EQ(plain->output, "xlsx");
}

class Registro : public ::testing::Test {
 protected:
  // Runs the command into a scratch stream; gives what it printed.
  std::string run(RegistroRequest r, bool wantOk = true) {
    // Set here for every run, so a request given by a test never needs a work directory of its
    // own.
    r.workDir = work_.str();
    std::FILE* out = testing::tempStream();
    auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    // Inside the fixture the bare name Registro means the class; the namespace in front picks the
    // command's function.
    Status s = registro::Registro(r, out, log);
    // EXPECT rather than ASSERT: a function that returns a string cannot use ASSERT, and the
    // stream still has to be read and closed after a failure.
    EXPECT_EQ(s.has_value(), wantOk) << (s ? "" : s.error().message());
    // The command left the position at the end of what it wrote; without going back the loop would
    // read nothing.
    std::rewind(out);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
    std::fclose(out);
    return text;
  }
  void record() {
    auto store = Store::open(registerPath(work_.str()));
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store->record(test::sampleRecord(scratch_.path(), "fatture", test::sampleFiles(),
                                                 {"meStesso", "RSSMRA80A01H501U"}, {"R", false})));
  }
  // Archives are built in scratch_, so work_ holds only what the register and the command put
  // there.
  testing::TempDir work_{"vesmo-lavoro"}, scratch_{"vesmo-registro"};
  std::shared_ptr<testing::MemorySink> sink_ = std::make_shared<testing::MemorySink>();
};

TEST_F(Registro, TheRegisterLiesInTheWorkDirectorysVesmoFolder) {
  EXPECT_EQ(os::fsPath(registerPath(work_.str())), work_.path() / "VESMO" / "registro.sqlite3");
}

// A register that does not exist is a success, not an error. The table form says so in words, the
// csv form prints nothing, and looking must not create even the folder.
TEST_F(Registro, WithoutARegisterSaysThereIsNothingAndWritesNoFile) {
  EXPECT_NE(run({}).find("Nessuna fattura nel registro"), std::string::npos);
  EXPECT_EQ(run({.output = "csv"}), "");
  EXPECT_FALSE(fs::exists(work_.path() / "VESMO"));
}

TEST_F(Registro, ShowsATableOrWritesAFileAndPrintsItsPath) {
  record();
  // The code typed in lower case finds invoices stored under the upper-case one. Equal ends select
  // a single day: FT 1/2024 is of 15 March, while NC-7, of 29 February, drops out.
  const std::string table = run({.cliente = "rssmra80a01h501u", .dallaData = "15/03/2024", .allaData = "15/03/2024"});
  EXPECT_NE(table.find("FT 1/2024"), std::string::npos) << table;
  EXPECT_NE(table.find("1234,56"), std::string::npos) << table;
  EXPECT_EQ(table.find("NC-7"), std::string::npos) << table;

  // Eight digits of date, six of time, and a counter only when the name needs one.
  const std::regex name(R"(registro_\d{8}_\d{6}(_\d+)?\.json)");
  std::string first = run({.output = "json"});
  std::string second = run({.output = "json", .righe = "aliquota"});
  for (std::string* printed : {&first, &second}) {
    // Must hold before pop_back(), which is undefined on an empty string.
    ASSERT_TRUE(printed->ends_with("\n")) << *printed;
    printed->pop_back();
    const fs::path p = os::fsPath(*printed);
    EXPECT_EQ(p.parent_path(), work_.path() / "VESMO" / "registro");
    EXPECT_TRUE(std::regex_match(os::pathText(p.filename()), name)) << *printed;
    EXPECT_TRUE(fs::is_regular_file(p));
  }
  // Two exports of the same second do not share a file.
  EXPECT_NE(first, second);
  EXPECT_NE(test::readFile(os::fsPath(second)).find("\"aliquota\":\"22.00\""), std::string::npos);
  // Nothing selected: no file.
  EXPECT_EQ(run({.tipologia = "E", .output = "xlsx"}), "");
}

// The export folder's names, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(os::pathText(e.path().filename()));
  // A directory is listed in no fixed order, so both sides of a comparison are sorted.
  std::sort(out.begin(), out.end());
  return out;
}

// Every export is made only the user can read, as the register is, and
// leaves nothing else behind.
TEST_F(Registro, ExportsAreTheUsersAloneAndLeaveNothingElse) {
  record();
  std::vector<std::string> want;
  for (const char* format : {"csv", "json", "xlsx"}) {
    std::string printed = run({.output = format});
    ASSERT_TRUE(printed.ends_with("\n")) << printed;
    printed.pop_back();
    want.push_back(os::pathText(os::fsPath(printed).filename()));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(printed.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << printed;
#endif
  }
  std::sort(want.begin(), want.end());
  // Equality of the whole list, not a search in it: a temporary file left by any of the three
  // formats would fail here.
  EXPECT_EQ(namesIn(work_.path() / "VESMO" / "registro"), want);
}

// What an export killed midway left (a temporary name that no export has)
// goes with the next export once its process is gone; the file of an
// export still running, and every other file, stay.
TEST_F(Registro, TheNextExportRemovesWhatAKilledOneLeft) {
  record();
  const fs::path folder = work_.path() / "VESMO" / "registro";
  fs::create_directories(folder);
  // Looks for a process id nobody has, going down from a high one, so that the leftover named
  // after it belongs to a process that is gone.
  int gone = 0x3FFFFFFC;
  while (os::processAlive(gone)) gone -= 4;
  const std::string left = fmt::format(".registro-{}-0.parziale", gone);
  // The command runs inside this test's own process, so a name with the current id counts as an
  // export still running.
  const std::string running = fmt::format(".registro-{}-0.parziale", os::currentPid());
  // The first name has the prefix and ending of a temporary file but no process id, so it must not
  // be taken for a leftover.
  const std::vector<std::string> others = {".registro-x.parziale", "note.txt", "registro_20240101_120000.csv"};
  for (const auto& n : others) std::ofstream(folder / n) << n;
  for (const auto& n : {left, running}) std::ofstream(folder / n) << "a metà";

  std::string printed = run({.output = "csv"});
  ASSERT_TRUE(printed.ends_with("\n")) << printed;
  printed.pop_back();
  std::vector<std::string> want = others;
  want.push_back(running);
  want.push_back(os::pathText(os::fsPath(printed).filename()));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(namesIn(folder), want);
  // Each of these files was filled with its own name, so this shows that the older export was
  // neither replaced nor written over.
  EXPECT_EQ(test::readFile(folder / "registro_20240101_120000.csv"), "registro_20240101_120000.csv");
}

TEST_F(Registro, AnUnreadableRegisterFailsNamingItInTheLog) {
  fs::create_directories(work_.path() / "VESMO");
  // Plain text where SQLite expects its header: the file exists, so this is not the harmless case
  // of no register.
  std::ofstream(work_.path() / "VESMO" / "registro.sqlite3", std::ios::binary) << "non un registro";
  EXPECT_EQ(run({}, false), "");
  EXPECT_NE(sink_->text().find(test::asLogged(registerPath(work_.str()))), std::string::npos) << sink_->text();
}

}  // namespace
}  // namespace vesmo::registro
