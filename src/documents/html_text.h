// Text as the printed invoice shows it: escaped for HTML, amounts in the
// Italian way (1.234,56), dates as gg/mm/aaaa.
#pragma once

#include <string>
#include <string_view>

#include "documents/decimal.h"

namespace vesmo::documents {

// `text` safe inside an HTML element and inside a quoted attribute value:
// & < > " ' as character references. A byte sequence that is not UTF-8 and
// the characters HTML cannot hold (NUL, other controls but tab and line
// breaks, lone surrogates, non-characters) become U+FFFD.
std::string escapeHtml(std::string_view text);

// The exact value with a comma before the decimals and a point between
// each three digits of the integer part: "-1.234,5" for -1234.5. At least
// `minDecimals` decimals (zeros added), and every decimal the value has:
// 2 for amounts, 0 for prices and quantities, which keep the file's.
std::string italianNumber(const Decimal& d, int minDecimals);

// "2024-01-15" as "15/01/2024"; any other text as it is.
std::string italianDate(std::string_view isoDate);

}  // namespace vesmo::documents
