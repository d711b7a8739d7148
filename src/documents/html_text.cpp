#include "documents/html_text.h"

#include "base/utf8.h"

namespace vesmo::documents {

namespace {

bool printable(char32_t cp) {
  if (cp == '\t' || cp == '\n' || cp == '\r') return true;
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;
  if (cp >= 0xd800 && cp <= 0xdfff) return false;
  if ((cp >= 0xfdd0 && cp <= 0xfdef) || (cp & 0xfffe) == 0xfffe) return false;
  return cp <= 0x10ffff;
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          if (printable(static_cast<unsigned char>(c))) {
            out += c;
          } else {
            out += "\xEF\xBF\xBD";
          }
      }
      ++i;
      continue;
    }
    auto [cp, len] = utf8::decode(text.substr(i));
    if (len == 0) len = 1;
    if (cp == utf8::kInvalid || !printable(cp)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string italianNumber(const Decimal& d, int minDecimals) {
  std::string s = d.str();
  std::string sign;
  if (!s.empty() && s.front() == '-') {
    sign = "-";
    s.erase(0, 1);
  }
  const size_t point = s.find('.');
  std::string whole = s.substr(0, point);
  std::string decimals = point == std::string::npos ? "" : s.substr(point + 1);
  if (decimals.size() < static_cast<size_t>(minDecimals > 0 ? minDecimals : 0)) {
    decimals.append(static_cast<size_t>(minDecimals) - decimals.size(), '0');
  }
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  if (sign == "-" && whole.find_first_not_of('0') == std::string::npos &&
      decimals.find_first_not_of('0') == std::string::npos) {
    sign.clear();  // no "-0,00"
  }
  return sign + grouped + (decimals.empty() ? "" : "," + decimals);
}

std::string italianDate(std::string_view iso) {
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (iso[i] < '0' || iso[i] > '9') return false;
    return true;
  };
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-' || !digits(0, 4) || !digits(5, 2) || !digits(8, 2)) {
    return std::string(iso);
  }
  std::string out;
  out.append(iso.substr(8, 2)).append("/").append(iso.substr(5, 2)).append("/").append(iso.substr(0, 4));
  return out;
}

}  // namespace vesmo::documents
