// The dates of an invoice search as the search form's fields take them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "invoices/fatture.h"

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

}  // namespace
}  // namespace vesmo
