// The dates of an invoice search: as the search form's fields take them, and
// a long range as the windows the portal answers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/memory_sink.h"
#include "invoices/fatture.h"
#include "invoices/search_windows.h"

namespace vesmo {
namespace {

// gg/mm/aaaa as the ISO value of a date input, real dates only.
TEST(IsoDate, RealDatesOnly) {
  const struct {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"31/01/2024", "2024-01-31"}, {"29/02/2024", "2024-02-29"}, {"01/12/1999", "1999-12-01"},
      {"29/02/2023", std::nullopt},  // no leap day that year
      {"31/04/2024", std::nullopt}, {"00/01/2024", std::nullopt}, {"01/13/2024", std::nullopt},
      {"1/1/2024", std::nullopt},   {"2024-01-31", std::nullopt}, {"31/01/24", std::nullopt},
      {"3l/01/2024", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(isoDate(c.in), c.want) << c.in;
}

std::string show(const std::vector<DateWindow>& ws) {
  std::string s;
  for (const auto& w : ws) s += w.from + "-" + w.to + " ";
  return s;
}

// Consecutive windows of at most three months, calendar-correct at month
// ends and leap days; a shorter range is one window.
TEST(SearchWindows, ThreeMonthsAtMost) {
  const struct {
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"01/01/2024", "31/01/2024", "01/01/2024-31/01/2024 "},
      {"01/01/2024", "31/03/2024", "01/01/2024-31/03/2024 "},
      {"05/05/2024", "05/05/2024", "05/05/2024-05/05/2024 "},
      {"01/01/2024", "01/04/2024", "01/01/2024-31/03/2024 01/04/2024-01/04/2024 "},
      {"01/01/2024", "31/12/2024",
       "01/01/2024-31/03/2024 01/04/2024-30/06/2024 01/07/2024-30/09/2024 01/10/2024-31/12/2024 "},
      // No 30 February: the window ends the day before the month's last.
      {"30/11/2023", "31/05/2024", "30/11/2023-28/02/2024 29/02/2024-28/05/2024 29/05/2024-31/05/2024 "},
      {"30/11/2022", "31/03/2023", "30/11/2022-27/02/2023 28/02/2023-31/03/2023 "},
      {"31/12/2023", "30/06/2024", "31/12/2023-30/03/2024 31/03/2024-29/06/2024 30/06/2024-30/06/2024 "},
  };
  for (const auto& c : cases) {
    auto w = searchWindows(c.from, c.to);
    ASSERT_TRUE(w) << c.from << " " << w.error().message();
    EXPECT_EQ(show(*w), c.want) << c.from << " " << c.to;
  }
  const struct {
    const char* from;
    const char* to;
    const char* error;
  } bad[] = {
      {"31/02/2024", "31/03/2024", "data iniziale non valida: \"31/02/2024\" (formato gg/mm/aaaa)"},
      {"01/01/2024", "2024-03-31", "data finale non valida: \"2024-03-31\" (formato gg/mm/aaaa)"},
      {"02/01/2024", "01/01/2024", "la data iniziale 02/01/2024 è successiva alla data finale 01/01/2024"},
  };
  for (const auto& b : bad) {
    auto w = searchWindows(b.from, b.to);
    ASSERT_FALSE(w) << b.from;
    EXPECT_EQ(w.error().message(), b.error);
  }
}

TEST(SearchWindows, SplitInTwoDownToADay) {
  auto h = splitWindow({"01/01/2024", "31/01/2024"});
  ASSERT_TRUE(h);
  EXPECT_EQ(show({h->first, h->second}), "01/01/2024-16/01/2024 17/01/2024-31/01/2024 ");
  h = splitWindow({"28/02/2024", "01/03/2024"});
  ASSERT_TRUE(h);
  EXPECT_EQ(show({h->first, h->second}), "28/02/2024-29/02/2024 01/03/2024-01/03/2024 ");
  EXPECT_FALSE(splitWindow({"01/01/2024", "01/01/2024"}));
}

// A portal of invoices by day that lists at most `cap` per search and says
// how many it found; a search of a window in `failing` fails.
struct Portal {
  std::map<std::string, std::vector<std::string>> byDay;  // yyyy-mm-dd -> invoice ids
  size_t cap = 1000;
  std::vector<std::string> failing;
  std::vector<std::string> asked;

  Result<WindowList<std::string>> search(const DateWindow& w) {
    asked.push_back(w.from + "-" + w.to);
    for (const auto& f : failing) {
      if (w.from == f) return failf("servizio non disponibile");
    }
    auto iso = [](const std::string& d) { return d.substr(6, 4) + "-" + d.substr(3, 2) + "-" + d.substr(0, 2); };
    WindowList<std::string> out;
    int64_t found = 0;
    for (auto it = byDay.lower_bound(iso(w.from)); it != byDay.end() && it->first <= iso(w.to); ++it) {
      for (const auto& id : it->second) {
        if (out.entries.size() < cap) out.entries.push_back(id);
        found++;
      }
    }
    out.total = found;
    return out;
  }
};

class SearchAllWindows : public ::testing::Test {
 protected:
  Result<std::vector<std::string>> run(const std::string& from, const std::string& to) {
    return searchAllWindows<std::string>(
        log_, from, to, [&](const DateWindow& w) { return portal_.search(w); },
        [](const std::string& id) { return id; });
  }
  std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
  }
  Portal portal_;
  std::shared_ptr<testing::MemorySink> sink_ = std::make_shared<testing::MemorySink>();
  logger::LoggerPtr log_ = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
};

// A year in four windows, each invoice once even when two windows list it
// (an invoice the portal dates on both sides of a window's edge).
TEST_F(SearchAllWindows, AYearInFourWindowsEachInvoiceOnce) {
  portal_.byDay = {{"2024-01-01", {"a"}},
                   {"2024-02-29", {"b"}},
                   {"2024-03-31", {"c", "x"}},
                   {"2024-04-01", {"d", "x"}},
                   {"2024-12-31", {"e"}}};
  auto got = run("01/01/2024", "31/12/2024");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(joined(*got), "a b c x d e ");
  EXPECT_EQ(joined(portal_.asked),
            "01/01/2024-31/03/2024 01/04/2024-30/06/2024 01/07/2024-30/09/2024 01/10/2024-31/12/2024 ");
  EXPECT_NE(sink_->text().find("intervallo oltre 3 mesi: 4 ricerche"), std::string::npos) << sink_->text();
}

// A window whose list is capped is searched again in halves until every
// half lists all it found; a single day that is still capped fails.
TEST_F(SearchAllWindows, ShortListsAreSplitDownToADay) {
  for (int d = 1; d <= 9; d++) portal_.byDay[fmt::format("2024-01-0{}", d)] = {fmt::format("i{}", d)};
  portal_.cap = 3;
  auto got = run("01/01/2024", "09/01/2024");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(joined(*got), "i1 i2 i3 i4 i5 i6 i7 i8 i9 ");
  EXPECT_EQ(joined(portal_.asked),
            "01/01/2024-09/01/2024 01/01/2024-05/01/2024 01/01/2024-03/01/2024 04/01/2024-05/01/2024 "
            "06/01/2024-09/01/2024 06/01/2024-07/01/2024 08/01/2024-09/01/2024 ");
  EXPECT_NE(sink_->text().find("la ricerca dal 01/01/2024 al 09/01/2024 ha elencato 3 fatture su 9"), std::string::npos)
      << sink_->text();

  portal_.byDay["2024-01-05"] = {"j1", "j2", "j3", "j4"};
  auto capped = run("01/01/2024", "09/01/2024");
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(), "il portale ha trovato 4 fatture ma ne ha elencate solo 3");
}

// A failed search ends the run with its error; the log names the windows
// already done.
TEST_F(SearchAllWindows, AFailedWindowEndsTheSearch) {
  portal_.byDay = {{"2024-01-10", {"a"}}, {"2024-05-10", {"b"}}};
  portal_.failing = {"01/07/2024"};
  auto got = run("01/01/2024", "31/12/2024");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "servizio non disponibile");
  EXPECT_NE(sink_->text().find("ricerca dal 01/07/2024 al 30/09/2024 non riuscita; ricerche completate: "
                               "01/01/2024-31/03/2024, 01/04/2024-30/06/2024"),
            std::string::npos)
      << sink_->text();
  EXPECT_EQ(portal_.asked.size(), 3u);
}

}  // namespace
}  // namespace vesmo
