// Reading the register back: the documents a filter selects, each with its
// VAT summary.
#include <fmt/format.h>

#include "register/store.h"

namespace vesmo::registro {

namespace {

// One row per VAT row of each document (one for a document without any,
// one for an invoice whose file was not read), in document order, so that
// the rows of one document come together.
constexpr const char* kDocumentsQuery = R"SQL(
SELECT i.id, i.client_kind, i.client_code, i.tipologia, i.transfrontaliere, i.portal_id, i.archive, i.recorded_at,
       i.read_error, i.format,
       i.seller_country, i.seller_vat, i.seller_tax_code, i.seller_name,
       i.buyer_country, i.buyer_vat, i.buyer_tax_code, i.buyer_name,
       (SELECT f.name FROM files f WHERE f.invoice_id = i.id ORDER BY f.position LIMIT 1),
       d.position, d.document_type, d.currency, d.date, d.number, d.total,
       v.row, v.rate, v.nature, v.taxable, v.tax, v.amount
FROM invoices i
LEFT JOIN documents d ON d.invoice_id = i.id
LEFT JOIN vat_rows v ON v.invoice_id = d.invoice_id AND v.position = d.position
WHERE (?1 = '' OR i.client_code = upper(trim(?1)))
  AND (?2 = '' OR i.tipologia = ?2)
  AND (?3 = '' OR d.date >= ?3)
  AND (?4 = '' OR d.date <= ?4)
ORDER BY d.date, i.id, d.position, v.row
)SQL";

Party party(const sql::Statement& q, int first) {
  return Party{std::string(q.text(first)), std::string(q.text(first + 1)), std::string(q.text(first + 2)),
               std::string(q.text(first + 3))};
}

// An amount as recorded; the register holds only what Decimal::parse took,
// so a text it refuses now means a damaged register.
Result<std::optional<Decimal>> amount(const sql::Statement& q, int col, const std::string& path) {
  if (q.isNull(col)) return std::optional<Decimal>();
  auto d = Decimal::parse(q.text(col));
  if (!d) return fail(Error::wrapPrefix(fmt::format("registro delle fatture {} danneggiato: ", path), d.error()));
  return std::optional<Decimal>(std::move(*d));
}

}  // namespace

Status Store::documents(const Filter& f, const std::function<Status(const DocumentRow&)>& visit) {
  auto q = db_.prepare(kDocumentsQuery);
  if (!q) return std::unexpected(q.error());
  q->bind(1, f.clientCode).bind(2, f.tipologia).bind(3, f.fromDate).bind(4, f.toDate);
  std::optional<DocumentRow> current;
  int64_t currentId = -1;
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(more.error());
    const int64_t id = *more ? q->integer(0) : -1;
    const int position = *more && !q->isNull(19) ? static_cast<int>(q->integer(19)) : 0;
    if (current && (!*more || id != currentId || position != current->position)) {
      if (auto s = visit(*current); !s) return s;
      current.reset();
    }
    if (!*more) return {};
    if (!current) {
      DocumentRow r;
      r.client = {std::string(q->text(1)), std::string(q->text(2))};
      r.kind = {std::string(q->text(3)), q->integer(4) != 0};
      r.portalId = q->text(5);
      r.archive = q->text(6);
      r.recordedAt = static_cast<std::time_t>(q->integer(7));
      r.readError = q->text(8);
      r.format = q->text(9);
      r.seller = party(*q, 10);
      r.buyer = party(*q, 14);
      r.fileName = q->text(18);
      r.position = position;
      r.documentType = q->text(20);
      r.currency = q->text(21);
      r.date = q->text(22);
      r.number = q->text(23);
      auto total = amount(*q, 24, db_.path());
      if (!total) return std::unexpected(total.error());
      r.total = std::move(*total);
      current = std::move(r);
      currentId = id;
    }
    if (q->isNull(25)) continue;
    VatRow v;
    std::optional<Decimal>* fields[] = {&v.rate, &v.taxable, &v.tax, &v.amount};
    const int cols[] = {26, 28, 29, 30};
    for (int k = 0; k < 4; k++) {
      auto d = amount(*q, cols[k], db_.path());
      if (!d) return std::unexpected(d.error());
      *fields[k] = std::move(*d);
    }
    v.nature = q->text(27);
    current->vat.push_back(std::move(v));
  }
}

}  // namespace vesmo::registro
