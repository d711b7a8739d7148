// `vesmo corrispettivi` end to end against the stand-alone practice portal's
// daily takings (fakeportal --corrispettivi): the built binary, a real
// browser, a shop's every day recorded to the cent, and each shop seen only
// by its owner's working user.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "portal_process.h"

namespace vesmo::clitest {
namespace {

const std::vector<std::string> kCredentials = {"-u", "utente.prova", "-p", "segreto-di-prova", "--pin", "1234567890"};

class CorrispettiviCli : public VesmoRun {
 protected:
  Outcome corrispettivi(const Portal& portal, std::vector<std::string> extra, const std::string& from = "01/02/2025",
                        const std::string& to = "28/02/2025") {
    std::vector<std::string> a = {"corrispettivi",           "--dalladata", from, "--alladata", to, "--workdir",
                                  (dir_ / "lavoro").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), kCredentials.begin(), kCredentials.end());
    return run(portal.origin(), a);
  }
};

// The takings of n days of the portal's register, worked out here from its
// rates and amounts (22, 10 and 4 per cent; the tax to the cent, half up).
std::string takings(int days, int firstDay) {
  int64_t cents = 0;
  for (int64_t n = firstDay; n < firstDay + days; n++) {
    for (auto [percent, taxable] : {std::pair<int64_t, int64_t>{22, 15000 + n * 137 % 10000},
                                    {10, 5000 + n * 53 % 3000},
                                    {4, 2000 + n * 29 % 1000}}) {
      cents += taxable + (taxable * percent + 50) / 100;
    }
  }
  return fmt::format("{}.{:02}", cents / 100, cents % 100);
}

TEST_F(CorrispettiviCli, EveryDayOfTheShopRecordedToTheCent) {
  // The register sends from 20/01: February's days are its 13th to 40th.
  Portal portal({"--corrispettivi", "01234567890", "--from", "20/01/2025", "--to", "31/03/2025"});
  ASSERT_FALSE(portal.origin().empty());
  auto r = corrispettivi(portal, {"--tipoutenza", "meStesso", "--piva", "01234567890"});
  ASSERT_EQ(r.status, 0) << r.out << logText();
  EXPECT_EQ(r.out, "RT\t28\t28\t" + takings(28, 12) + "\n") << logText();
}

// A year: four three-month windows, every day once.
TEST_F(CorrispettiviCli, AYearInWindowsEveryDayOnce) {
  Portal portal({"--corrispettivi", "01234567890", "--from", "01/01/2025", "--to", "31/12/2025"});
  ASSERT_FALSE(portal.origin().empty());
  auto r = corrispettivi(portal, {"--tipoutenza", "meStesso", "--piva", "01234567890"}, "01/01/2025", "31/12/2025");
  ASSERT_EQ(r.status, 0) << r.out << logText();
  EXPECT_EQ(r.out, "RT\t365\t365\t" + takings(365, 0) + "\n") << logText();
}

// With --clienti the shops are the clients' own: the signed-in user and
// another client are refused (403), their owner gets them.
TEST_F(CorrispettiviCli, AShopSeenOnlyByItsOwner) {
  Portal portal({"--clienti", "2", "--corrispettivi", "11111111111,22222222222", "--from", "01/02/2025", "--to",
                 "28/02/2025"});
  ASSERT_FALSE(portal.origin().empty());
  struct Case {
    std::vector<std::string> utenza;
    bool served;
  } cases[] = {
      {{"--tipoutenza", "meStesso"}, false},
      {{"--tipoutenza", "delegaDiretta", "--delegante", "CLIENTE00001"}, false},
      {{"--tipoutenza", "delegaDiretta", "--delegante", "CLIENTE00002"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utenza.back());
    fs::remove_all(logFile().parent_path() / "diagnostica");  // this run's snapshot only
    auto args = c.utenza;
    args.insert(args.end(), {"--piva", "22222222222"});
    auto r = corrispettivi(portal, args);
    if (c.served) {
      ASSERT_EQ(r.status, 0) << r.out << logText();
      EXPECT_EQ(r.out, "RT\t28\t28\t" + takings(28, 0) + "\n");
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "");
      // The portal's refusal, in the log and in the snapshot the failure
      // leaves.
      EXPECT_NE(logText().find("corrispettivi della partita IVA 22222222222 non scaricati"), std::string::npos)
          << logText();
      EXPECT_NE(logText().find("ha risposto 403"), std::string::npos) << logText();
      std::string note;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(logFile().parent_path() / "diagnostica", ec)) {
        note += slurp(e.path() / "nota.json");
      }
      EXPECT_NE(note.find("ha risposto 403"), std::string::npos) << note << logText();
    }
  }
}

// Flags the portal cannot make shops of: it does not start.
TEST(CorrispettiviPortal, RefusesShopsItCannotMake) {
  const std::vector<std::vector<std::string>> cases = {
      {"--corrispettivi", "1234567890", "--from", "01/02/2025", "--to", "28/02/2025"},
      {"--corrispettivi", "11111111111,11111111111", "--from", "01/02/2025", "--to", "28/02/2025"},
      {"--corrispettivi", "11111111111,", "--from", "01/02/2025", "--to", "28/02/2025"},
      {"--clienti", "1", "--corrispettivi", "11111111111,22222222222", "--from", "01/02/2025", "--to", "28/02/2025"},
      {"--corrispettivi", "11111111111", "--from", "01/03/2025", "--to", "28/02/2025"},
      {"--corrispettivi", "11111111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[1]);
    Portal portal(c);
    EXPECT_EQ(portal.origin(), "");
  }
  Portal good({"--corrispettivi", "11111111111,22222222222", "--from", "01/02/2025", "--to", "28/02/2025"});
  EXPECT_NE(good.origin(), "");
}

}  // namespace
}  // namespace vesmo::clitest
