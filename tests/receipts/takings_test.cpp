/*
 * Checks how much money a receipts send stands for and how the rows of several sends add up by VAT
 * rate. Small builders make the records in memory, so neither test needs a register or a file.
 * sendTakings gets one send with an optional earlier one, while rateTotals gets a whole list and
 * its result is compared as text, order included.
 */
#include "receipts/takings.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesmo::receipts {
namespace {

Decimal d(std::string_view t) { return Decimal::parse(t).value(); }

ReceiptsSendRecord send(std::string channel, std::optional<Decimal> amount, std::vector<ReceiptsRowRecord> rows = {},
                        bool cancelled = false) {
  ReceiptsSendRecord s;
  s.channel = std::move(channel);
  s.portalId = "1";
  s.amount = amount;
  s.rows = std::move(rows);
  s.cancelled = cancelled;
  return s;
}

// Sets a counter and no amount or rows, so the takings can come only from the difference with an
// earlier reading.
ReceiptsSendRecord reading(std::string counter) {
  ReceiptsSendRecord s = send("DA", std::nullopt);
  s.counter = d(counter);
  return s;
}

ReceiptsRowRecord row(std::optional<Decimal> rate, std::string nature, std::string taxable, std::string tax,
                      std::string returns = "0", std::string voided = "0") {
  return {rate, std::move(nature), false, d(taxable), d(tax), d(returns), d(voided)};
}

TEST(ReceiptsTakings, EachSendAddsWhatItTook) {
  struct Case {
    const char* what;
    ReceiptsSendRecord send;
    std::optional<ReceiptsSendRecord> previous;
    std::string takings;  // "" for none
  } cases[] = {
      {"the listed amount", send("RT", d("1254.00"), {row(d("22.00"), "", "1000.00", "220.00")}), std::nullopt,
       "1254.00"},
      {"the rows when nothing is listed",
       send("RT", std::nullopt,
            {row(d("22.00"), "", "1000.00", "220.00", "12.30", "5.00"), row(std::nullopt, "N4", "100.00", "0")}),
       std::nullopt, "1320.00"},
      {"a cancelled send", send("CA", d("50.00"), {}, true), std::nullopt, ""},
      {"a counter's difference", reading("12300.00"), reading("11800.50"), "499.50"},
      {"a counter reset below the one before", reading("100.00"), reading("11800.50"), "-11700.50"},
      {"the first reading ever", reading("12300.00"), std::nullopt, ""},
  };
  // The rows case gives 1000.00 + 220.00 + 100.00 = 1320.00: returns and voids are not taken off
  // here, unlike in rateTotals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = sendTakings(c.send, c.previous);
    ASSERT_TRUE(t) << t.error().message();
    // The outer result tells failure from success, the inner optional tells whether there are
    // takings at all.
    EXPECT_EQ(*t ? (*t)->str() : "", c.takings);
  }
  ReceiptsSendRecord huge = reading("92233720368.54775807");
  // Subtracting -1.00 raises the huge counter by one, and that must come back as an error, not as
  // a wrapped amount.
  EXPECT_FALSE(sendTakings(huge, reading("-1.00")));
}

TEST(ReceiptsTakings, TotalsPerRateTakeReturnsAndVoidsOffAndLeaveCancelledSendsOut) {
  ReceiptsRowRecord ventilated{std::nullopt, "", true, d("40.00"), d("0"), d("0"), d("0")};
  auto totals = rateTotals({
      send("RT", d("1"),
           {row(d("22.00"), "", "1000.00", "220.00", "12.30", "5.00"), row(d("10.00"), "", "50.00", "5.00")}),
      send("RT", d("1"), {row(d("22"), "", "0.01", "0.00"), row(std::nullopt, "N4", "100.00", "0"), ventilated}),
      send("CA", d("1"), {row(d("22.00"), "", "999.00", "219.78")}, true),
      send("MC", d("1"), {row(std::nullopt, "N2", "3.00", "0"), row(d("4.00"), "", "10.00", "0.40")}),
  });
  ASSERT_TRUE(totals) << totals.error().message();
  std::vector<std::string> lines;
  for (const RateTotal& t : *totals) {
    lines.push_back(fmt::format("{} {}{} {} {}", t.rate ? t.rate->str() : "-", t.nature, t.ventilation ? "V" : "",
                                t.taxable.str(), t.tax.str()));
  }
  // 22 and 22.00 share one line: 1000.00 - 12.30 - 5.00 + 0.01 = 982.71, with the tax left at
  // 220.00. Rates sort as numbers, 4.00 before 10.00, and rows without a rate follow.
  EXPECT_EQ(lines, (std::vector<std::string>{"4.00  10.00 0.40", "10.00  50.00 5.00", "22.00  982.71 220.00",
                                             "- N2 3.00 0", "- N4 100.00 0", "- V 40.00 0"}));
}

}  // namespace
}  // namespace vesmo::receipts
