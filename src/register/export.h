// The register written out for people: the rows and columns of an export
// (one row per document, or one per VAT rate or nature of each document;
// for the daily takings, one per send's rate or nature, or one per total),
// and their forms: a table on the terminal, a CSV file as Italian
// spreadsheets open it, an xlsx workbook, a JSON file.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "logger/logger.h"
#include "register/receipts_record.h"
#include "register/store.h"

namespace vesmo::registro {

enum class RowKind {
  Invoice,  // one row per document ("--righe fattura", the default)
  Rate,     // one row per VAT rate or nature of each document ("--righe aliquota")
};

enum class CellType { Text, Flag, Amount, Date, Timestamp };

// One value of a row: text (Text: as it is; Flag: "sì" / "no"), an exact
// amount, a date (YYYY-MM-DD), or a time (UTC seconds). Absent values are
// empty cells.
struct Cell {
  CellType type = CellType::Text;
  std::string text;
  std::optional<documents::Decimal> amount;
  std::optional<std::time_t> time;
  bool flag = false;
};

// One line of an export of daily takings: a send and one of its rows (none
// when it has no row), or a total per VAT rate or nature (no send).
struct ReceiptsLine {
  const ReceiptsSendRecord* send = nullptr;
  const ReceiptsRowRecord* row = nullptr;
  // What the send adds to the takings, on the send's first line only (so
  // that a column's sum is the takings); none when it cannot be told.
  std::optional<documents::Decimal> takings;
  bool first = false;
};

// One row of an export: a document and, for the per-rate rows, one row of
// its VAT summary (none when it has no summary); or a line of daily takings.
struct Line {
  const DocumentRow* doc = nullptr;
  const documents::VatRow* vat = nullptr;
  const ReceiptsLine* receipt = nullptr;
};

struct Column {
  const char* header;  // CSV, xlsx and table heading
  const char* key;     // JSON member
  CellType type;
  std::function<Cell(const Line&)> value;
  int width;  // xlsx column width, in characters
};

// The columns of an export, in order.
const std::vector<Column>& columns(RowKind kind);
// The few of them the terminal table shows.
std::vector<const Column*> tableColumns(RowKind kind);

// The document's total: the one its file states, else the sum of its VAT
// summary (taxable plus tax; the amount, in the simplified format); none
// when there is neither.
std::optional<documents::Decimal> documentTotal(const DocumentRow& d);

// The local time of `t`, broken down.
std::tm localTime(std::time_t t);

// An amount with at least two decimals and `point` as separator:
// "1234.5" -> "1234,50" for point ','.
std::string amountText(const documents::Decimal& d, char point);
// "2024-03-15" -> "15/03/2024"; anything else unchanged.
std::string italianDate(std::string_view iso);

// Receives the lines of an export one at a time, then is closed.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status line(const Line& l) = 0;
  virtual Status close() = 0;
};

// A writer into the file at `path` for the format `ext` (csv, json, xlsx).
// The file is made anew; it is complete only once close() succeeds. A text
// longer than an xlsx cell holds (kXlsxCellChars) is cut there, on a
// character boundary, with a warning on `log` naming its row and column.
Result<std::unique_ptr<Writer>> openExport(const std::string& path, std::string_view ext, RowKind kind,
                                           const logger::LoggerPtr& log = nullptr);
// The same with columns of the caller's (csv, xlsx, json: one object per
// line of the columns' keys).
Result<std::unique_ptr<Writer>> openExport(const std::string& path, std::string_view ext,
                                           const std::vector<Column>& cols, const logger::LoggerPtr& log = nullptr);
Result<std::unique_ptr<Writer>> openXlsx(const std::string& path, const std::vector<Column>& cols,
                                         const logger::LoggerPtr& log = nullptr);
// A JSON file of one object per line, each made by `object`: an array, one
// object a line, as the other JSON exports.
using JsonObjectOf = std::function<json::Value(const Line&)>;
Result<std::unique_ptr<Writer>> openJsonExport(const std::string& path, JsonObjectOf object);

// The most characters an xlsx cell holds, as spreadsheets count them (UTF-16
// units: a character outside the Basic Multilingual Plane counts two).
inline constexpr size_t kXlsxCellChars = 32767;
// The bytes of the longest prefix of `s` that fits in `chars` such
// characters, ending on a character boundary (an invalid byte counts one).
size_t xlsxPrefixBytes(std::string_view s, size_t chars);

// The lines of every document `visit` is given (through Store::documents),
// one per document or one per VAT row, passed to `to`.
using DocumentSource = std::function<Status(const std::function<Status(const DocumentRow&)>&)>;
Status writeLines(const DocumentSource& source, RowKind kind, const std::function<Status(const Line&)>& to);

// The table of the selected documents on `out`, or a warning line when
// there are none. Control characters and invalid bytes of a cell are shown
// as escapes ("\x1b", "\u0085"), never sent to the terminal.
Status printTable(std::FILE* out, const DocumentSource& source, RowKind kind);

// The lines of an export, given one at a time to the function passed.
using LineSource = std::function<Status(const std::function<Status(const Line&)>&)>;
// The same for any lines and columns; `none` is the warning without lines.
Status printTable(std::FILE* out, const LineSource& lines, const std::vector<const Column*>& cols,
                  std::string_view none);

}  // namespace vesmo::registro
