// CSV output as our exports write it: ";" between cells, a line feed after
// every record, UTF-8 text as it comes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vesmo::csv {

// One cell. Enclosed in double quotes (inner ones doubled, nothing else
// changed) when it holds ';', '"', CR or LF, when it starts with white
// space, or when it is exactly "\."; otherwise as it is. A cell that starts
// with "=", "+", "-", "@", a tab or a carriage return, which a spreadsheet
// would take for a formula, gets a "'" in front of its text (inside the
// quotes when it has them): it then shows as text and is never evaluated.
std::string cell(std::string_view text);

// One record: the cells, ";" between them, a line feed after.
std::string record(std::initializer_list<std::string_view> cells);

}  // namespace vesmo::csv
