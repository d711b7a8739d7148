#include "documents/decimal.h"

#include <array>
#include <limits>

namespace vesmo::documents {
namespace {

constexpr std::array<int64_t, Decimal::kMaxScale + 1> kPow10 = {1,      10,      100,      1000,     10000,
                                                                100000, 1000000, 10000000, 100000000};
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// units × 10^by, or nullopt past the 64-bit range.
std::optional<int64_t> scaleUp(int64_t units, int by) {
  int64_t f = kPow10[static_cast<size_t>(by)];
  if (units > kMax / f || units < kMin / f) return std::nullopt;
  return units * f;
}

std::optional<int64_t> add(int64_t a, int64_t b) {
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) return std::nullopt;
  return a + b;
}

}  // namespace

Decimal Decimal::fromUnits(int64_t units, int scale) {
  Decimal d;
  d.units_ = units;
  d.scale_ = scale < 0 ? 0 : (scale > kMaxScale ? kMaxScale : scale);
  return d;
}

Result<Decimal> Decimal::parse(std::string_view text) { return parseWith(text, '.'); }

Result<Decimal> Decimal::parseComma(std::string_view text) {
  auto d = parseWith(text, ',');
  if (d) d->text_.clear();
  return d;
}

Result<Decimal> Decimal::parseWith(std::string_view text, char point) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  auto bad = [&](std::string_view why) { return failf("importo non valido {}: {}", quote(text), why); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Accumulated as a negative number, whose range includes the smallest
  // int64_t.
  int64_t acc = 0;
  int digits = 0;
  int scale = -1;  // -1 until the point
  for (char c : s) {
    if (c == point) {
      if (scale >= 0) return bad(point == '.' ? "due punti decimali" : "due virgole");
      scale = 0;
      continue;
    }
    if (c == '.' || c == ',') {
      return bad(point == '.' ? "la virgola non separa i decimali (serve il punto)"
                              : "il punto non separa i decimali (serve la virgola)");
    }
    if (c < '0' || c > '9') return bad("non è un numero");
    if (scale == kMaxScale) return bad(fmt::format("più di {} decimali", kMaxScale));
    int d = c - '0';
    if (acc < (kMin + d) / 10) return bad("fuori dall'intervallo");
    acc = acc * 10 - d;
    ++digits;
    if (scale >= 0) ++scale;
  }
  if (digits == 0) return bad("nessuna cifra");
  if (!negative && acc == kMin) return bad("fuori dall'intervallo");
  Decimal d;
  d.units_ = negative ? acc : -acc;
  d.scale_ = scale < 0 ? 0 : scale;
  d.text_ = std::string(text);
  return d;
}

std::string Decimal::str() const {
  // Digits of |units| without overflow for the smallest int64_t.
  std::string digits;
  int64_t u = units_;
  do {
    int r = static_cast<int>(u % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (r < 0 ? -r : r)));
    u /= 10;
  } while (u != 0);
  if (static_cast<int>(digits.size()) <= scale_) digits.insert(0, static_cast<size_t>(scale_ + 1) - digits.size(), '0');
  if (scale_ > 0) digits.insert(digits.size() - static_cast<size_t>(scale_), 1, '.');
  return units_ < 0 ? "-" + digits : digits;
}

std::optional<Decimal> Decimal::plus(const Decimal& other) const {
  int scale = scale_ > other.scale_ ? scale_ : other.scale_;
  auto a = scaleUp(units_, scale - scale_);
  auto b = scaleUp(other.units_, scale - other.scale_);
  if (!a || !b) return std::nullopt;
  auto sum = add(*a, *b);
  if (!sum) return std::nullopt;
  return fromUnits(*sum, scale);
}

int Decimal::compare(const Decimal& a, const Decimal& b) {
  int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  auto x = scaleUp(a.units_, scale - a.scale_);
  auto y = scaleUp(b.units_, scale - b.scale_);
  if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
  // Only the side with fewer decimals can fail to scale up, and then its
  // magnitude exceeds the other's: its sign decides.
  if (!x) return a.units_ < 0 ? -1 : 1;
  return b.units_ < 0 ? 1 : -1;
}

}  // namespace vesmo::documents
