// The daily takings in the register: Store's methods for them.
#include <fmt/format.h>

#include "base/unicode.h"
#include "register/store.h"

namespace vesmo::registro {

namespace {

using documents::Decimal;

// Gives codes one form: outer space trimmed and ASCII letters raised, so " ab12" becomes "AB12".
// recordReceipts stores client codes this way and the lookups pass theirs through here too; if one
// side stopped, equal codes would no longer match. Bytes outside a-z, those of UTF-8 sequences
// included, keep their value.
std::string upper(std::string_view s) {
  std::string out(unicode::trimSpace(s));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An absent amount becomes NULL rather than "0", so that storedOptional can tell the two apart
// when reading back.
std::optional<std::string> decimalText(const std::optional<Decimal>& d) {
  if (!d) return std::nullopt;
  return d->str();
}

// A stored amount read back; one that is not a decimal (a file written by
// hand) fails naming its place.
Result<Decimal> storedAmount(std::string_view text, std::string_view what, int64_t sendId) {
  auto d = Decimal::parse(text);
  if (!d) return failf("registro: invio {}, {}: {}", sendId, what, d.error().message());
  return *d;
}

// Has three outcomes: NULL gives a success holding nothing, a decimal gives its value, and text
// that does not parse gives the error of storedAmount. Callers must test the Result first and only
// then the optional inside it.
Result<std::optional<Decimal>> storedOptional(const sql::Statement& q, int col, std::string_view what, int64_t sendId) {
  if (q.isNull(col)) return std::optional<Decimal>();
  auto d = storedAmount(q.text(col), what, sendId);
  if (!d) return std::unexpected(d.error());
  return std::optional<Decimal>(*d);
}

// The columns of a send in the order the queries below select them.
constexpr const char* kSendColumns =
    "s.id, s.client_code, s.channel, s.portal_id, s.device, s.read_at, s.received_at, s.cancelled, s.amount, "
    "s.counter, s.source";

// Reads the current row of `q` by position, so indexes 0 to 10 must follow kSendColumns: a column
// added in the middle there shifts those after it here. `id` is set first because the error
// messages name it. The VAT rows are not read here; `rows` stays empty until readRows fills it.
Result<ReceiptsSendRecord> readSend(const sql::Statement& q, int64_t& id) {
  id = q.integer(0);
  ReceiptsSendRecord s;
  s.clientCode = q.text(1);
  s.channel = q.text(2);
  s.portalId = q.text(3);
  s.device = q.text(4);
  s.readAt = q.text(5);
  s.receivedAt = q.text(6);
  s.cancelled = q.integer(7) != 0;
  auto amount = storedOptional(q, 8, "importo", id);
  if (!amount) return std::unexpected(amount.error());
  auto counter = storedOptional(q, 9, "contatore", id);
  if (!counter) return std::unexpected(counter.error());
  s.amount = *amount;
  s.counter = *counter;
  s.source = q.text(10);
  return s;
}

// Appends the VAT rows of send `id` to `s`. One statement serves all the sends of a walk, so each
// way out resets it: SQLite refuses to bind a statement that is still in the middle of its
// results.
Status readRows(sql::Statement& rows, int64_t id, ReceiptsSendRecord& s) {
  rows.bind(1, id);
  for (;;) {
    auto more = rows.step();
    if (!more) {
      rows.reset();
      return std::unexpected(more.error());
    }
    if (!*more) break;
    ReceiptsRowRecord r;
    auto rate = storedOptional(rows, 0, "aliquota", id);
    if (!rate) {
      rows.reset();
      return std::unexpected(rate.error());
    }
    r.rate = *rate;
    r.nature = rows.text(1);
    r.ventilation = rows.integer(2) != 0;
    // Both arrays and columns 3 to 6 of the query run in the same order: i = 2 reads column 5 into
    // `returns` and calls it "resi" in an error.
    Decimal* fields[] = {&r.taxable, &r.tax, &r.returns, &r.voided};
    const char* names[] = {"imponibile", "imposta", "resi", "annulli"};
    for (int i = 0; i < 4; ++i) {
      auto d = storedAmount(rows.text(3 + i), names[i], id);
      if (!d) {
        rows.reset();
        return std::unexpected(d.error());
      }
      *fields[i] = *d;
    }
    s.rows.push_back(std::move(r));
  }
  rows.reset();
  return {};
}

}  // namespace

// Writes all the sends in one transaction, or none of them. Client, channel and portal id identify
// a send; the stored one is deleted before the insert, so recording it again replaces it, and of
// two equal ones in `sends` the later stays.
Status Store::recordReceipts(const std::vector<ReceiptsSendRecord>& sends, std::time_t recordedAt) {
  if (sends.empty()) return {};
  auto drop = db_.prepare("DELETE FROM receipt_sends WHERE client_code = ?1 AND channel = ?2 AND portal_id = ?3");
  auto send = db_.prepare(
      "INSERT INTO receipt_sends (client_code, channel, portal_id, device, read_at, received_at, cancelled, amount, "
      "counter, source, recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  auto row = db_.prepare(
      "INSERT INTO receipt_rows (send_id, row, rate, nature, ventilation, taxable, tax, returns, voided) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  for (auto* s : {&drop, &send, &row}) {
    if (!*s) return std::unexpected(s->error());
  }
  db_.setBusyWait(busyTimeout_);
  // IMMEDIATE takes SQLite's write lock at once, so waiting for another writer happens here, under
  // the busy wait just set, and not halfway through the inserts.
  if (auto s = db_.exec("BEGIN IMMEDIATE"); !s) return s;
  auto write = [&]() -> Status {
    for (const ReceiptsSendRecord& r : sends) {
      const std::string client = upper(r.clientCode);
      if (auto s = drop->bind(1, client).bind(2, r.channel).bind(3, r.portalId).run(); !s) return s;
      send->bind(1, client)
          .bind(2, r.channel)
          .bind(3, r.portalId)
          .bind(4, r.device)
          .bind(5, r.readAt)
          .bind(6, r.receivedAt)
          .bind(7, int64_t{r.cancelled ? 1 : 0})
          .bindOpt(8, decimalText(r.amount))
          .bindOpt(9, decimalText(r.counter))
          .bind(10, r.source)
          .bind(11, static_cast<int64_t>(recordedAt));
      if (auto s = send->run(); !s) return s;
      // Must be read before the row inserts below, since each of them changes the last rowid.
      const int64_t id = db_.lastInsertRowid();
      // The index goes into the `row` column, by which receipts() sorts to give the rows back in
      // this order.
      for (size_t i = 0; i < r.rows.size(); ++i) {
        const ReceiptsRowRecord& x = r.rows[i];
        row->bind(1, id)
            .bind(2, static_cast<int64_t>(i))
            .bindOpt(3, decimalText(x.rate))
            .bind(4, x.nature)
            .bind(5, int64_t{x.ventilation ? 1 : 0})
            .bind(6, x.taxable.str())
            .bind(7, x.tax.str())
            .bind(8, x.returns.str())
            .bind(9, x.voided.str());
        if (auto s = row->run(); !s) return s;
      }
    }
    return {};
  };
  if (auto s = write(); !s) {
    (void)db_.exec("ROLLBACK");
    return s;
  }
  // A COMMIT that fails on a busy database leaves the transaction open; the rollback ends it, so
  // that a later BEGIN can succeed.
  if (auto s = db_.exec("COMMIT"); !s) {
    (void)db_.exec("ROLLBACK");
    return s;
  }
  return {};
}

// Gives those of `ids` the register holds for this client and channel. Cancelled sends are found
// too, as the query does not look at that flag.
Result<std::unordered_set<std::string>> Store::recordedReceipts(const std::string& clientCode,
                                                                const std::string& channel,
                                                                const std::vector<std::string>& ids) {
  std::unordered_set<std::string> found;
  auto q = db_.prepare("SELECT 1 FROM receipt_sends WHERE client_code = ?1 AND channel = ?2 AND portal_id = ?3");
  if (!q) return std::unexpected(q.error());
  // Bound once: SQLite keeps bindings across a reset, so the loop changes only the id.
  q->bind(1, upper(clientCode)).bind(2, channel);
  for (const auto& id : ids) {
    q->bind(3, id);
    auto row = q->step();
    q->reset();
    if (!row) return std::unexpected(row.error());
    if (*row) found.insert(id);
  }
  return found;
}

// An empty filter field switches its condition off. The dates compare with the first ten
// characters of read_at: "2024-03-15T18:00:00" is cut to "2024-03-15" and so meets a toDate of
// that day, which the whole text, sorting after it, would not. The record given to `visit` lives
// only for that call, so pointers into it must not be kept.
Status Store::receipts(const ReceiptsFilter& f, const std::function<Status(const ReceiptsSendRecord&)>& visit) {
  auto q = db_.prepare(fmt::format(
      "SELECT {} FROM receipt_sends s WHERE (?1 = '' OR s.client_code = ?1) AND (?2 = '' OR s.channel = ?2) "
      "AND (?3 = '' OR substr(s.read_at, 1, 10) >= ?3) AND (?4 = '' OR substr(s.read_at, 1, 10) <= ?4) "
      "ORDER BY s.read_at, s.channel, s.device, s.portal_id",
      kSendColumns));
  auto rows = db_.prepare(
      "SELECT rate, nature, ventilation, taxable, tax, returns, voided FROM receipt_rows WHERE send_id = ?1 "
      "ORDER BY row");
  if (!q) return std::unexpected(q.error());
  if (!rows) return std::unexpected(rows.error());
  q->bind(1, upper(f.clientCode)).bind(2, upper(f.channel)).bind(3, f.fromDate).bind(4, f.toDate);
  // One transaction around both statements, so that a send and its rows come from the same state
  // of the database even if another process writes meanwhile. It stays open while `visit` runs.
  if (auto s = db_.exec("BEGIN"); !s) return s;
  auto walk = [&]() -> Status {
    for (;;) {
      auto more = q->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      int64_t id = 0;
      auto send = readSend(*q, id);
      if (!send) return std::unexpected(send.error());
      if (auto s = readRows(*rows, id, *send); !s) return s;
      if (auto s = visit(*send); !s) return s;
    }
  };
  Status s = walk();
  // The walk may have stopped midway, on an error or because `visit` failed; the reset ends the
  // query's read before the transaction is closed.
  q->reset();
  (void)db_.exec(s ? "COMMIT" : "ROLLBACK");
  return s;
}

// Finds the latest reading strictly before `readAt` that has a counter and is not cancelled, or
// nothing for a first reading. Times compare as text, which follows time order because they are
// written from year down to second. The record comes without its VAT rows.
Result<std::optional<ReceiptsSendRecord>> Store::previousReading(const std::string& clientCode,
                                                                 const std::string& device, const std::string& readAt) {
  auto q = db_.prepare(
      fmt::format("SELECT {} FROM receipt_sends s WHERE s.client_code = ?1 AND s.device = ?2 AND s.read_at < ?3 "
                  "AND s.counter IS NOT NULL AND s.cancelled = 0 ORDER BY s.read_at DESC, s.portal_id DESC LIMIT 1",
                  kSendColumns));
  if (!q) return std::unexpected(q.error());
  q->bind(1, upper(clientCode)).bind(2, device).bind(3, readAt);
  auto more = q->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<ReceiptsSendRecord>();
  int64_t id = 0;
  auto send = readSend(*q, id);
  q->reset();
  if (!send) return std::unexpected(send.error());
  return std::optional<ReceiptsSendRecord>(std::move(*send));
}

}  // namespace vesmo::registro
