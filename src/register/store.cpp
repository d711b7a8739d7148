/*
 * Writes an archive's invoices to the register and looks up which ones it already holds. Opening
 * makes sure the file exists, reads the schema version before anything is written, sets the
 * connection's options and only then migrates. Recording takes the write lock and, for each
 * invoice, deletes the row with the same client, kind and identifier before inserting the new one
 * with its files, documents and VAT rows. Lookups use that same key, so both sides put the client
 * code through the same trimming and capitals. Both work on one connection, whose busy wait
 * recording changes and then puts back.
 */
#include "register/store.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "platform/private_files.h"
#include "platform/utf8_paths.h"
#include "portal/session.h"
#include "register/schema.h"

namespace vesmo::registro {

namespace fs = std::filesystem;

namespace {

// A register file made only the user can read (the folder is created when
// missing). One that is there already, or that another process makes
// meanwhile, is left as it is.
Status createPrivate(const std::string& path) {
  // With an error_code these calls report instead of throwing. A failed exists() counts as "not
  // there", and create_directories then overwrites ec, so a real problem shows up there or at the
  // creation.
  std::error_code ec;
  if (fs::exists(os::fsPath(path), ec)) return {};
  fs::create_directories(os::fsPath(path).parent_path(), ec);
  if (ec) return fail(Error(fmt::format("creazione della cartella del registro {}: {}", path, ec.message())));
  auto f = os::createExclusive(path);
  if (!f) {
    if (f.error().is(ErrorKind::Exist)) return {};
    return fail(Error::wrapPrefix("creazione del registro delle fatture: ", f.error()));
  }
  // Nothing is written to it: SQLite takes an empty file for a new database.
  std::fclose(*f);
  return {};
}

// "impossibile aprire il registro delle fatture <path>: <cause>"
Error unreadable(const Error& cause) { return Error::wrapPrefix("impossibile aprire il ", cause); }

// Only a to z change; the bytes of an accented letter in UTF-8 lie outside that range and pass as
// they are. SQLite's built-in upper(), which the filter queries apply, folds the same letters.
std::string upper(std::string_view s) {
  std::string out(unicode::trimSpace(s));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Lets bindOpt tell a missing value from a text.
std::optional<std::string> nonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Amounts are bound as text, not as doubles; Store::documents reads them back with Decimal::parse.
std::optional<std::string> decimalText(const std::optional<documents::Decimal>& d) {
  if (!d) return std::nullopt;
  return d->text();
}

// The statements of one record, prepared once.
struct RecordStatements {
  // All five have the same type and are filled by position in prepareRecord: a swapped pair would
  // still compile and run the wrong SQL.
  sql::Statement drop, invoice, document, vat, file;
};

Result<RecordStatements> prepareRecord(sql::Database& db) {
  auto drop = db.prepare(
      "DELETE FROM invoices WHERE client_code = ?1 AND tipologia = ?2 AND transfrontaliere = ?3 AND portal_id = ?4");
  // Parameters follow the column order: 1 to 7 say whose invoice it is and where it lies, 8 is the
  // read error, 9 the format, 10 to 13 the seller, 14 to 17 the buyer, 18 the file name.
  auto invoice = db.prepare(
      "INSERT INTO invoices (client_kind, client_code, tipologia, transfrontaliere, portal_id, archive, recorded_at, "
      "read_error, format, seller_country, seller_vat, seller_tax_code, seller_name, buyer_country, buyer_vat, "
      "buyer_tax_code, buyer_name, file_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
  auto document = db.prepare(
      "INSERT INTO documents (invoice_id, position, document_type, currency, date, number, total) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  auto vat = db.prepare(
      "INSERT INTO vat_rows (invoice_id, position, row, rate, nature, taxable, tax, amount) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  auto file = db.prepare("INSERT INTO files (invoice_id, position, name, size, sha256) VALUES (?1, ?2, ?3, ?4, ?5)");
  // Each result must hold a statement before the moves below dereference it; the first failure in
  // this order is the one returned.
  for (auto* s : {&drop, &invoice, &document, &vat, &file}) {
    if (!*s) return std::unexpected(s->error());
  }
  return RecordStatements{std::move(*drop), std::move(*invoice), std::move(*document), std::move(*vat),
                          std::move(*file)};
}

// Fills four parameters in a row from `first`: 10 covers 10 to 13 for the seller, 14 covers 14 to
// 17 for the buyer.
void bindParty(sql::Statement& s, int first, const documents::Party& p) {
  s.bindOpt(first, nonEmpty(p.vatCountry))
      .bindOpt(first + 1, nonEmpty(p.vatNumber))
      .bindOpt(first + 2, nonEmpty(p.taxCode))
      .bindOpt(first + 3, nonEmpty(p.name));
}

// Needs the caller's open transaction: it returns at the first failure with the delete and earlier
// inserts already done, and record() rolls them back.
Status writeInvoice(sql::Database& db, RecordStatements& st, const ArchiveRecord& a, const InvoiceRecord& r) {
  const std::string code = upper(a.client.code);
  const int64_t cross = a.kind.transfrontaliere ? 1 : 0;
  // For an invoice not recorded before, this matches no row and succeeds. If one archive names an
  // identifier twice, the later entry replaces the earlier.
  if (auto s = st.drop.bind(1, code).bind(2, a.kind.tipologia).bind(3, cross).bind(4, r.portalId).run(); !s) return s;
  const documents::Invoice* inv = r.invoice ? &*r.invoice : nullptr;
  st.invoice.bind(1, a.client.kind)
      .bind(2, code)
      .bind(3, a.kind.tipologia)
      .bind(4, cross)
      .bind(5, r.portalId)
      .bind(6, a.archive)
      .bind(7, static_cast<int64_t>(a.recordedAt))
      .bind(18, r.files.empty() ? std::string_view("") : std::string_view(r.files.front().name));
  // Bound values outlive a run, so both branches must set all of 8 to 17, or an invoice would take
  // over values from the one before it.
  if (inv == nullptr) {
    // The read error must not be NULL here: such an invoice gets no documents, and the query for
    // unread ones finds it by this column alone.
    st.invoice.bind(8, r.readError.empty() ? std::string("fattura non letta") : r.readError);
    for (int i = 9; i <= 17; i++) st.invoice.bindNull(i);
  } else {
    st.invoice.bindNull(8).bind(9, documents::formatName(inv->format));
    bindParty(st.invoice, 10, inv->seller);
    bindParty(st.invoice, 14, inv->buyer);
  }
  if (auto s = st.invoice.run(); !s) return s;
  // Taken before the inserts below, which may change the connection's last rowid.
  const int64_t id = db.lastInsertRowid();
  for (size_t i = 0; i < r.files.size(); i++) {
    const FileRecord& f = r.files[i];
    auto s =
        st.file.bind(1, id).bind(2, static_cast<int64_t>(i)).bind(3, f.name).bind(4, f.size).bind(5, f.sha256).run();
    if (!s) return s;
  }
  // An unread invoice still has its files recorded, so recordedFiles can return them.
  if (inv == nullptr) return {};
  for (size_t p = 0; p < inv->bodies.size(); p++) {
    const documents::Body& b = inv->bodies[p];
    auto s = st.document.bind(1, id)
                 .bind(2, static_cast<int64_t>(p))
                 .bind(3, b.documentType)
                 .bind(4, b.currency)
                 .bind(5, b.date)
                 .bind(6, b.number)
                 .bindOpt(7, decimalText(b.total))
                 .run();
    if (!s) return s;
    // A VAT row is tied to its document by invoice and position: the second document's three rows
    // get position 1 and rows 0, 1 and 2.
    for (size_t k = 0; k < b.vat.size(); k++) {
      const documents::VatRow& v = b.vat[k];
      s = st.vat.bind(1, id)
              .bind(2, static_cast<int64_t>(p))
              .bind(3, static_cast<int64_t>(k))
              .bindOpt(4, decimalText(v.rate))
              .bind(5, v.nature)
              .bindOpt(6, decimalText(v.taxable))
              .bindOpt(7, decimalText(v.tax))
              .bindOpt(8, decimalText(v.amount))
              .run();
      if (!s) return s;
    }
  }
  return {};
}

}  // namespace

std::string registerPath(const std::string& workDir) {
  return path::join({getPath({std::string(unicode::trimSpace(workDir))}), kRegisterFileName});
}

Result<Store> Store::open(const std::string& path, bool create, std::chrono::milliseconds busyTimeout) {
  std::error_code ec;
  // Checked first so that a caller can tell a missing register, by its NotExist kind, from one
  // that fails to open.
  if (!create && !fs::exists(os::fsPath(path), ec)) {
    return fail(Error(fmt::format("registro delle fatture {} non trovato", path), ErrorKind::NotExist));
  }
  if (create) {
    if (auto s = createPrivate(path); !s) return std::unexpected(s.error());
  }
  // ReadWrite even when `create` is set: createPrivate has made the file by now, with access for
  // the user only.
  auto db = sql::Database::open(path, sql::Database::Mode::ReadWrite);
  if (!db) return fail(unreadable(db.error()));
  // Set before the first statement, so that reading the version can already wait for another
  // process's lock.
  db->setBusyWait(busyTimeout);
  // Nothing is written before the version is known: a newer register stays
  // as it is, byte for byte.
  auto v = schemaVersion(*db);
  // Opening reads nothing, so a file that is not a database is found out here.
  if (!v) return fail(unreadable(v.error()));
  if (*v > kRegisterVersion) {
    return fail(newerSchemaError(path, *v, kRegisterVersion));
  }
  // Readers and a writer side by side. Set once, by the first to open it:
  // setting it again would wait for a writer of another process.
  // A page cache and a memory map large enough for a register of many
  // years: its exports walk it by date, which is not the order it was
  // written in.
  auto wal = db->exec("PRAGMA foreign_keys = ON; PRAGMA cache_size = -65536; PRAGMA mmap_size = 1073741824");
  // The three settings above belong to the connection and are needed at each opening; WAL mode is
  // kept in the file, so a later opening finds "wal" and skips the change.
  if (wal) {
    auto mode = db->queryText("PRAGMA journal_mode");
    if (!mode) wal = std::unexpected(mode.error());
    else if (*mode != "wal") wal = db->exec("PRAGMA journal_mode = WAL");
  }
  if (!wal) return fail(unreadable(wal.error()));
  // A file just created has version 0 in SQLite, so it takes this path too.
  if (*v < kRegisterVersion) {
    if (auto s = migrate(*db, kRegisterVersion); !s) return std::unexpected(s.error());
  }
  return Store(std::move(*db), busyTimeout);
}

Status Store::record(const ArchiveRecord& a, const RecordHooks& hooks) {
  if (a.invoices.empty()) return {};
  auto st = prepareRecord(db_);
  if (!st) return std::unexpected(st.error());
  // Puts the plain wait back on each way out, so that later statements don't call this record's
  // `waiting` hook.
  struct Restore {
    sql::Database& db;
    std::chrono::milliseconds limit;
    ~Restore() { db.setBusyWait(limit); }
  } restore{db_, busyTimeout_};
  db_.setBusyWait(busyTimeout_, hooks.waiting);
  // IMMEDIATE takes the write lock now, so any wait for another writer comes before the first
  // invoice is written.
  if (auto s = db_.exec("BEGIN IMMEDIATE"); !s) return s;
  for (size_t i = 0; i < a.invoices.size(); i++) {
    // The rollback's own result is dropped in favour of the error that caused it. If the third
    // invoice fails, none is kept, although `written` has already reported 1 and 2.
    if (auto s = writeInvoice(db_, *st, a, a.invoices[i]); !s) {
      (void)db_.exec("ROLLBACK");
      return s;
    }
    if (hooks.written) hooks.written(i + 1);
  }
  // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
  // then fail.
  if (auto s = db_.exec("COMMIT"); !s) {
    (void)db_.exec("ROLLBACK");
    return s;
  }
  return {};
}

Result<std::unordered_set<std::string>> Store::recorded(const Client& client, const InvoiceKind& kind,
                                                        const std::vector<std::string>& ids) {
  auto files = recordedFiles(client, kind, ids);
  if (!files) return std::unexpected(files.error());
  std::unordered_set<std::string> found;
  for (const auto& [id, r] : *files) found.insert(id);
  return found;
}

Result<std::unordered_map<std::string, RecordedInvoice>> Store::recordedFiles(const Client& client,
                                                                              const InvoiceKind& kind,
                                                                              const std::vector<std::string>& ids) {
  std::unordered_map<std::string, RecordedInvoice> found;
  // The LEFT JOIN keeps an invoice without files: it comes as one row with NULL file columns and
  // gets an entry with an empty list.
  auto q = db_.prepare(
      "SELECT i.archive, f.name, f.size, f.sha256 FROM invoices i LEFT JOIN files f ON f.invoice_id = i.id "
      "WHERE i.client_code = ?1 AND i.tipologia = ?2 AND i.transfrontaliere = ?3 AND i.portal_id = ?4 "
      "ORDER BY f.position");
  if (!q) return std::unexpected(q.error());
  // These three stay bound through each reset; the loop changes only the identifier.
  q->bind(1, upper(client.code)).bind(2, kind.tipologia).bind(3, int64_t{kind.transfrontaliere ? 1 : 0});
  // One read transaction for all the lookups.
  if (auto s = db_.exec("BEGIN"); !s) return std::unexpected(s.error());
  for (const auto& id : ids) {
    q->bind(4, id);
    for (;;) {
      auto row = q->step();
      if (!row) {
        q->reset();
        (void)db_.exec("ROLLBACK");
        return std::unexpected(row.error());
      }
      if (!*row) break;
      // The entry is made by the first row, so an identifier that is not recorded is absent from
      // the result.
      RecordedInvoice& r = found[id];
      r.archive = std::string(q->text(0));
      if (!q->isNull(1)) r.files.push_back({std::string(q->text(1)), q->integer(2), std::string(q->text(3))});
    }
    // Also leaves no statement in the middle of a read when COMMIT runs.
    q->reset();
  }
  if (auto s = db_.exec("COMMIT"); !s) return std::unexpected(s.error());
  return found;
}

}  // namespace vesmo::registro
