// The daily takings of a shop end to end: a real Chromium signed in to the
// practice portal, its services for daily takings, the register on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fatture_support.h"
#include "receipts/corrispettivi.h"
#include "register/store.h"

namespace vesmo::e2e {
namespace {

constexpr const char* kShop = "01234567890";

// A quarter of a register's days, two rates each, and a cancelled fuel
// send that never counts.
fakeportal::ReceiptsShop quarterShop() {
  fakeportal::ReceiptsShop shop;
  for (int day = 1; day <= 90; day += 3) {
    const int month = 1 + (day - 1) / 30, dd = 1 + (day - 1) % 28;
    fakeportal::ReceiptsSend s;
    s.channel = "RT";
    s.id = fmt::format("RT{:03}", day);
    s.device = "96SRT001234";
    s.day = fmt::format("{:02}/{:02}/2025", dd, month);
    s.rows = {{"22,00", "", false, fmt::format("{},{:02}", 100 + day, day % 100), "22,22", "1,10", "0,00"},
              {"", "N4", false, "10,01", "0,00", "0,00", "0,50"}};
    shop.sends.push_back(s);
  }
  fakeportal::ReceiptsSend fuel;
  fuel.channel = "CA";
  fuel.id = "CA001";
  fuel.device = "POMPA1";
  fuel.day = "15/02/2025";
  fuel.cancelled = true;
  fuel.rows = {{"22,00", "", false, "40,98", "9,02"}};
  shop.sends.push_back(fuel);
  return shop;
}

class Corrispettivi : public FattureTest {
 protected:
  void shop(const fakeportal::ReceiptsShop& s, const std::function<void(fakeportal::ReceiptsKnobs&)>& knobs = {}) {
    auto sc = portal_.scenario();
    sc.receipts.shops[kShop] = s;
    if (knobs) knobs(sc.receipts);
    portal_.setScenario(sc);
  }
  Status run(const std::string& from, const std::string& to, bool onlyNew = false) {
    v_.SearchParams.DallaData = from;
    v_.SearchParams.AllaData = to;
    return receipts::Corrispettivi(v_, {kShop, "", "", {}, onlyNew}, out_);
  }
};

TEST_F(Corrispettivi, AQuarterOfARegisterIsRecordedToTheCent) {
  shop(quarterShop());
  auto s = run("01/01/2025", "31/03/2025");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  // The takings: each day's rates with their tax, returns and voids off;
  // the cancelled fuel send is listed but adds nothing.
  int64_t cents = 0;
  for (int day = 1; day <= 90; day += 3) cents += (100 + day) * 100 + day % 100 + 2222 - 110 + 1001 - 50;
  EXPECT_EQ(printed(), fmt::format("RT\t30\t30\t{}.{:02}\nCA\t1\t1\t0.00\n", cents / 100, cents % 100));

  auto store = registro::Store::open(registro::registerPath(work_.string()));
  ASSERT_TRUE(store) << store.error().message();
  int sends = 0, cancelled = 0;
  int64_t taxableCents = 0;
  ASSERT_TRUE(store->receipts({}, [&](const registro::ReceiptsSendRecord& r) -> Status {
    sends++;
    cancelled += r.cancelled ? 1 : 0;
    for (const auto& row : r.rows) taxableCents += row.taxable.units();
    return {};
  }));
  EXPECT_EQ(sends, 31);
  EXPECT_EQ(cancelled, 1);
  int64_t want = 4098;
  for (int day = 1; day <= 90; day += 3) want += (100 + day) * 100 + day % 100 + 1001;
  EXPECT_EQ(taxableCents, want);

  // Again with --solo-nuove: the same lines, nothing new, no detail asked.
  clearPrinted();
  const int details = portal_.receiptsCounts().details;
  ASSERT_TRUE(run("01/01/2025", "31/03/2025", true));
  EXPECT_EQ(printed(), fmt::format("RT\t30\t0\t{}.{:02}\nCA\t1\t0\t0.00\n", cents / 100, cents % 100));
  EXPECT_EQ(portal_.receiptsCounts().details, details);
}

TEST_F(Corrispettivi, TheServicesFaultsAndTheirOutcomes) {
  struct Case {
    const char* what;
    std::function<void(fakeportal::ReceiptsKnobs&)> knobs;
    std::string error;  // "" when the run succeeds
  } cases[] = {
      {"a 5xx once, then the list", [](auto& k) { k.listStatus = 503, k.listStatusTimes = 1; }, ""},
      {"data out of reach, twice",
       [](auto& k) { k.listWarning = "Dati momentaneamente non disponibili.", k.listWarningTimes = -1; },
       "non disponibile: Dati momentaneamente non disponibili."},
      {"a sign-in page instead of the list", [](auto& k) { k.listHtml = true; }, "json non valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakeportal::ReceiptsShop one;
    one.sends
        .push_back({"RT", "RT1", "96SRT001234", "03/03/2025", "20:00", "", {{"10,00", "", false, "100,00", "10,00"}}});
    shop(one, c.knobs);
    clearPrinted();
    auto s = run("01/03/2025", "31/03/2025");
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(printed(), "RT\t1\t1\t110.00\n");
    } else {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
      EXPECT_EQ(printed(), "");
    }
  }
}

TEST_F(Corrispettivi, AShopWithoutSendsAndAShopOfAnotherWorkingUser) {
  shop({});
  ASSERT_TRUE(run("01/03/2025", "31/03/2025"));
  EXPECT_EQ(printed(), "");
  EXPECT_NE(log().find("nessun corrispettivo della partita IVA 01234567890"), std::string::npos) << log();

  fakeportal::ReceiptsShop other = quarterShop();
  other.cliente = "ALTRO";
  shop(other);
  auto s = run("01/03/2025", "31/03/2025");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("403"), std::string::npos) << s.error().message();
}

}  // namespace
}  // namespace vesmo::e2e
