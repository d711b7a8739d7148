// The daily takings in the register: sends recorded and read back with
// their rows, a send recorded again, the lookup of recorded identifiers,
// and a vending machine's previous reading.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/scratch.h"
#include "register/store.h"

namespace vesmo::registro {
namespace {

using documents::Decimal;

Decimal d(std::string_view t) { return Decimal::parse(t).value(); }

// Client, reception date and source are the same for every send, so tests tell sends apart by
// channel, identifier, device and reading time.
ReceiptsSendRecord send(std::string channel, std::string id, std::string device, std::string readAt,
                        std::optional<Decimal> amount, std::vector<ReceiptsRowRecord> rows = {}) {
  ReceiptsSendRecord s;
  s.clientCode = "01234567890";
  s.channel = std::move(channel);
  s.portalId = std::move(id);
  s.device = std::move(device);
  s.readAt = std::move(readAt);
  s.receivedAt = "31/03/2025";
  s.amount = amount;
  s.source = "portale";
  s.rows = std::move(rows);
  return s;
}

// Flattens a send and its rows into one text, so that a single comparison covers them all. An
// absent rate, amount or counter shows as "-", and an empty nature leaves two spaces in a row, as
// in "[-  V 10.00 0 0 0]". Amounts keep the decimals they were recorded with, so "0" and "0.00"
// count as different.
std::string line(const ReceiptsSendRecord& s) {
  std::string out = fmt::format("{} {} {} {} {} importo={} contatore={}{}", s.clientCode, s.channel, s.portalId,
                                s.device, s.readAt, s.amount ? s.amount->str() : "-",
                                s.counter ? s.counter->str() : "-", s.cancelled ? " annullato" : "");
  for (const auto& r : s.rows) {
    out += fmt::format(" [{} {}{} {} {} {} {}]", r.rate ? r.rate->str() : "-", r.nature, r.ventilation ? " V" : "",
                       r.taxable.str(), r.tax.str(), r.returns.str(), r.voided.str());
  }
  return out;
}

class RegisterReceipts : public ::testing::Test {
 protected:
  Store open() {
    // No test here creates the VESMO folder, so opening the store has to do it.
    auto s = Store::open((dir_.path() / "VESMO" / kRegisterFileName).string());
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
    // functions returning void.
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return std::move(*s);
  }
  // Keeps the order in which the store visits the sends, so comparing the result checks the
  // sorting too.
  std::vector<std::string> listed(Store& store, const ReceiptsFilter& f) {
    std::vector<std::string> out;
    auto s = store.receipts(f, [&](const ReceiptsSendRecord& r) -> Status {
      out.push_back(line(r));
      // An empty Status is success and lets the visit go on to the next send.
      return {};
    });
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return out;
  }
  // GoogleTest builds a new fixture for each test, so every test starts with a register of its
  // own.
  testing::TempDir dir_{"vesmo-corrispettivi"};
};

TEST_F(RegisterReceipts, SendsAreReadBackWithTheirRowsByTimeAndFilter) {
  Store store = open();
  ReceiptsSendRecord cancelled = send("CA", "7", "POMPA1", "2025-03-30T21:00:00", d("50.00"));
  cancelled.cancelled = true;
  // The sends go in out of time order, 1002 first and 0999 last, so that the listing below can
  // come out right only if the store sorts by reading time. 0999 has neither amount nor rows and
  // must still be listed.
  ASSERT_TRUE(store.recordReceipts({send("RT", "1002", "96SRT1", "2025-03-31T20:00:00", d("1254.00"),
                                         {{d("22.00"), "", false, d("1027.91"), d("226.14"), d("12.30"), d("0.00")},
                                          {std::nullopt, "N4", false, d("100.00"), d("0"), d("0"), d("5.00")}}),
                                    send("RT", "1001", "96SRT1", "2025-03-30T20:00:00", d("10.00"),
                                         {{std::nullopt, "", true, d("10.00"), d("0"), d("0"), d("0")}}),
                                    cancelled, send("RT", "0999", "96SRT1", "2025-02-28T20:00:00", std::nullopt)},
                                   1743465600));
  // An empty filter selects everything, cancelled sends included.
  EXPECT_EQ(listed(store, {}),
            (std::vector<std::string>{
                "01234567890 RT 0999 96SRT1 2025-02-28T20:00:00 importo=- contatore=-",
                "01234567890 RT 1001 96SRT1 2025-03-30T20:00:00 importo=10.00 contatore=- [-  V 10.00 0 0 0]",
                "01234567890 CA 7 POMPA1 2025-03-30T21:00:00 importo=50.00 contatore=- annullato",
                "01234567890 RT 1002 96SRT1 2025-03-31T20:00:00 importo=1254.00 contatore=- [22.00  1027.91 226.14 "
                "12.30 0.00] [- N4 100.00 0 0 5.00]",
            }));
  // The channel matches in any letter case, and the last day counts in full: 1001, read at 20:00
  // on 2025-03-30, is in. 0999 falls before the range, 1002 after it, and 7 is of another channel.
  EXPECT_EQ(listed(store, {"01234567890", "rt", "2025-03-01", "2025-03-30"}),
            (std::vector<std::string>{
                "01234567890 RT 1001 96SRT1 2025-03-30T20:00:00 importo=10.00 contatore=- [-  V 10.00 0 0 0]"}));
  // Empty filter fields set no limit, so only the client code excludes the sends here. An unknown
  // client gives an empty list, not an error.
  EXPECT_TRUE(listed(store, {"99999999999", "", "", ""}).empty());

  // Recorded again: replaced, rows and all, never doubled.
  ASSERT_TRUE(store.recordReceipts({send("RT", "1001", "96SRT1", "2025-03-30T20:00:00", d("11.00"))}, 1743465700));
  // The new record of 1001 has no rows, so the line without brackets shows that the old
  // ventilation row went too.
  EXPECT_EQ(listed(store, {"", "RT", "2025-03-30", "2025-03-30"}),
            (std::vector<std::string>{"01234567890 RT 1001 96SRT1 2025-03-30T20:00:00 importo=11.00 contatore=-"}));

  // The lookup is per channel: 7 is recorded, but under CA, so asking under RT must not find it.
  // 2000 was never recorded.
  auto known = store.recordedReceipts("01234567890", "RT", {"1001", "1002", "7", "2000"});
  ASSERT_TRUE(known) << known.error().message();
  EXPECT_EQ(*known, (std::unordered_set<std::string>{"1001", "1002"}));
}

TEST_F(RegisterReceipts, AVendingMachinesPreviousReadingIsItsLatestBeforeNotCancelled) {
  Store store = open();
  auto reading = [](std::string id, std::string device, std::string at, std::string counter, bool cancelled = false) {
    ReceiptsSendRecord s = send("DA", std::move(id), std::move(device), std::move(at), std::nullopt);
    s.counter = d(counter);
    s.cancelled = cancelled;
    return s;
  };
  // Reading 3 is the latest of DA1 but cancelled, and reading 4 is later still but of another
  // device. Neither may be taken for DA1's previous one.
  ASSERT_TRUE(store.recordReceipts({reading("1", "DA1", "2024-12-30T06:00:00", "1000.00"),
                                    reading("2", "DA1", "2025-01-30T06:00:00", "1500.00"),
                                    reading("3", "DA1", "2025-02-27T06:00:00", "9999.00", true),
                                    reading("4", "DA2", "2025-02-28T06:00:00", "50.00")},
                                   1743465600));
  struct Case {
    std::string device, at, id;  // id "" for none
  } cases[] = {
      {"DA1", "2025-03-01T06:00:00", "2"}, {"DA1", "2025-01-30T06:00:00", "1"}, {"DA1", "2024-12-30T06:00:00", ""},
      {"DA2", "2025-03-01T06:00:00", "4"}, {"DA3", "2025-03-01T06:00:00", ""},
  };
  // For DA1 on 2025-03-01 the answer is 2, as 3 is cancelled. Asked at the very time of reading 2,
  // it is 1: the earlier reading must be strictly before, or a send would be compared with itself.
  // It may also lie in the year before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device + " " + c.at);
    auto prev = store.previousReading("01234567890", c.device, c.at);
    ASSERT_TRUE(prev) << prev.error().message();
    // Having no earlier reading, as for DA3 or for DA1's first, is a success holding an empty
    // optional, not a failure.
    EXPECT_EQ(*prev ? (*prev)->portalId : "", c.id);
  }
}

}  // namespace
}  // namespace vesmo::registro
