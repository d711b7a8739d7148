// The choices the working-user wizard offers, read from the page as
// value/label pairs and printed as a table or as one line of JSON. The Vesmo
// methods (getRadioOptions, GetSelectOptions, printOptions,
// printOptionsTable) are declared in session.h; these are the pure pieces.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesmo {

// One choice: the text the page shows and the value it would submit.
struct Options {
  std::string Label;  // "label"
  std::string Value;  // "value"
};

// The value of an entry of the appointing-subject list:
// {"incaricante": {"cf": ..., "sede": ...}}, keys in any letter case.
struct incaricanteValue {
  std::string CF;
  std::string Sede;
};

// Reads an entry's value as an appointing subject. The JSON literal null
// and an object without the key give empty fields; text that is not JSON,
// or JSON of another shape (an array, a plain code, a number where a text
// belongs), gives nullopt.
std::optional<incaricanteValue> parseIncaricante(std::string_view value);

// What the listing shows for an appointing subject: CF, or CF-Sede unless
// the site is empty or "FOL".
std::string incaricanteCode(const incaricanteValue& v);

// An entry of the appointing-subject list as the listing shows it: label
// and value both replaced by the code when the value reads as an
// appointing subject, unchanged otherwise.
Options rewriteIncaricante(Options o);

// One JSON array on one line with a line feed; "[]" for none.
std::string optionsJSON(const std::vector<Options>& options);

// The heading and the table ("Valore", "Opzione") to `out`, through the
// terminal renderer. Fails when the stream reports a write error.
Status writeOptionsTable(std::FILE* out, std::string_view title, const std::vector<Options>& options);

}  // namespace vesmo
