/*
 * Adds up recorded sends in exact decimals, in two independent ways: one figure for a single send,
 * or totals per rate, nature or ventilation over many. Both do their arithmetic through the two
 * local helpers, so a result out of range comes back as an error naming the send.
 */
#include "receipts/takings.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

#include <fmt/format.h>

namespace vesmo::receipts {

namespace {

// a + b, or an error naming `what`.
Result<Decimal> sum(const Decimal& a, const Decimal& b, const std::string& what) {
  auto s = a.plus(b);
  if (!s) return failf("{}: importo fuori dall'intervallo", what);
  return *s;
}

// a - b, or an error naming `what`.
Result<Decimal> minus(const Decimal& a, const Decimal& b, const std::string& what) {
  // The smallest 64-bit value has no positive counterpart, so negating it below would overflow; it
  // is refused first.
  if (b.units() == std::numeric_limits<int64_t>::min()) return failf("{}: importo fuori dall'intervallo", what);
  return sum(a, Decimal::fromUnits(-b.units(), b.scale()), what);
}

}  // namespace

Result<std::optional<Decimal>> sendTakings(const ReceiptsSendRecord& send,
                                           const std::optional<ReceiptsSendRecord>& previous) {
  const std::string what = fmt::format("invio {} {}", send.channel, send.portalId);
  if (send.cancelled) return std::optional<Decimal>();
  if (send.counter) {
    if (!previous || !previous->counter) return std::optional<Decimal>();
    auto d = minus(*send.counter, *previous->counter, what);
    if (!d) return std::unexpected(d.error());
    return std::optional<Decimal>(*d);
  }
  if (send.amount) return std::optional<Decimal>(*send.amount);
  Decimal total;
  for (const ReceiptsRowRecord& r : send.rows) {
    for (const Decimal* d : {&r.taxable, &r.tax}) {
      auto s = sum(total, *d, what);
      if (!s) return std::unexpected(s.error());
      total = *s;
    }
  }
  return std::optional<Decimal>(total);
}

Result<std::vector<RateTotal>> rateTotals(const std::vector<ReceiptsSendRecord>& sends) {
  std::vector<RateTotal> out;
  for (const ReceiptsSendRecord& send : sends) {
    if (send.cancelled) continue;
    const std::string what = fmt::format("invio {} {}", send.channel, send.portalId);
    for (const ReceiptsRowRecord& r : send.rows) {
      auto it = std::find_if(out.begin(), out.end(), [&](const RateTotal& t) {
        // The has_value comparison comes first, so when t has a rate r has one too and both can be
        // dereferenced.
        return t.ventilation == r.ventilation && t.nature == r.nature && t.rate.has_value() == r.rate.has_value() &&
               (!t.rate || *t.rate == *r.rate);
      });
      if (it == out.end()) {
        out.push_back(RateTotal{r.rate, r.nature, r.ventilation, Decimal(), Decimal()});
        it = out.end() - 1;
      }
      auto taxable = sum(it->taxable, r.taxable, what);
      // Each step runs only if the one before succeeded, so one check after the chain covers all
      // three: 100 taxable with 10 returned and 5 voided adds 85.
      if (taxable) taxable = minus(*taxable, r.returns, what);
      if (taxable) taxable = minus(*taxable, r.voided, what);
      if (!taxable) return std::unexpected(taxable.error());
      auto tax = sum(it->tax, r.tax, what);
      if (!tax) return std::unexpected(tax.error());
      it->taxable = *taxable;
      it->tax = *tax;
    }
  }
  std::sort(out.begin(), out.end(), [](const RateTotal& a, const RateTotal& b) {
    // Ranks the groups: 0 with a rate, 1 a nature, 2 ventilation. Ties go to the nature, and then,
    // between two rates, to the lower one.
    auto key = [](const RateTotal& t) { return std::tuple(t.rate ? 0 : (t.ventilation ? 2 : 1), t.nature); };
    if (key(a) != key(b)) return key(a) < key(b);
    return a.rate && b.rate && *a.rate < *b.rate;
  });
  return out;
}

}  // namespace vesmo::receipts
