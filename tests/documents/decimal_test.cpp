#include "documents/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test_support.h"

namespace vesmo::documents {
namespace {

Decimal d(std::string_view text) { return Decimal::parse(text).value(); }

TEST(Decimal, ParsesInvoiceAmountsExactly) {
  struct Case {
    std::string_view text;
    int64_t units;
    int scale;
    std::string_view str;
  } cases[] = {
      {"1234.56", 123456, 2, "1234.56"},
      {"-10.5", -105, 1, "-10.5"},
      {"22.00", 2200, 2, "22.00"},
      {"0.00", 0, 2, "0.00"},
      {" \n\t7\r\n", 7, 0, "7"},
      {"+3.25", 325, 2, "3.25"},
      {"0.12345678", 12345678, 8, "0.12345678"},
      {".5", 5, 1, "0.5"},
      {"5.", 5, 0, "5"},
      {"-0.01", -1, 2, "-0.01"},
      {"00099999999999.99", 9999999999999, 2, "99999999999.99"},
      {"-92233720368.54775808", std::numeric_limits<int64_t>::min(), 8, "-92233720368.54775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Decimal::parse(c.text);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->units(), c.units);
    EXPECT_EQ(v->scale(), c.scale);
    EXPECT_EQ(v->str(), c.str);
  }
}

TEST(Decimal, KeepsTheTextItWasReadFrom) {
  EXPECT_EQ(d(" 22.00 ").text(), "22.00");
  EXPECT_EQ(d("+1.0").text(), "+1.0");
  EXPECT_EQ(Decimal::fromUnits(-105, 2).text(), "-1.05");
}

TEST(Decimal, RefusesWhatIsNoDecimalWithTheReason) {
  struct Case {
    std::string_view text;
    std::string_view why;
  } cases[] = {
      {"", "nessuna cifra"},
      {"-", "nessuna cifra"},
      {".", "nessuna cifra"},
      {"12,50", "la virgola"},
      {"1.234,5", "la virgola"},
      {"1e5", "non è un numero"},
      {"1 000", "non è un numero"},
      {"--1", "non è un numero"},
      {"1.2.3", "due punti"},
      {"0.123456789", "più di 8 decimali"},
      {"92233720368.54775808", "fuori dall'intervallo"},
      {"99999999999999999999", "fuori dall'intervallo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(test::failsWith(Decimal::parse(c.text), c.why));
  }
}

// The portal's lists write amounts signed, zero-padded, with a comma.
TEST(Decimal, ReadsThePortalsPaddedCommaAmounts) {
  struct Case {
    std::string_view text;
    std::string_view str;  // "" when refused
    std::string_view why;
  } cases[] = {
      {"+000000001254,00", "1254.00", ""},
      {"-000000000012,50", "-12.50", ""},
      {"000000000000,00", "0.00", ""},
      {" 3,5 ", "3.5", ""},
      {"7", "7", ""},
      {"+000000001254.00", "", "il punto non separa i decimali"},
      {"1.254,00", "", "il punto non separa i decimali"},
      {"1,2,3", "", "due virgole"},
      {"", "", "nessuna cifra"},
      {"+", "", "nessuna cifra"},
      {"12,5O", "", "non è un numero"},
      {"N/D", "", "non è un numero"},
      {"+99999999999999999999,00", "", "fuori dall'intervallo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Decimal::parseComma(c.text);
    if (c.str.empty()) {
      EXPECT_TRUE(test::failsWith(v, c.why));
      if (!v) {
        EXPECT_NE(v.error().message().find(std::string(c.text.substr(0, 4))), std::string::npos);
      }
      continue;
    }
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(v->str(), c.str);
    EXPECT_EQ(v->text(), c.str);
  }
}

TEST(Decimal, SumsExactlyAtTheLargerScale) {
  struct Case {
    std::string_view a, b, sum;
  } cases[] = {
      {"0.10", "0.20", "0.30"},  // 0.1 + 0.2 is not 0.3 in binary floating point
      {"1234.56", "-10.5", "1224.06"}, {"1.5", "0.25", "1.75"},
      {"-0.01", "0.01", "0.00"},       {"12345678901.23", "0.00000001", "12345678901.23000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + std::string(c.b));
    auto s = d(c.a).plus(d(c.b));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->str(), c.sum);
  }
  // Ten thousand cents are one hundred exactly.
  Decimal total;
  for (int i = 0; i < 10000; ++i) total = total.plus(d("0.01")).value();
  EXPECT_EQ(total.str(), "100.00");
}

TEST(Decimal, ASumOutOfRangeFailsInsteadOfWrapping) {
  auto big = Decimal::fromUnits(std::numeric_limits<int64_t>::max(), 0);
  EXPECT_FALSE(big.plus(d("1")));
  EXPECT_FALSE(big.plus(d("0.5")));  // needs scaling up first
  EXPECT_FALSE(Decimal::fromUnits(std::numeric_limits<int64_t>::min(), 2).plus(d("-0.01")));
}

TEST(Decimal, ComparesByValue) {
  EXPECT_EQ(d("1.5"), d("1.50"));
  EXPECT_EQ(d("-0.00"), d("0"));
  EXPECT_LT(d("-0.01"), d("0"));
  EXPECT_LT(d("9.99"), d("10"));
  EXPECT_GT(d("0.00000001"), d("0"));
  // A value too large to bring to the other's scale.
  auto big = Decimal::fromUnits(std::numeric_limits<int64_t>::max(), 0);
  EXPECT_GT(big, d("1.12345678"));
  EXPECT_LT(Decimal::fromUnits(std::numeric_limits<int64_t>::min(), 0), d("-1.12345678"));
}

}  // namespace
}  // namespace vesmo::documents
