// The xlsx form of an export, through libxlsxwriter: one sheet, the header
// row frozen and filtered, amounts as numbers shown with two decimals,
// dates and times as dates.
#include <xlsxwriter.h>

#include <charconv>
#include <ctime>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"
#include "register/export.h"

namespace vesmo::registro {

namespace {

constexpr const char* kSheetName = "Registro";

Error libraryError(const std::string& path, lxw_error e) {
  return Error(fmt::format("scrittura di {}: {}", path, lxw_strerror(e)));
}

// Reads fixed positions without checking the length, so the text must have passed isIsoDate:
// "2024-03-15" gives 2024, 3 and 15. The time fields stay zero.
lxw_datetime dateOf(std::string_view iso) {
  lxw_datetime d{};
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    std::from_chars(iso.data() + at, iso.data() + at + n, v);
    return v;
  };
  d.year = num(0, 4);
  d.month = num(5, 2);
  d.day = num(8, 2);
  return d;
}

// What a line is, for messages: the invoice, or the send's channel and
// identifier.
std::string lineName(const Line& l) {
  if (l.doc != nullptr) return "fattura " + l.doc->portalId;
  if (l.receipt != nullptr && l.receipt->send != nullptr) {
    return l.receipt->send->channel + " " + l.receipt->send->portalId;
  }
  return "";
}

// Checks the shape only, not the calendar: "2024-02-31" passes.
bool isIsoDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Writes one sheet from top to bottom: begin() once for the header, line() for each row, then
// close(). It owns the workbook until close() or the destructor hands it to workbook_close, which
// also frees the sheet and formats.
class XlsxWriter : public Writer {
 public:
  XlsxWriter(std::string path, lxw_workbook* wb, const std::vector<Column>& cols, logger::LoggerPtr log)
      : path_(std::move(path)), wb_(wb), cols_(cols), log_(std::move(log)) {
    // A constructor can't return an error, so a sheet that was not created is reported by begin().
    ws_ = workbook_add_worksheet(wb_, kSheetName);
    bold_ = workbook_add_format(wb_);
    format_set_bold(bold_);
    amount_ = workbook_add_format(wb_);
    format_set_num_format(amount_, "#,##0.00");
    date_ = workbook_add_format(wb_);
    format_set_num_format(date_, "dd/mm/yyyy");
    time_ = workbook_add_format(wb_);
    format_set_num_format(time_, "dd/mm/yyyy hh:mm:ss");
  }
  ~XlsxWriter() override {
    // Only when close() has not run, as after a failed line; the result is dropped because a
    // destructor can't return it.
    if (wb_ != nullptr) workbook_close(wb_);
  }

  Status begin() {
    if (ws_ == nullptr) return failf("scrittura di {}: foglio non creato", path_);
    for (size_t c = 0; c < cols_.size(); c++) {
      const auto col = static_cast<lxw_col_t>(c);
      lxw_format* f = cols_[c].type == CellType::Amount      ? amount_
                      : cols_[c].type == CellType::Date      ? date_
                      : cols_[c].type == CellType::Timestamp ? time_
                                                             : nullptr;
      // The column's format covers cells left empty; amounts and dates that are written get theirs
      // again in cell().
      worksheet_set_column(ws_, col, col, cols_[c].width, f);
      if (auto e = worksheet_write_string(ws_, 0, col, cols_[c].header, bold_); e != LXW_NO_ERROR) {
        return fail(libraryError(path_, e));
      }
    }
    worksheet_freeze_panes(ws_, 1, 0);
    return {};
  }

  Status line(const Line& l) override {
    // Rows count from 0 and the header has row 0, so the last usable row is LXW_ROW_MAX - 1; past
    // it the export fails instead of dropping lines.
    if (row_ + 1 >= LXW_ROW_MAX) return failf("scrittura di {}: più righe di quante ne tenga un foglio", path_);
    ++row_;
    for (size_t c = 0; c < cols_.size(); c++) {
      Cell v = cols_[c].value(l);
      // Must come before cell(): the library refuses a text longer than a cell may hold, and that
      // error would end the export.
      if (v.type == CellType::Text) fit(v.text, cols_[c], l);
      if (auto e = cell(static_cast<lxw_col_t>(c), v); e != LXW_NO_ERROR) {
        return fail(libraryError(path_, e));
      }
    }
    return {};
  }

  Status close() override {
    // Done last because only now is the final row known. Without columns, size() - 1 would wrap
    // around.
    if (!cols_.empty()) worksheet_autofilter(ws_, 0, 0, row_, static_cast<lxw_col_t>(cols_.size() - 1));
    // wb_ is cleared first because workbook_close frees the workbook even when it fails; the
    // destructor must not close it again.
    lxw_error e = workbook_close(std::exchange(wb_, nullptr));
    if (e != LXW_NO_ERROR) return fail(libraryError(path_, e));
    return {};
  }

 private:
  // A text longer than a cell holds is cut to fit, and said: the rest of
  // the export goes on.
  void fit(std::string& text, const Column& col, const Line& l) {
    // A length in bytes that ends between characters, so the cut leaves no half character. Only
    // the cell's own copy is shortened.
    const size_t keep = xlsxPrefixBytes(text, kXlsxCellChars);
    if (keep == text.size()) return;
    text.resize(keep);
    if (log_) {
      // The row is given as a spreadsheet shows it, from 1: the first line after the header has
      // row_ 1 and is reported as 2.
      log_->warn().msgf(
          "esportazione xlsx: testo oltre i {} caratteri di una cella troncato (riga {}, colonna {}, "
          "{})",
          kXlsxCellChars, row_ + 1, col.header, lineName(l));
    }
  }

  // A missing value writes nothing and counts as success, so the cell stays empty.
  lxw_error cell(lxw_col_t col, const Cell& c) {
    switch (c.type) {
      case CellType::Text:
        return c.text.empty() ? LXW_NO_ERROR : worksheet_write_string(ws_, row_, col, c.text.c_str(), nullptr);
      case CellType::Flag: return worksheet_write_string(ws_, row_, col, c.flag ? "sì" : "no", nullptr);
      case CellType::Amount: {
        if (!c.amount) return LXW_NO_ERROR;
        // The nearest double to the exact amount; the two decimals shown
        // are the amount's own.
        const std::string s = c.amount->str();
        double v = 0;
        std::from_chars(s.data(), s.data() + s.size(), v);
        return worksheet_write_number(ws_, row_, col, v, amount_);
      }
      case CellType::Date: {
        // A text not shaped like a date leaves the cell empty rather than stopping the export.
        if (!isIsoDate(c.text)) return LXW_NO_ERROR;
        lxw_datetime d = dateOf(c.text);
        return worksheet_write_datetime(ws_, row_, col, &d, date_);
      }
      case CellType::Timestamp: {
        if (!c.time) return LXW_NO_ERROR;
        const std::tm t = localTime(*c.time);
        // tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
        lxw_datetime d{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, static_cast<double>(t.tm_sec)};
        return worksheet_write_datetime(ws_, row_, col, &d, time_);
      }
    }
    return LXW_NO_ERROR;
  }

  std::string path_;
  lxw_workbook* wb_;
  // A reference: the caller's columns must outlive the writer.
  const std::vector<Column>& cols_;
  lxw_worksheet* ws_ = nullptr;
  lxw_format *bold_ = nullptr, *amount_ = nullptr, *date_ = nullptr, *time_ = nullptr;
  // The last row written; 0 is the header.
  lxw_row_t row_ = 0;
  logger::LoggerPtr log_;
};

}  // namespace

// Gives the bytes of the longest prefix that fits in `chars` UTF-16 units, the measure of a cell's
// limit. A character from 0x10000 up takes two units: for "a", an emoji and "b" with a limit of 2,
// the emoji would bring the count to 3, so the result is 1; with a limit of 3 it is 5.
size_t xlsxPrefixBytes(std::string_view s, size_t chars) {
  size_t at = 0, used = 0;
  while (at < s.size()) {
    auto [cp, len] = utf8::decode(s.substr(at));
    // An invalid byte counts as one unit and is stepped over alone, so the loop moves on.
    if (cp == utf8::kInvalid) len = 1;
    const size_t units = cp != utf8::kInvalid && cp >= 0x10000 ? 2 : 1;
    if (used + units > chars) break;
    used += units;
    at += len;
  }
  return at;
}

Result<std::unique_ptr<Writer>> openXlsx(const std::string& path, const std::vector<Column>& cols,
                                         const logger::LoggerPtr& log) {
  // Rows go straight to a temporary file instead of memory: an export of
  // the whole register stays small.
  lxw_workbook_options options{};
  // In this mode the library keeps only the current row, so rows must be written in increasing
  // order, as line() does.
  options.constant_memory = LXW_TRUE;
  // Lets the file pass the 4 GB limit of the plain zip format.
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  if (wb == nullptr) return failf("creazione di {}: libreria xlsx non disponibile", path);
  auto w = std::make_unique<XlsxWriter>(path, wb, cols, log);
  // On failure `w` goes out of scope here and its destructor closes the workbook.
  if (auto s = w->begin(); !s) return std::unexpected(s.error());
  return std::unique_ptr<Writer>(std::move(w));
}

}  // namespace vesmo::registro
