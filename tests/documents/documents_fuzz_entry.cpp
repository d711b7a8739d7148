#include "documents_fuzz_entry.h"

#include <string_view>

#include "documents/invoice.h"
#include "documents/receipts.h"
#include "documents/signed_file.h"

namespace vesmo::documents {

namespace {

// Every figure read, so that a bad one would be touched.
void touch(const Invoice& inv) {
  size_t n = formatName(inv.format).size() + inv.seller.name.size() + inv.buyer.vatNumber.size();
  for (const Body& b : inv.bodies) {
    n += b.date.size() + b.number.size() + (b.total ? b.total->str().size() : 0);
    Decimal sum;
    for (const VatRow& r : b.vat) {
      for (const auto* d : {&r.rate, &r.taxable, &r.tax, &r.amount}) {
        if (!*d) continue;
        if (auto s = sum.plus(**d)) sum = *s;
        n += (*d)->text().size();
      }
    }
    n += sum.str().size();
  }
  (void)n;
}

void touch(const ReceiptsSend& send) {
  size_t n = send.deviceId.size() + send.readAt.size();
  Decimal sum;
  for (const ReceiptsRow& r : send.rows) {
    for (const auto* d : {&r.rate, &r.tax, &r.partial, &r.returns, &r.voided, &r.notCollected}) {
      if (!*d) continue;
      if (auto s = sum.plus(**d)) sum = *s;
    }
    if (auto s = sum.plus(r.amount)) sum = *s;
  }
  n += sum.str().size();
  (void)n;
}

}  // namespace

void readFileForFuzzing(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto extracted = extractSigned(bytes, "fuzz.xml.p7m")) {
    if (auto inv = readInvoice(extracted->xml, "fuzz.xml")) touch(*inv);
  }
  if (auto inv = readInvoice(bytes, "fuzz.xml")) touch(*inv);
  if (auto send = readReceipts(bytes, "fuzz.xml")) touch(*send);
}

}  // namespace vesmo::documents
