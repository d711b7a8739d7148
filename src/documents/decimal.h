// Exact decimal amounts as invoices write them ("1234.56", "-10.5",
// "22.00", up to eight decimals for prices): an integer and a count of
// decimals, never a binary floating-point number. Sums are exact, or fail
// when they would leave the 64-bit range.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo::documents {

class Decimal {
 public:
  // The invoice format allows at most eight decimals (prices and
  // quantities); amounts and rates have two.
  static constexpr int kMaxScale = 8;

  Decimal() = default;  // 0
  // units × 10^-scale; scale is clamped to [0, kMaxScale].
  static Decimal fromUnits(int64_t units, int scale);

  // An xs:decimal as the invoice format writes it: an optional sign,
  // digits, an optional point with up to kMaxScale digits after it; blanks
  // around it are ignored. No exponent, no thousands separator, no comma.
  static Result<Decimal> parse(std::string_view text);
  // An amount as the portal's lists write it: the decimals after a comma,
  // the sign and leading zeros optional ("+000000001254,00", "-3,5",
  // "0"). No point, no thousands separator. Its text() is str().
  static Result<Decimal> parseComma(std::string_view text);

  int64_t units() const { return units_; }
  int scale() const { return scale_; }
  // The text it was parsed from (blanks trimmed), or str() for a computed
  // value.
  std::string text() const { return text_.empty() ? str() : text_; }
  // The value with exactly scale() decimals: "-10.50", "22.00", "7".
  std::string str() const;

  // this + other, exact, with the larger of the two scales; nullopt when
  // the result does not fit.
  std::optional<Decimal> plus(const Decimal& other) const;

  // Compared by value: 1.5 == 1.50.
  friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) { return compare(a, b) <=> 0; }

 private:
  static int compare(const Decimal& a, const Decimal& b);
  static Result<Decimal> parseWith(std::string_view text, char point);

  int64_t units_ = 0;
  int scale_ = 0;
  std::string text_;
};

}  // namespace vesmo::documents
