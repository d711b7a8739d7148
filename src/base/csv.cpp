#include "base/csv.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace vesmo::csv {

namespace {

bool startsWithSpace(std::string_view s) {
  if (s.empty()) return false;
  return unicode::isSpace(utf8::decode(s).first);
}

// What a spreadsheet takes for the start of a formula, with tab and carriage
// return, which it passes over in front of one.
bool startsLikeFormula(std::string_view s) {
  return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
}

}  // namespace

std::string cell(std::string_view text) {
  const bool quote = text.find_first_of(";\"\r\n") != std::string_view::npos || text == "\\." || startsWithSpace(text);
  std::string out;
  out.reserve(text.size() + 3);
  if (quote) out += '"';
  if (startsLikeFormula(text)) out += '\'';
  for (char ch : text) {
    if (quote && ch == '"') out += '"';
    out += ch;
  }
  if (quote) out += '"';
  return out;
}

std::string record(std::initializer_list<std::string_view> cells) {
  std::string line;
  bool first = true;
  for (auto c : cells) {
    if (!first) line += ';';
    first = false;
    line += cell(c);
  }
  return line + "\n";
}

}  // namespace vesmo::csv
