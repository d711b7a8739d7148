#include "register/schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "portal/session.h"

namespace vesmo::registro {

namespace {

// Amounts are the exact decimal texts of the invoice (never REAL), dates
// YYYY-MM-DD, times UTC seconds. The tables below an invoice are stored in
// the order of their keys (WITHOUT ROWID): an invoice's rows lie together.
constexpr const char* kVersion1 = R"SQL(
CREATE TABLE invoices (
  id INTEGER PRIMARY KEY,
  client_kind TEXT NOT NULL,
  client_code TEXT NOT NULL,
  tipologia TEXT NOT NULL,
  transfrontaliere INTEGER NOT NULL,
  portal_id TEXT NOT NULL,
  file_name TEXT NOT NULL,
  archive TEXT NOT NULL,
  recorded_at INTEGER NOT NULL,
  read_error TEXT,
  format TEXT,
  seller_country TEXT, seller_vat TEXT, seller_tax_code TEXT, seller_name TEXT,
  buyer_country TEXT, buyer_vat TEXT, buyer_tax_code TEXT, buyer_name TEXT,
  UNIQUE (client_code, tipologia, transfrontaliere, portal_id)
);
CREATE TABLE documents (
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  document_type TEXT NOT NULL,
  currency TEXT NOT NULL,
  date TEXT NOT NULL,
  number TEXT NOT NULL,
  total TEXT,
  PRIMARY KEY (invoice_id, position)
) WITHOUT ROWID;
CREATE TABLE files (
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  PRIMARY KEY (invoice_id, position)
) WITHOUT ROWID;
)SQL";

constexpr const char* kVersion2 = R"SQL(
CREATE TABLE vat_rows (
  invoice_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  row INTEGER NOT NULL,
  rate TEXT,
  nature TEXT NOT NULL,
  taxable TEXT,
  tax TEXT,
  amount TEXT,
  PRIMARY KEY (invoice_id, position, row),
  FOREIGN KEY (invoice_id, position) REFERENCES documents(invoice_id, position) ON DELETE CASCADE
) WITHOUT ROWID;
-- Covering: a walk by date reads the documents from it alone.
CREATE INDEX documents_by_date ON documents(date, invoice_id, position, document_type, currency, number, total);
)SQL";

// The daily takings of shops: one row per send (a device's reading) and
// one per VAT rate or nature of it. Amounts are exact decimal texts, times
// YYYY-MM-DDThh:mm:ss as the device read them.
constexpr const char* kVersion4 = R"SQL(
CREATE TABLE receipt_sends (
  id INTEGER PRIMARY KEY,
  client_code TEXT NOT NULL,
  channel TEXT NOT NULL,
  portal_id TEXT NOT NULL,
  device TEXT NOT NULL,
  read_at TEXT NOT NULL,
  received_at TEXT NOT NULL,
  cancelled INTEGER NOT NULL,
  amount TEXT,
  counter TEXT,
  source TEXT NOT NULL,
  recorded_at INTEGER NOT NULL,
  UNIQUE (client_code, channel, portal_id)
);
CREATE TABLE receipt_rows (
  send_id INTEGER NOT NULL REFERENCES receipt_sends(id) ON DELETE CASCADE,
  row INTEGER NOT NULL,
  rate TEXT,
  nature TEXT NOT NULL,
  ventilation INTEGER NOT NULL,
  taxable TEXT NOT NULL,
  tax TEXT NOT NULL,
  returns TEXT NOT NULL,
  voided TEXT NOT NULL,
  PRIMARY KEY (send_id, row)
) WITHOUT ROWID;
CREATE INDEX receipt_sends_by_time ON receipt_sends(read_at);
CREATE INDEX receipt_sends_by_device ON receipt_sends(client_code, device, read_at);
)SQL";

// A tax code as the folder of a client shows it: eleven digits (a company's,
// or a VAT number), or a person's sixteen characters (letters, digits and,
// where a clash of codes replaced digits, the letters that stand for them).
bool looksLikeTaxCode(std::string_view s) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto number = [&](char c) { return digit(c) || std::string_view("LMNPQRSTUV").find(c) != std::string_view::npos; };
  if (s.size() == 11) return std::all_of(s.begin(), s.end(), digit);
  if (s.size() != 16) return false;
  constexpr std::string_view kShape = "LLLLLLNNLNNLNNNL";  // L a letter, N a digit or its letter
  for (size_t i = 0; i < s.size(); i++) {
    if (!(kShape[i] == 'L' ? letter(s[i]) : number(s[i]))) return false;
  }
  return true;
}

// The client folder of an archive of a run over many clients,
// ".../VESMO/fatture/<E|R>/<key>/<name>.zip" (either separator), in
// capitals; none for any other path.
std::optional<std::string> clientFolderOf(std::string_view archive) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= archive.size();) {
    const size_t end = std::min(archive.find_first_of("/\\", at), archive.size());
    parts.push_back(archive.substr(at, end - at));
    at = end + 1;
  }
  if (parts.size() < 5) return std::nullopt;
  const auto n = parts.size();
  const std::string_view zip = parts[n - 1], key = parts[n - 2], kind = parts[n - 3];
  if (parts[n - 5] != kRootSegment || parts[n - 4] != "fatture" || (kind != "E" && kind != "R") || key.empty() ||
      zip.size() <= 4 || !unicode::equalFold(zip.substr(zip.size() - 4), ".zip")) {
    return std::nullopt;
  }
  std::string out(key);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Version 3. Invoices downloaded by an appointed subject for a delegating
// one (tipoUtenza incaricato, opera incaricoDelega) used to be recorded
// under the appointing subject; they belong to the delegating one, whose
// folder a run over many clients put them in. The register never kept the
// opera nor the delegating subject, so what can be told comes from the
// archive's path alone:
//
//  - an archive of a run over many clients lies in the client's folder,
//    .../VESMO/fatture/<E|R>/<key>/, whose key is the delegating subject's
//    code (made safe) for incaricoDelega and the appointing subject's
//    otherwise. A key that differs from the recorded code and has the
//    shape of a tax code or VAT number can only be a delegating subject's:
//    making an appointing code safe never gives another valid code. Those
//    rows move to it;
//  - a single run (no clients file) put its archive straight in
//    .../VESMO/fatture/<E|R>/, with nothing of the delegating subject: its
//    rows stay, as do rows whose key is not shaped like a code (a code the
//    safe name changed) or whose archive was recorded under another path.
//
// A moved invoice may meet the same invoice already recorded for the
// delegating subject (the unique client, kind and identifier): as when an
// invoice is recorded again, the newest record stays and the other goes,
// with its documents and files.
Status delegatingSubjects(sql::Database& db) {
  struct Move {
    int64_t id;
    std::string code;
    int64_t at;
  };
  std::vector<Move> moves;
  auto rows = db.prepare(
      "SELECT id, client_code, archive, recorded_at FROM invoices WHERE client_kind = 'incaricato' "
      "ORDER BY recorded_at, id");
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto row = rows->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto key = clientFolderOf(rows->text(2));
    if (key && *key != rows->text(1) && looksLikeTaxCode(*key)) {
      moves.push_back({rows->integer(0), *key, rows->integer(3)});
    }
  }
  auto same = db.prepare(
      "SELECT o.id, o.recorded_at FROM invoices i JOIN invoices o ON o.client_code = ?2 AND o.tipologia = i.tipologia "
      "AND o.transfrontaliere = i.transfrontaliere AND o.portal_id = i.portal_id WHERE i.id = ?1");
  auto drop = db.prepare("DELETE FROM invoices WHERE id = ?1");
  auto move = db.prepare("UPDATE invoices SET client_code = ?2 WHERE id = ?1");
  for (auto* st : {&same, &drop, &move}) {
    if (!*st) return std::unexpected(st->error());
  }
  // Oldest first: of two moved records of one invoice the newer replaces
  // the older.
  for (const Move& m : moves) {
    same->bind(1, m.id).bind(2, m.code);
    auto found = same->step();
    if (!found) return std::unexpected(found.error());
    const bool clash = *found;
    const int64_t otherId = clash ? same->integer(0) : 0, otherAt = clash ? same->integer(1) : 0;
    same->reset();
    if (clash && (otherAt > m.at || (otherAt == m.at && otherId > m.id))) {
      if (auto s = drop->bind(1, m.id).run(); !s) return s;
      continue;
    }
    if (clash) {
      if (auto s = drop->bind(1, otherId).run(); !s) return s;
    }
    if (auto s = move->bind(1, m.id).bind(2, m.code).run(); !s) return s;
  }
  return {};
}

// One step of the schema: statements, or code where statements alone
// cannot tell.
struct Migration {
  const char* sql;
  Status (*code)(sql::Database&);
};

// kMigrations[i] takes a register from version i to version i + 1.
constexpr std::array<Migration, 4> kMigrations{{
    {kVersion1, nullptr},
    {kVersion2, nullptr},
    {nullptr, &delegatingSubjects},
    {kVersion4, nullptr},
}};

}  // namespace

Error newerSchemaError(const std::string& path, int found, int known) {
  return Error(fmt::format(
      "registro delle fatture {} scritto da una versione più recente di vesmo (schema {}, questa versione conosce "
      "fino allo schema {}): aggiornare vesmo; il registro non è stato modificato",
      path, found, known));
}

Result<int> schemaVersion(sql::Database& db) {
  auto v = db.queryInt("PRAGMA user_version");
  if (!v) return std::unexpected(v.error());
  return static_cast<int>(*v);
}

Status migrate(sql::Database& db, int target) {
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s;
  auto done = [&](Status s) -> Status {
    if (!s) {
      (void)db.exec("ROLLBACK");
      return s;
    }
    return db.exec("COMMIT");
  };
  auto v = schemaVersion(db);
  if (!v) return done(std::unexpected(v.error()));
  if (*v > target) {
    return done(fail(newerSchemaError(db.path(), *v, target)));
  }
  for (int from = *v; from < target && from < static_cast<int>(kMigrations.size()); from++) {
    const Migration& m = kMigrations[static_cast<size_t>(from)];
    if (auto s = m.sql != nullptr ? db.exec(m.sql) : m.code(db); !s) {
      return done(fail(Error::wrapPrefix(fmt::format("aggiornamento del registro allo schema {}: ", from + 1),
                                         s.error())));
    }
  }
  if (*v < target) {
    if (auto s = db.exec(fmt::format("PRAGMA user_version = {}", target)); !s) return done(s);
  }
  return done({});
}

}  // namespace vesmo::registro
