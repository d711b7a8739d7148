// What the recorded sends of daily takings add up to: the takings of each
// send, and the figures per VAT rate or nature that a practice copies into
// the VAT return. Cancelled sends never count; returns and voids are kept
// apart from takings and taken off the taxable amounts of the totals.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "register/receipts_record.h"

namespace vesmo::receipts {

using documents::Decimal;
using registro::ReceiptsRowRecord;
using registro::ReceiptsSendRecord;

// The takings one send adds, or nothing when it adds none that can be told:
//  - a cancelled send: nothing;
//  - a reading of cumulative counters (a vending machine): its counter less
//    the counter of `previous`, the same device's reading before it;
//    nothing without a previous reading (the first one ever) or a counter;
//  - any other: the amount the portal lists for it, else its rows' taxable
//    amounts and taxes together.
// An amount past the 64-bit range fails, naming the send.
Result<std::optional<Decimal>> sendTakings(const ReceiptsSendRecord& send,
                                           const std::optional<ReceiptsSendRecord>& previous);

// One VAT rate or nature over a range.
struct RateTotal {
  std::optional<Decimal> rate;  // none for a nature or ventilation
  std::string nature;
  bool ventilation = false;
  Decimal taxable;  // the rows' taxable amounts, returns and voids taken off
  Decimal tax;
};

// The totals of `sends` per VAT rate (ascending), then per nature
// (ascending), then ventilation; cancelled sends left out. An amount past
// the 64-bit range fails.
Result<std::vector<RateTotal>> rateTotals(const std::vector<ReceiptsSendRecord>& sends);

}  // namespace vesmo::receipts
