// The invoice register on disk: what an archive records and reads back, the
// lookup of recorded identifiers, a second record of the same invoice, the
// migration of a first-version register, and the registers it refuses.
#include "register/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/memory_sink.h"
#include "common/scratch.h"
#include "platform/sha256.h"
#include "register/schema.h"
#include "register_support.h"

namespace vesmo::registro {
namespace {

namespace fs = std::filesystem;
using test::fixture;
using test::rawExec;
using test::rawRows;
using test::sampleFiles;
using test::sampleRecord;
using test::summaries;

// Tests the invoice register on real SQLite files in temporary directories, through its own
// interface and around it. Archives built from sample invoices go in through Store or InvoiceBatch
// and come back through documents() and recorded(), while rawRows looks straight into the tables
// for what those two do not show. Older, newer and damaged registers are made by writing the file
// directly, without the store. Many expected values rest on the same sample set: five invoices,
// 1001 to 1005, of which one cannot be read and two hold several documents.
const Client kRossi{"meStesso", "RSSMRA80A01H501U"};
// The flag marks cross-border invoices; the same letter with true is a separate set in the
// register.
const InvoiceKind kReceived{"R", false};

class RegisterStore : public ::testing::Test {
 protected:
  // The VESMO folder is not made here. Opening the store creates it, so tests that write the file
  // by hand must create the folder first.
  std::string registerFile() const { return (dir_.path() / "VESMO" / kRegisterFileName).string(); }
  Store open() {
    auto s = Store::open(registerFile());
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return std::move(*s);
  }
  testing::TempDir dir_{"vesmo-registro"};
};

// The client code goes in with a leading blank and in lower case, and every wanted line has it
// trimmed and in upper case: what is stored is the normalized code, not the typed one.
TEST_F(RegisterStore, RecordsAnArchiveAndReadsItBack) {
  ArchiveRecord a = sampleRecord(dir_.path(), "fatture_ricevute", sampleFiles(), {"meStesso", " rssmra80a01h501u "},
                                 kReceived);
  ASSERT_EQ(a.invoices.size(), 5u);
  Store store = open();
  ASSERT_TRUE(store.record(a));

  // By date (a file that could not be read has none), then as recorded.
  const std::string alfa = "  FPR12 IT/01234567890/01234567890/Alfa Servizi S.r.l. -> ";
  // Eight rows from five invoices: one for the unread file, three for the lot 1003, one each for
  // 1004 and 1001, two for 1002. The two documents of 31 January keep their order within the lot.
  // A party reads country/VAT number/tax code/name, with nothing between the slashes for what is
  // absent, and an absent amount is likewise empty rather than zero.
  const std::vector<std::string> want = {
      "meStesso RSSMRA80A01H501U R 1005 IT00000000000_X.xml.p7m\n  non letta\n",
      "meStesso RSSMRA80A01H501U R 1003 IT01234567890_LOT.xml\n" + alfa +
          "DE/123456789//Delta GmbH\n"
          "  0 TD01 EUR 2024-01-31 101 totale=122.00\n"
          "    aliquota=22.00 natura= imponibile=100.00 imposta=22.00 importo=\n",
      "meStesso RSSMRA80A01H501U R 1003 IT01234567890_LOT.xml\n" + alfa +
          "DE/123456789//Delta GmbH\n"
          "  1 TD24 EUR 2024-01-31 102 totale=\n"
          "    aliquota=22.00 natura= imponibile=0.10 imposta=0.02 importo=\n"
          "    aliquota=22.00 natura= imponibile=0.20 imposta=0.04 importo=\n"
          "    aliquota=22.00 natura= imponibile=-10.50 imposta=-2.31 importo=\n",
      "meStesso RSSMRA80A01H501U R 1003 IT01234567890_LOT.xml\n" + alfa +
          "DE/123456789//Delta GmbH\n"
          "  2 TD29 EUR 2024-02-01 103 totale=5.5\n"
          "    aliquota=10.00 natura= imponibile=5.00 imposta=0.50 importo=\n",
      "meStesso RSSMRA80A01H501U R 1004 IT09876543210_NC.xml\n"
      "  FPA12 IT/09876543210//Beta & Figli S.p.A. -> //80012345678/Comune di Localit\xC3\xA0\n"
      "  0 TD04 EUR 2024-02-29 NC-7 totale=61.00\n"
      "    aliquota=22.00 natura= imponibile=50.00 imposta=11.00 importo=\n",
      "meStesso RSSMRA80A01H501U R 1001 IT01234567890_FPR01.xml.p7m\n" + alfa +
          "//RSSMRA80A01H501U/Mario Rossi\n"
          "  0 TD01 EUR 2024-03-15 FT 1/2024 totale=1234.56\n"
          "    aliquota=22.00 natura= imponibile=1000.00 imposta=220.00 importo=\n"
          "    aliquota=0.00 natura=N4 imponibile=14.56 imposta=0.00 importo=\n",
      "meStesso RSSMRA80A01H501U R 1002 IT33445566778_S1.xml\n"
      "  FSM10 IT/33445566778//Giulia Bianchi -> //VRDGPP70A01F205Z/Gamma Snc\n"
      "  0 TD07 EUR 2024-04-02 S1 totale=\n"
      "    aliquota=22.00 natura= imponibile= imposta= importo=122.00\n"
      "    aliquota= natura=N2.2 imponibile= imposta=0.00 importo=50.00\n",
      "meStesso RSSMRA80A01H501U R 1002 IT33445566778_S1.xml\n"
      "  FSM10 IT/33445566778//Giulia Bianchi -> //VRDGPP70A01F205Z/Gamma Snc\n"
      "  1 TD08 EUR 2024-04-03 S2 totale=\n"
      "    aliquota= natura= imponibile= imposta=4.40 importo=24.40\n",
  };
  EXPECT_EQ(summaries(store), want);

  // The files of the signed invoice, as the archive holds them: the invoice
  // file first, then its metadata file and its XML.
  const auto files = sampleFiles();
  // The sample set begins with the three files of 1001, so here the index in the set is also the
  // position in the register. Size and digest are those of the file's own bytes, not of its
  // compressed form in the archive.
  std::vector<std::vector<std::string>> wantFiles;
  for (size_t i : {0, 1, 2}) {
    wantFiles.push_back({std::to_string(i), files[i].name, std::to_string(files[i].bytes.size()),
                         digest::sha256Hex(files[i].bytes)});
  }
  EXPECT_EQ(rawRows(registerFile(),
                    "SELECT f.position, f.name, f.size, f.sha256 FROM files f JOIN invoices i ON i.id = f.invoice_id "
                    "WHERE i.portal_id = '1001' ORDER BY f.position"),
            wantFiles);
  // The reason a file was not read, and where each invoice went.
  auto unread = rawRows(registerFile(),
                        "SELECT read_error, archive, recorded_at FROM invoices WHERE portal_id = '1005'");
  // An unread file still gets its invoice row, with the reason in read_error. The count is checked
  // before the row is indexed.
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_NE(unread[0][0].find("IT00000000000_X.xml.p7m"), std::string::npos) << unread[0][0];
  EXPECT_EQ(unread[0][1], a.archive);
  // The time comes in with the record instead of being taken from the clock on writing, which is
  // why a fixed value can be expected.
  EXPECT_EQ(unread[0][2], "1714557600");
  // WAL mode is kept in the database file itself, so a separate connection sees what the store
  // set.
  EXPECT_EQ(rawRows(registerFile(), "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  // user_version is an integer SQLite leaves to the application; the register keeps its schema
  // version there.
  EXPECT_EQ(rawRows(registerFile(), "PRAGMA user_version"),
            (std::vector<std::vector<std::string>>{{std::to_string(kRegisterVersion)}}));
}

// The answer is the part of the asked identifiers that is recorded: 1002 is in the register but
// not asked for, so it never appears, and 9999 and the empty identifier are asked for but simply
// left out.
TEST_F(RegisterStore, TellsWhichIdentifiersAreRecordedForAClientAndKind) {
  Store store = open();
  ASSERT_TRUE(store.record(sampleRecord(dir_.path(), "a", sampleFiles(), kRossi, kReceived)));
  // The content is no invoice at all, yet 2001 must be found below: an identifier counts as
  // recorded even when its file could not be read.
  ASSERT_TRUE(store.record(sampleRecord(dir_.path(), "b", {{"x.xml", "?", "2001"}}, kRossi, {"R", true})));
  const std::vector<std::string> asked = {"1001", "1005", "2001", "9999", ""};
  struct Case {
    const char* name;
    Client client;
    InvoiceKind kind;
    std::unordered_set<std::string> want;
  };
  // Client code, letter and cross-border flag make the key; the client's kind does not. The first
  // case asks as "incaricato" for what was recorded as "meStesso" and finds it, but not 2001,
  // which lies under the other flag.
  const Case cases[] = {
      {"same client, any case and blanks", {"incaricato", " rssmra80a01h501u"}, kReceived, {"1001", "1005"}},
      {"cross-border ones apart", kRossi, {"R", true}, {"2001"}},
      {"another client", {"meStesso", "01234567890"}, kReceived, {}},
      {"issued", kRossi, {"E", false}, {}},
      {"made available", kRossi, {"MD", false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = store.recorded(c.client, c.kind, asked);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// What a download of only the new invoices asks before it downloads.
TEST_F(RegisterStore, ADownloadAsksWhatIsAlreadyRecorded) {
  // A batch ties one client, kind and register file together for a whole download: it answers what
  // is there already, collects names, then records.
  InvoiceBatch batch(kRossi, kReceived, registerFile());
  auto none = batch.alreadyRecorded({"1001", "1002"});
  ASSERT_TRUE(none) << none.error().message();
  // No register yet means that nothing is recorded, which is an answer and not an error, and
  // asking must not leave an empty register behind.
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(registerFile())) << "asking made a register";

  auto files = sampleFiles();
  // record() is given only the archive, so the identifier of each file has to be added by name
  // before it.
  for (const auto& [name, id] : test::idsOf(files)) batch.add(name, id);
  auto sink = std::make_shared<testing::MemorySink>();
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
  auto n = batch.record(log, test::packArchive(dir_.path(), "fatture", files));
  ASSERT_TRUE(n) << n.error().message();
  // Counts invoices, neither the files of the archive nor the eight documents inside them.
  EXPECT_EQ(*n, 5u);
  EXPECT_NE(sink->text().find("registro delle fatture aggiornato: 5 fatture registrate in " + registerFile()),
            std::string::npos)
      << sink->text();
  auto found = batch.alreadyRecorded({"1001", "1002", "2002"});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (std::unordered_set<std::string>{"1001", "1002"}));

  // Overwrites the register with text. Unlike a register that does not exist, this has to be an
  // error: an empty answer would tell the download that everything is still to be fetched.
  std::ofstream(registerFile(), std::ios::binary | std::ios::trunc) << "rotto";
  EXPECT_FALSE(batch.alreadyRecorded({"1001"}));
}

// The second archive holds 1001 alone, with other content. Its record has to replace the first one
// with all its documents, files and VAT rows, and leave the other four invoices as they were. Had
// the three old files stayed, the join of documents and files below would give four rows instead
// of one.
TEST_F(RegisterStore, AnInvoiceRecordedAgainKeepsOnlyItsNewestArchive) {
  Store store = open();
  ArchiveRecord first = sampleRecord(dir_.path(), "primo", sampleFiles(), kRossi, kReceived);
  ArchiveRecord second = sampleRecord(dir_.path(), "secondo", {{"nuovo.xml", fixture("fpr12_cp1252.xml"), "1001"}},
                                      kRossi, kReceived);
  ASSERT_TRUE(store.record(first));
  ASSERT_TRUE(store.record(second));
  // Only 1001 moves to the second archive; a replacement that worked by archive instead of by
  // invoice would lose 1002 to 1005.
  EXPECT_EQ(rawRows(registerFile(), "SELECT portal_id, archive FROM invoices ORDER BY portal_id"),
            (std::vector<std::vector<std::string>>{{"1001", second.archive},
                                                   {"1002", first.archive},
                                                   {"1003", first.archive},
                                                   {"1004", first.archive},
                                                   {"1005", first.archive}}));
  // Nothing of the first record of 1001 is left behind.
  EXPECT_EQ(rawRows(registerFile(),
                    "SELECT d.number, f.name FROM invoices i JOIN documents d ON d.invoice_id = i.id "
                    "JOIN files f ON f.invoice_id = i.id WHERE i.portal_id = '1001'"),
            (std::vector<std::vector<std::string>>{{"A/12", "nuovo.xml"}}));
  // The join above does not reach the VAT rows, so they are checked here: none may point to an
  // invoice that is no longer there.
  EXPECT_EQ(rawRows(registerFile(), "SELECT count(*) FROM vat_rows WHERE invoice_id NOT IN (SELECT id FROM invoices)"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

// A register of the first version, as vesmo wrote it then: invoices,
// documents and files, no VAT rows.
constexpr const char* kVersion1Register = R"SQL(
CREATE TABLE invoices (
  id INTEGER PRIMARY KEY, client_kind TEXT NOT NULL, client_code TEXT NOT NULL, tipologia TEXT NOT NULL,
  transfrontaliere INTEGER NOT NULL, portal_id TEXT NOT NULL, file_name TEXT NOT NULL, archive TEXT NOT NULL,
  recorded_at INTEGER NOT NULL,
  read_error TEXT, format TEXT,
  seller_country TEXT, seller_vat TEXT, seller_tax_code TEXT, seller_name TEXT,
  buyer_country TEXT, buyer_vat TEXT, buyer_tax_code TEXT, buyer_name TEXT,
  UNIQUE (client_code, tipologia, transfrontaliere, portal_id));
CREATE TABLE documents (
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE, position INTEGER NOT NULL,
  document_type TEXT NOT NULL, currency TEXT NOT NULL, date TEXT NOT NULL, number TEXT NOT NULL, total TEXT,
  PRIMARY KEY (invoice_id, position)) WITHOUT ROWID;
CREATE TABLE files (
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE, position INTEGER NOT NULL,
  name TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, PRIMARY KEY (invoice_id, position)) WITHOUT ROWID;
INSERT INTO invoices VALUES (7, 'delegaDiretta', '01234567890', 'E', 0, '900', 'vecchia.xml', 'vecchio.zip', 1700000000, NULL,
  'FPR12', 'IT', '01234567890', NULL, 'Alfa Servizi S.r.l.', NULL, NULL, 'RSSMRA80A01H501U', 'Mario Rossi');
INSERT INTO documents VALUES (7, 0, 'TD01', 'EUR', '2023-11-30', '77', '244.00');
INSERT INTO files VALUES (7, 0, 'vecchia.xml', 1234, 'ab');
PRAGMA user_version = 1;
)SQL";

TEST_F(RegisterStore, BringsAFirstVersionRegisterUpToDate) {
  // SQLite creates a database file but not the folder it lies in.
  fs::create_directories(dir_.path() / "VESMO");
  rawExec(registerFile(), kVersion1Register);
  Store store = open();
  // Opening is what migrates: by the time open() returns, the version in the file has gone from 1
  // to the current one.
  EXPECT_EQ(rawRows(registerFile(), "PRAGMA user_version"),
            (std::vector<std::vector<std::string>>{{std::to_string(kRegisterVersion)}}));
  // What it held stays, readable and found, without a VAT summary.
  EXPECT_EQ(summaries(store), (std::vector<std::string>{"delegaDiretta 01234567890 E 900 vecchia.xml\n"
                                                        "  FPR12 IT/01234567890//Alfa Servizi S.r.l. -> "
                                                        "//RSSMRA80A01H501U/Mario Rossi\n"
                                                        "  0 TD01 EUR 2023-11-30 77 totale=244.00\n"}));
  // The lookup works on an invoice recorded before the migration; 901 was never in the register
  // and stays out.
  auto found = store.recorded({"delegaDiretta", "01234567890"}, {"E", false}, {"900", "901"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (std::unordered_set<std::string>{"900"}));
  // New invoices go in with their VAT rows, and the date index is there.
  ASSERT_TRUE(store.record(sampleRecord(dir_.path(), "nuovo", sampleFiles(), kRossi, kReceived)));
  // All eleven come from the new archive: two for 1001, three for 1002, five for 1003, one for
  // 1004, none for the unread 1005. The migrated invoice adds none, as the first version did not
  // keep them.
  EXPECT_EQ(rawRows(registerFile(), "SELECT count(*) FROM vat_rows"), (std::vector<std::vector<std::string>>{{"11"}}));
  // Indexes that SQLite makes by itself for keys have no SQL text, so the last condition leaves
  // only those created by a statement.
  EXPECT_EQ(rawRows(registerFile(),
                    "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'documents' "
                    "AND sql IS NOT NULL"),
            (std::vector<std::vector<std::string>>{{"documents_by_date"}}));
  // Opened again, it is not migrated twice.
  EXPECT_TRUE(Store::open(registerFile()));
}

TEST_F(RegisterStore, RefusesANewerRegisterWithoutChangingAByte) {
  fs::create_directories(dir_.path() / "VESMO");
  // Counted from the current version, so the test still means a newer register after the schema
  // moves on.
  const int newer = kRegisterVersion + 1;
  rawExec(registerFile(),
          fmt::format("CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = {};", newer));
  // Taken before the first attempt and compared after both, the plain open and the download's
  // record.
  const std::string before = test::readFile(registerFile());
  auto s = Store::open(registerFile());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find(registerFile()), std::string::npos) << s.error().message();
  // The fragment ends at the number because the message goes on after it.
  EXPECT_NE(s.error().message().find(fmt::format("versione più recente di vesmo (schema {}", newer)), std::string::npos)
      << s.error().message();
  // Nor does a download that would record into it.
  auto sink = std::make_shared<testing::MemorySink>();
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
  auto files = sampleFiles();
  InvoiceBatch batch(kRossi, kReceived, registerFile());
  for (const auto& [name, id] : test::idsOf(files)) batch.add(name, id);
  EXPECT_FALSE(batch.record(log, test::packArchive(dir_.path(), "fatture", files)));
  EXPECT_EQ(test::readFile(registerFile()), before);
  // Switching to WAL rewrites part of the database header, so the version has to be checked before
  // the journal mode is set; otherwise a refused register would already have been changed.
  EXPECT_FALSE(fs::exists(registerFile() + "-wal"));
}

// A register that cannot be read fails naming its file; so does the record
// of a download into it, which then logs one warning and leaves the archive
// in place.
TEST_F(RegisterStore, AnUnreadableRegisterFailsNamingIt) {
  struct Case {
    const char* name;
    std::string bytes;  // the file's; none: a folder in its place
  };
  // The second case is 16 + 4080 = 4096 bytes: a proper SQLite signature followed by filler, so
  // the file looks like a database until the rest of its header is read. The explicit length 16
  // keeps the zero byte that ends the signature, where a plain literal would stop before it.
  const Case cases[] = {
      {"text", "questo non è un registro\n"},
      {"damaged database", std::string("SQLite format 3\0", 16) + std::string(4080, '\x5a')},
      {"a folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, in place of the fixture's, since all three put something at the
    // same path inside it.
    testing::TempDir dir("vesmo-registro");
    const fs::path file = dir.path() / "VESMO" / kRegisterFileName;
    // With no bytes the register's own path becomes a folder; otherwise only its parent is made
    // and the file is written next.
    fs::create_directories(c.bytes.empty() ? file : file.parent_path());
    if (!c.bytes.empty()) std::ofstream(file, std::ios::binary) << c.bytes;

    auto s = Store::open(file.string());
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("registro delle fatture " + file.string()), std::string::npos)
        << s.error().message();

    auto sink = std::make_shared<testing::MemorySink>();
    auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
    auto files = sampleFiles();
    const std::string zip = test::packArchive(dir.path(), "fatture", files);
    InvoiceBatch batch(kRossi, kReceived, file.string());
    for (const auto& [name, id] : test::idsOf(files)) batch.add(name, id);
    // The failure is returned as well as logged, so the caller can tell it from a record that went
    // in.
    EXPECT_FALSE(batch.record(log, zip));
    const std::string text = sink->text();
    const std::string warning = "registro delle fatture non aggiornato";
    // The first and the last place of the warning are the same only if it occurs once. It must be
    // found first, because two failed searches would also compare equal.
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
    EXPECT_NE(text.find(test::asLogged(file.string())), std::string::npos) << text;
    // The archive is the download itself; failing to register it must not cost the user the files.
    EXPECT_TRUE(fs::exists(zip));
    if (!c.bytes.empty()) {
      // A refused file keeps its content: it is not replaced by a new, empty register. The folder
      // case has no bytes to compare.
      EXPECT_EQ(test::readFile(file), c.bytes);
    }
  }
}

TEST_F(RegisterStore, FiltersByClientKindAndDocumentDate) {
  Store store = open();
  ASSERT_TRUE(store.record(sampleRecord(dir_.path(), "a", sampleFiles(), kRossi, kReceived)));
  // The same signed invoice again, for another client and as issued, so FT 1/2024 is in the
  // register twice and only client or letter tells the two apart.
  ASSERT_TRUE(store.record(sampleRecord(dir_.path(), "b", {{"e.xml.p7m", fixture("fpr12_td01.xml.p7m"), "3001"}},
                                        {"incaricato", "01234567890"}, {"E", false})));
  struct Case {
    const char* name;
    Filter filter;
    std::vector<std::string> numbers;  // of the documents selected, in order ("-" for an unread file)
  };
  // A filter is client code, letter, first and last date; an empty field sets no limit, and both
  // dates are included. The unread file has no date, so it comes first when no dates are given but
  // is left out by any date limit, even an open start: up to 31 January gives 101 and 102 only.
  const Case cases[] = {
      {"everything", {}, {"-", "101", "102", "103", "NC-7", "FT 1/2024", "FT 1/2024", "S1", "S2"}},
      {"one client", {" 01234567890 ", "", "", ""}, {"FT 1/2024"}},
      {"received", {"", "R", "", ""}, {"-", "101", "102", "103", "NC-7", "FT 1/2024", "S1", "S2"}},
      {"made available", {"", "MD", "", ""}, {}},
      {"March", {"", "", "2024-03-01", "2024-03-31"}, {"FT 1/2024", "FT 1/2024"}},
      {"from April", {"", "", "2024-04-01", ""}, {"S1", "S2"}},
      {"up to January, both ends kept", {"", "", "", "2024-01-31"}, {"101", "102"}},
      {"one day", {"rssmra80a01h501u", "R", "2024-02-29", "2024-02-29"}, {"NC-7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> numbers;
    // Called once for each document, so the lot 1003 gives three entries. An unread file has no
    // number, hence the "-" chosen through its read error.
    auto s = store.documents(c.filter, [&](const DocumentRow& d) -> Status {
      numbers.push_back(d.readError.empty() ? d.number : "-");
      return {};
    });
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
}  // namespace vesmo::registro
