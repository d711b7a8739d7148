// What the register keeps of the daily takings (corrispettivi) a shop's
// devices sent: one record per send, one row per VAT rate or nature of it.
// Amounts are exact decimals, never binary floating point.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "documents/decimal.h"

namespace vesmo::registro {

// One VAT rate or nature of a send.
struct ReceiptsRowRecord {
  std::optional<documents::Decimal> rate;  // percent; none for a nature or ventilation
  std::string nature;
  bool ventilation = false;
  documents::Decimal taxable;
  documents::Decimal tax;
  documents::Decimal returns;  // resi
  documents::Decimal voided;   // annulli
};

struct ReceiptsSendRecord {
  std::string clientCode;  // the shop's VAT number, as the portal was asked for it
  std::string channel;     // RT, MC, DA, CA, DC
  std::string portalId;    // idInvio
  std::string device;      // the device's serial number
  std::string readAt;      // YYYY-MM-DDThh:mm:ss
  std::string receivedAt;  // as the portal wrote it
  bool cancelled = false;  // a cancelled send: kept, never counted as takings
  // The takings the portal's list gives for the send.
  std::optional<documents::Decimal> amount;
  // A vending machine's cumulative counter at this reading: its takings
  // are the difference from the reading before.
  std::optional<documents::Decimal> counter;
  std::string source;  // "portale" (the REST services) or "xml" (the original file)
  std::vector<ReceiptsRowRecord> rows;
};

// What `vesmo registro --corrispettivi` selects; an empty field selects
// everything.
struct ReceiptsFilter {
  std::string clientCode;
  std::string channel;
  std::string fromDate, toDate;  // YYYY-MM-DD, both included: the day of the reading
};

}  // namespace vesmo::registro
