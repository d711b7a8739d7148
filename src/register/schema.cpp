#include "register/schema.h"

#include <array>

#include <fmt/format.h>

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

// kMigrations[i] takes a register from version i to version i + 1.
constexpr std::array<const char*, 2> kMigrations{kVersion1, kVersion2};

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
    if (auto s = db.exec(kMigrations[static_cast<size_t>(from)]); !s) {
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
