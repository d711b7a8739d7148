// Reading the register back: the documents a filter selects, each with its
// VAT summary.
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "register/store.h"

namespace vesmo::registro {

namespace {

// The invoices whose file could not be read: no document, no date.
constexpr const char* kUnreadQuery = R"SQL(
SELECT i.id, i.client_kind, i.client_code, i.tipologia, i.transfrontaliere, i.portal_id, i.archive, i.recorded_at,
       i.read_error, i.format,
       i.seller_country, i.seller_vat, i.seller_tax_code, i.seller_name,
       i.buyer_country, i.buyer_vat, i.buyer_tax_code, i.buyer_name,
       i.file_name
FROM invoices i
WHERE i.read_error IS NOT NULL
  AND (?1 = '' OR i.client_code = upper(trim(?1)))
  AND (?2 = '' OR i.tipologia = ?2)
ORDER BY i.id
)SQL";

// One row per VAT row of each document (one for a document without any),
// by date through the date index, so that the rows of one document come
// together and nothing needs sorting. The VAT rows of a document come as
// their key orders them; their order is checked below all the same, since
// no ORDER BY term says it (one would make SQLite sort every document's
// rows apart).
constexpr const char* kDocumentsQuery = R"SQL(
SELECT i.id, i.client_kind, i.client_code, i.tipologia, i.transfrontaliere, i.portal_id, i.archive, i.recorded_at,
       i.read_error, i.format,
       i.seller_country, i.seller_vat, i.seller_tax_code, i.seller_name,
       i.buyer_country, i.buyer_vat, i.buyer_tax_code, i.buyer_name,
       i.file_name,
       d.position, d.document_type, d.currency, d.date, d.number, d.total,
       v.row, v.rate, v.nature, v.taxable, v.tax, v.amount
FROM documents d INDEXED BY documents_by_date
JOIN invoices i ON i.id = d.invoice_id
LEFT JOIN vat_rows v ON v.invoice_id = d.invoice_id AND v.position = d.position
WHERE (?1 = '' OR i.client_code = upper(trim(?1)))
  AND (?2 = '' OR i.tipologia = ?2)
  AND (?3 = '' OR d.date >= ?3)
  AND (?4 = '' OR d.date <= ?4)
ORDER BY d.date, d.invoice_id, d.position
)SQL";

// The invoice's columns (0 to 18) of a row of either query, into `r`
// (whose strings keep their room from one row to the next).
void readInvoiceColumns(const sql::Statement& q, DocumentRow& r) {
  auto set = [&](std::string& to, int col) { to.assign(q.text(col)); };
  set(r.client.kind, 1);
  set(r.client.code, 2);
  set(r.kind.tipologia, 3);
  r.kind.transfrontaliere = q.integer(4) != 0;
  set(r.portalId, 5);
  set(r.archive, 6);
  r.recordedAt = static_cast<std::time_t>(q.integer(7));
  set(r.readError, 8);
  set(r.format, 9);
  for (auto [p, first] : {std::pair{&r.seller, 10}, std::pair{&r.buyer, 14}}) {
    set(p->vatCountry, first);
    set(p->vatNumber, first + 1);
    set(p->taxCode, first + 2);
    set(p->name, first + 3);
  }
  set(r.fileName, 18);
}

// An amount as recorded; the register holds only what Decimal::parse took,
// so a text it refuses now means a damaged register.
Result<std::optional<documents::Decimal>> amount(const sql::Statement& q, int col, const std::string& path) {
  if (q.isNull(col)) return std::optional<documents::Decimal>();
  auto d = documents::Decimal::parse(q.text(col));
  if (!d) return fail(Error::wrapPrefix(fmt::format("registro delle fatture {} danneggiato: ", path), d.error()));
  return std::optional<documents::Decimal>(std::move(*d));
}

}  // namespace

Status Store::documents(const Filter& f, const std::function<Status(const DocumentRow&)>& visit) {
  DocumentRow r;
  // Without a date there is nothing to compare: a date range leaves them
  // out.
  if (f.fromDate.empty() && f.toDate.empty()) {
    auto q = db_.prepare(kUnreadQuery);
    if (!q) return std::unexpected(q.error());
    q->bind(1, f.clientCode).bind(2, f.tipologia);
    for (;;) {
      auto more = q->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      readInvoiceColumns(*q, r);
      if (auto s = visit(r); !s) return s;
    }
  }

  auto q = db_.prepare(kDocumentsQuery);
  if (!q) return std::unexpected(q.error());
  q->bind(1, f.clientCode).bind(2, f.tipologia).bind(3, f.fromDate).bind(4, f.toDate);
  bool pending = false;
  int64_t id = -1;
  std::vector<std::pair<int64_t, size_t>> order;  // VAT row number, index in r.vat
  auto finish = [&] {
    if (std::is_sorted(order.begin(), order.end())) return;
    std::sort(order.begin(), order.end());
    std::vector<documents::VatRow> sorted;
    for (const auto& [row, i] : order) sorted.push_back(std::move(r.vat[i]));
    r.vat = std::move(sorted);
  };
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    const bool same = *more && pending && q->integer(0) == id && q->integer(19) == r.position;
    if (pending && !same) {
      finish();
      if (auto s = visit(r); !s) return s;
      pending = false;
    }
    if (!*more) return {};
    if (!pending) {
      id = q->integer(0);
      readInvoiceColumns(*q, r);
      r.position = static_cast<int>(q->integer(19));
      r.documentType.assign(q->text(20));
      r.currency.assign(q->text(21));
      r.date.assign(q->text(22));
      r.number.assign(q->text(23));
      auto total = amount(*q, 24, db_.path());
      if (!total) return std::unexpected(total.error());
      r.total = std::move(*total);
      r.vat.clear();
      order.clear();
      pending = true;
    }
    if (q->isNull(25)) continue;
    order.emplace_back(q->integer(25), r.vat.size());
    documents::VatRow& v = r.vat.emplace_back();
    std::optional<documents::Decimal>* fields[] = {&v.rate, &v.taxable, &v.tax, &v.amount};
    const int cols[] = {26, 28, 29, 30};
    for (int k = 0; k < 4; k++) {
      auto d = amount(*q, cols[k], db_.path());
      if (!d) return std::unexpected(d.error());
      *fields[k] = std::move(*d);
    }
    v.nature.assign(q->text(27));
  }
}

}  // namespace vesmo::registro
