// Whose invoices the register records them under: the working user of a
// download as the register knows it, and the register of the second schema
// brought up to date, with the invoices that an appointed subject
// downloaded for a delegating one moved to the delegating subject wherever
// their archive's path tells it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/scratch.h"
#include "register/recording.h"
#include "register/schema.h"
#include "register/sqlite.h"
#include "register/store.h"
#include "register_support.h"

namespace vesmo::registro {
namespace {

namespace fs = std::filesystem;
using test::rawExec;
using test::rawRows;
using Rows = std::vector<std::vector<std::string>>;

TEST(RegisterClient, IsTheSubjectWhoseInvoicesTheyAre) {
  struct Case {
    utenzaParams utenza;
    Client want;
  };
  const Case cases[] = {
      {{"meStesso", "", "", ""}, {"meStesso", "UTENTE.PROVA"}},
      {{"incaricato", "RSSMRA80A01H501U", "", ""}, {"incaricato", "RSSMRA80A01H501U"}},
      {{"incaricato", "RSSMRA80A01H501U", "incaricoDiretto", ""}, {"incaricato", "RSSMRA80A01H501U"}},
      {{"incaricato", "RSSMRA80A01H501U", "incaricoDelega", "BNCLRA70C41F205Y"}, {"incaricato", "BNCLRA70C41F205Y"}},
      {{"delegaDiretta", "", "", "BNCLRA70C41F205Y"}, {"delegaDiretta", "BNCLRA70C41F205Y"}},
  };
  for (const auto& c : cases) {
    Vesmo session;
    session.Credentials.Username = "UTENTE.PROVA";
    session.Utenza = c.utenza;
    const Client got = clientOf(session);
    EXPECT_EQ(got.kind, c.want.kind) << c.utenza.TipoUtenza << " " << c.utenza.Opera;
    EXPECT_EQ(got.code, c.want.code) << c.utenza.TipoUtenza << " " << c.utenza.Opera;
  }
}

// An invoice of a second-schema register, with one document and one file.
struct Recorded {
  int id;
  const char* kind;
  const char* code;
  const char* tipologia;
  int cross;
  const char* portalId;
  std::string archive;
  int at;
};

const std::string kFolder = "/studio/lavoro/VESMO/fatture";

// The rows, and where each must end up after the migration: under which
// code, or gone (""), replaced by a newer record of the same invoice.
const struct {
  Recorded row;
  const char* after;
} kRows[] = {
    // A run over many clients put the delegating subject's invoices in its
    // folder: they move to it, whatever the separators and letter case.
    {{1, "incaricato", "RSSMRA80A01H501U", "E", 0, "100", kFolder + "/E/01234567890/fatture_emesse.zip", 1000},
     "01234567890"},
    {{2, "incaricato", "RSSMRA80A01H501U", "R", 0, "200",
      "C:\\Studio\\VESMO\\fatture\\R\\bnclra70c41f205y\\fatture_ricevute.ZIP", 1000},
     "BNCLRA70C41F205Y"},
    {{3, "incaricato", "RSSMRA80A01H501U", "E", 0, "300", kFolder + "/E/MRTMTT25D09F2LMX/f.zip", 1000},
     "MRTMTT25D09F2LMX"},
    // The appointing subject's own folder, a single run's folder, a key that
    // is no code, an archive elsewhere: nothing tells, they stay.
    {{4, "incaricato", "RSSMRA80A01H501U", "E", 0, "400", kFolder + "/E/RSSMRA80A01H501U/f.zip", 1000},
     "RSSMRA80A01H501U"},
    {{5, "incaricato", "RSSMRA80A01H501U", "E", 0, "500", kFolder + "/E/f.zip", 1000}, "RSSMRA80A01H501U"},
    {{6, "incaricato", "RSSMRA80A01H501U", "E", 0, "600", kFolder + "/E/Studio_Bianchi/f.zip", 1000},
     "RSSMRA80A01H501U"},
    {{7, "incaricato", "RSSMRA80A01H501U", "E", 0, "610", kFolder + "/E/ABCDEFGHIJKLMNOP/f.zip", 1000},
     "RSSMRA80A01H501U"},
    {{8, "incaricato", "RSSMRA80A01H501U", "E", 0, "620", "/altrove/01234567890/f.zip", 1000}, "RSSMRA80A01H501U"},
    {{9, "incaricato", "RSSMRA80A01H501U", "E", 0, "630", kFolder + "/E/01234567890/note.txt", 1000},
     "RSSMRA80A01H501U"},
    // Other kinds are not touched.
    {{10, "delegaDiretta", "VRDLGU75B02F205X", "E", 0, "640", kFolder + "/E/01234567890/f.zip", 1000},
     "VRDLGU75B02F205X"},
    // The same invoice recorded for the delegating subject already: the
    // newer record stays.
    {{11, "delegaDiretta", "01234567890", "E", 0, "700", kFolder + "/E/01234567890/d.zip", 2000}, "01234567890"},
    {{12, "incaricato", "RSSMRA80A01H501U", "E", 0, "700", kFolder + "/E/01234567890/f.zip", 1500}, ""},
    {{13, "delegaDiretta", "01234567890", "E", 0, "800", kFolder + "/E/01234567890/d.zip", 1000}, ""},
    {{14, "incaricato", "RSSMRA80A01H501U", "E", 0, "800", kFolder + "/E/01234567890/f.zip", 3000}, "01234567890"},
    // Two appointing subjects' records of one invoice: the newer.
    {{15, "incaricato", "RSSMRA80A01H501U", "R", 1, "900", kFolder + "/R/01234567890/f.zip", 1000}, ""},
    {{16, "incaricato", "VRDLGU75B02F205X", "R", 1, "900", kFolder + "/R/01234567890/g.zip", 1200}, "01234567890"},
};

std::string sqlText(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

TEST(RegisterMigration, MovesWhatTheArchivePathTellsToTheDelegatingSubject) {
  testing::TempDir dir("vesmo-registro");
  fs::create_directories(dir.path() / "VESMO");
  const std::string file = (dir.path() / "VESMO" / kRegisterFileName).string();
  {
    // The second schema, as this code wrote it.
    auto db = sql::Database::open(file, sql::Database::Mode::ReadWriteCreate);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(migrate(*db, 2));
  }
  std::string sql;
  for (const auto& [r, after] : kRows) {
    sql += fmt::format(
        "INSERT INTO invoices (id, client_kind, client_code, tipologia, transfrontaliere, portal_id, file_name, "
        "archive, recorded_at) VALUES ({}, '{}', '{}', '{}', {}, '{}', 'f{}.xml', {}, {});\n"
        "INSERT INTO documents VALUES ({}, 0, 'TD01', 'EUR', '2024-01-02', 'N{}', '12.20');\n"
        "INSERT INTO vat_rows VALUES ({}, 0, 0, '22.00', '', '10.00', '2.20', NULL);\n"
        "INSERT INTO files VALUES ({}, 0, 'f{}.xml', 10, 'ab');\n",
        r.id, r.kind, r.code, r.tipologia, r.cross, r.portalId, r.id, sqlText(r.archive), r.at, r.id, r.id, r.id, r.id,
        r.id);
  }
  rawExec(file, sql);
  ASSERT_EQ(rawRows(file, "PRAGMA user_version"), (Rows{{"2"}}));

  auto store = Store::open(file);
  ASSERT_TRUE(store) << store.error().message();

  Rows want, wantIds;
  for (const auto& [r, after] : kRows) {
    if (*after == '\0') continue;
    want.push_back({std::to_string(r.id), r.kind, after, r.archive});
    wantIds.push_back({std::to_string(r.id)});
  }
  EXPECT_EQ(rawRows(file, "SELECT id, client_kind, client_code, archive FROM invoices ORDER BY id"), want);
  // What a dropped record held went with it.
  for (const char* table : {"documents", "vat_rows", "files"}) {
    EXPECT_EQ(rawRows(file, fmt::format("SELECT invoice_id FROM {} ORDER BY 1", table)), wantIds) << table;
  }
  EXPECT_EQ(rawRows(file, "PRAGMA user_version"), (Rows{{std::to_string(kRegisterVersion)}}));
  EXPECT_EQ(rawRows(file, "PRAGMA foreign_key_check"), Rows{});

  // A download for the delegating subject finds them.
  auto found = store->recorded({"incaricato", "01234567890"}, {"E", false}, {"100", "600", "700", "800"});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (std::unordered_set<std::string>{"100", "700", "800"}));
  // Opened again, nothing more changes.
  store = Store::open(file);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(rawRows(file, "SELECT id, client_kind, client_code, archive FROM invoices ORDER BY id"), want);
}

}  // namespace
}  // namespace vesmo::registro
