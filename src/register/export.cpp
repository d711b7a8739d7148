/*
 * Turns register documents into typed cells and writes them as CSV, JSON or a terminal table,
 * leaving xlsx to openXlsx. Each column pairs a heading and a JSON key with a function that draws
 * a Cell from a Line, so the formats can share columns and differ only in how they render a cell.
 * writeLines makes the lines, one per document or one per VAT row, and hands them to whatever
 * receives them. A writer must be closed by its user: close is where late write errors surface and
 * where the JSON array gets its end.
 */
#include "register/export.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/csv.h"
#include "base/escape.h"
#include "base/json.h"
#include "platform/terminal.h"
#include "platform/utf8_paths.h"

namespace vesmo::registro {

namespace {

// A cell carries its type and fills only the field that goes with it; the initialisers run text,
// amount, time, flag.
Cell text(std::string s) { return Cell{CellType::Text, std::move(s), std::nullopt, std::nullopt, false}; }
Cell amount(const std::optional<documents::Decimal>& d) { return Cell{CellType::Amount, {}, d, std::nullopt, false}; }

std::string vatId(const documents::Party& p) { return p.vatCountry + p.vatNumber; }

// The fields of a VAT row, none for a document without a summary.
template <class F>
Cell vatField(const Line& l, F field) {
  // `field` is a pointer to member, which lets one helper serve the rate and the three amounts of
  // a VAT row.
  return amount(l.vat != nullptr ? (l.vat->*field) : std::nullopt);
}

std::vector<Column> makeColumns(RowKind kind) {
  std::vector<Column> c = {
      {"Cliente", "cliente", CellType::Text, [](const Line& l) { return text(l.doc->client.code); }, 18},
      {"TipoUtenza", "tipoUtenza", CellType::Text, [](const Line& l) { return text(l.doc->client.kind); }, 14},
      {"Tipologia", "tipologia", CellType::Text, [](const Line& l) { return text(l.doc->kind.tipologia); }, 10},
      {"Transfrontaliera", "transfrontaliera", CellType::Flag,
       [](const Line& l) {
         return Cell{CellType::Flag, {}, std::nullopt, std::nullopt, l.doc->kind.transfrontaliere};
       },
       10},
      {"IdPortale", "idPortale", CellType::Text, [](const Line& l) { return text(l.doc->portalId); }, 16},
      {"TipoDocumento", "tipoDocumento", CellType::Text, [](const Line& l) { return text(l.doc->documentType); }, 8},
      {"Numero", "numero", CellType::Text, [](const Line& l) { return text(l.doc->number); }, 14},
      {"Data", "data", CellType::Date,
       [](const Line& l) {
         // The date stays in the text field as the register holds it; readable() turns it round
         // for people, while JSON keeps it as it is.
         return Cell{CellType::Date, l.doc->date, std::nullopt, std::nullopt, false};
       },
       11},
      {"Cedente", "cedente", CellType::Text, [](const Line& l) { return text(l.doc->seller.name); }, 30},
      {"CedentePartitaIva", "cedentePartitaIva", CellType::Text,
       [](const Line& l) { return text(vatId(l.doc->seller)); }, 16},
      {"CedenteCodiceFiscale", "cedenteCodiceFiscale", CellType::Text,
       [](const Line& l) { return text(l.doc->seller.taxCode); }, 18},
      {"Cessionario", "cessionario", CellType::Text, [](const Line& l) { return text(l.doc->buyer.name); }, 30},
      {"CessionarioPartitaIva", "cessionarioPartitaIva", CellType::Text,
       [](const Line& l) { return text(vatId(l.doc->buyer)); }, 16},
      {"CessionarioCodiceFiscale", "cessionarioCodiceFiscale", CellType::Text,
       [](const Line& l) { return text(l.doc->buyer.taxCode); }, 18},
      {"Divisa", "divisa", CellType::Text, [](const Line& l) { return text(l.doc->currency); }, 6},
  };
  // Only this middle block depends on the kind; the columns before and after it are the same for
  // both.
  if (kind == RowKind::Invoice) {
    c.push_back({"Totale", "totale", CellType::Amount, [](const Line& l) { return amount(documentTotal(*l.doc)); },
                 14});
  } else {
    c.push_back({"Aliquota", "aliquota", CellType::Amount,
                 [](const Line& l) { return vatField(l, &documents::VatRow::rate); }, 8});
    c.push_back({"Natura", "natura", CellType::Text,
                 [](const Line& l) { return text(l.vat != nullptr ? l.vat->nature : ""); }, 7});
    c.push_back({"Imponibile", "imponibile", CellType::Amount,
                 [](const Line& l) { return vatField(l, &documents::VatRow::taxable); }, 14});
    c.push_back({"Imposta", "imposta", CellType::Amount,
                 [](const Line& l) { return vatField(l, &documents::VatRow::tax); }, 14});
    c.push_back({"Importo", "importo", CellType::Amount,
                 [](const Line& l) { return vatField(l, &documents::VatRow::amount); }, 14});
  }
  c.push_back({"File", "file", CellType::Text, [](const Line& l) { return text(l.doc->fileName); }, 30});
  c.push_back({"Archivio", "archivio", CellType::Text, [](const Line& l) { return text(l.doc->archive); }, 40});
  c.push_back(
      {"Registrata", "registrata", CellType::Timestamp,
       [](const Line& l) {
         return Cell{CellType::Timestamp, {}, std::nullopt, std::optional<std::time_t>(l.doc->recordedAt), false};
       },
       19});
  c.push_back({"Errore", "errore", CellType::Text, [](const Line& l) { return text(l.doc->readError); }, 30});
  return c;
}

std::tm utcTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  // The Windows call takes the result first and the time second, the POSIX one the reverse. Both
  // fill the caller's own struct instead of a shared static one.
  gmtime_s(&out, &t);
#else
  gmtime_r(&t, &out);
#endif
  return out;
}

// A cell as people read it: decimal comma, gg/mm/aaaa, local time.
std::string readable(const Cell& c) {
  switch (c.type) {
    case CellType::Text: return c.text;
    case CellType::Flag: return c.flag ? "sì" : "no";
    case CellType::Amount: return c.amount ? amountText(*c.amount, ',') : "";
    case CellType::Date: return italianDate(c.text);
    case CellType::Timestamp: {
      if (!c.time) return "";
      const std::tm t = localTime(*c.time);
      // tm counts months from 0 and years from 1900, hence the + 1 and + 1900.
      return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                         t.tm_min, t.tm_sec);
    }
  }
  return "";
}

// Writes to a file made anew, reporting the first failure with its name.
class FileOut {
 public:
  // The object returned owns the open handle. Its destructor closes the file without reporting
  // anything, so only a successful close() tells that the data was written.
  static Result<FileOut> create(const std::string& path) {
    std::FILE* f = os::openFile(path, "wb");
    if (f == nullptr) return fail(Error::fromErrno("creazione di", path, errno));
    return FileOut(path, f);
  }
  // Leaves the source with a null handle, so its destructor does not close the file a second time;
  // the handle moves this way from create() into a writer.
  FileOut(FileOut&& o) noexcept : path_(std::move(o.path_)), f_(std::exchange(o.f_, nullptr)) {}
  ~FileOut() {
    if (f_ != nullptr) std::fclose(f_);
  }
  Status write(std::string_view s) {
    if (std::fwrite(s.data(), 1, s.size(), f_) != s.size()) return fail(Error::fromErrno("scrittura di", path_, errno));
    return {};
  }
  Status close() {
    // Gives up the handle before anything can fail, so the destructor will not close it again on
    // whichever path this returns. Neither write() nor close() may be called afterwards.
    std::FILE* f = std::exchange(f_, nullptr);
    // fwrite may only have filled a buffer, so a full disk can show up as late as this flush;
    // ferror also catches an error left by an earlier write.
    if (std::fflush(f) != 0 || std::ferror(f)) {
      // Saved first, because fclose may overwrite errno.
      int err = errno;
      std::fclose(f);
      return fail(Error::fromErrno("scrittura di", path_, err));
    }
    if (std::fclose(f) != 0) return fail(Error::fromErrno("chiusura di", path_, errno));
    return {};
  }

 private:
  FileOut(std::string path, std::FILE* f) : path_(std::move(path)), f_(f) {}
  std::string path_;
  std::FILE* f_;
};

// ";" between cells, UTF-8 with a byte-order mark (so that spreadsheets
// take it as UTF-8), decimal comma, dates gg/mm/aaaa. Text cells go
// through csv::cell, which keeps a spreadsheet from taking them for
// formulas; numbers (only digits, a comma and a leading minus) and dates
// are written bare, so that they stay numbers and dates.
class CsvWriter : public Writer {
 public:
  // Keeps a reference to the columns, not a copy: the vector must outlive the writer.
  CsvWriter(FileOut f, const std::vector<Column>& cols) : f_(std::move(f)), cols_(cols) {}
  // Must run once, before the first line; openExport does so before handing the writer out.
  Status begin() {
    std::string head = "\xEF\xBB\xBF";
    for (size_t i = 0; i < cols_.size(); i++) head += (i > 0 ? ";" : "") + csv::cell(cols_[i].header);
    return f_.write(head + "\n");
  }
  Status line(const Line& l) override {
    // One buffer serves all lines, so its memory is reused and each line goes out in a single
    // write.
    buf_.clear();
    for (size_t i = 0; i < cols_.size(); i++) {
      if (i > 0) buf_ += ';';
      const Cell c = cols_[i].value(l);
      buf_ += c.type == CellType::Text ? csv::cell(c.text) : readable(c);
    }
    buf_ += '\n';
    return f_.write(buf_);
  }
  Status close() override { return f_.close(); }

 private:
  FileOut f_;
  const std::vector<Column>& cols_;
  std::string buf_;
};

// A row as a JSON object of the columns' keys: amounts as exact decimal
// strings, dates YYYY-MM-DD, times in UTC (ISO 8601).
json::Value objectOf(const std::vector<Column>& cols, const Line& l) {
  json::Value o = json::Value::object();
  for (const auto& col : cols) {
    const Cell c = col.value(l);
    switch (c.type) {
      case CellType::Text: o[col.key] = c.text; break;
      case CellType::Flag: o[col.key] = c.flag; break;
      case CellType::Amount:
        // A missing amount is null, which keeps it distinct from a zero.
        o[col.key] = c.amount ? json::Value(amountText(*c.amount, '.')) : json::Value(nullptr);
        break;
      case CellType::Date: o[col.key] = c.text.empty() ? json::Value(nullptr) : json::Value(c.text); break;
      case CellType::Timestamp: {
        const std::tm t = utcTime(c.time.value_or(0));
        o[col.key] = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                 t.tm_hour, t.tm_min, t.tm_sec);
        break;
      }
    }
  }
  return o;
}

// An array of one object per row, one row per line.
class JsonWriter : public Writer {
 public:
  JsonWriter(FileOut f, JsonObjectOf object) : f_(std::move(f)), object_(std::move(object)) {}
  Status line(const Line& l) override {
    // The separator goes before each object, so no row needs to know whether it is the last. Two
    // rows a and b come out as "[", "  a,", "  b" and, from close(), "]", each on its own line.
    auto s = f_.write((first_ ? "[\n  " : ",\n  ") + json::compact(object_(l)));
    first_ = false;
    return s;
  }
  Status close() override {
    // `first_` still set means the opening bracket was never written, so an export without rows
    // becomes a whole empty array.
    if (auto s = f_.write(first_ ? "[]\n" : "\n]\n"); !s) return s;
    return f_.close();
  }

 private:
  FileOut f_;
  JsonObjectOf object_;
  bool first_ = true;
};

}  // namespace

std::tm localTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

const std::vector<Column>& columns(RowKind kind) {
  // Built at the first call and kept until the program ends, so the pointers from tableColumns and
  // the references held by writers stay valid.
  static const std::vector<Column> invoice = makeColumns(RowKind::Invoice);
  static const std::vector<Column> rate = makeColumns(RowKind::Rate);
  return kind == RowKind::Invoice ? invoice : rate;
}

std::vector<const Column*> tableColumns(RowKind kind) {
  const std::vector<std::string_view> keys = kind == RowKind::Invoice
                                                 ? std::vector<std::string_view>{"cliente", "tipologia", "data",
                                                                                 "numero",  "cedente",   "cessionario",
                                                                                 "totale",  "errore"}
                                                 : std::vector<std::string_view>{
                                                       "cliente",  "tipologia", "data",       "numero",  "cedente",
                                                       "aliquota", "natura",    "imponibile", "imposta", "importo"};
  std::vector<const Column*> out;
  // The order of the keys, not that of the columns, decides the order in the table; a key that
  // matches no column adds nothing.
  for (auto k : keys) {
    for (const auto& c : columns(kind)) {
      if (c.key == k) out.push_back(&c);
    }
  }
  return out;
}

std::optional<documents::Decimal> documentTotal(const DocumentRow& d) {
  // A total given by the document wins over anything computed from its VAT rows.
  if (d.total) return d.total;
  // Stays empty until a first part is found, so a document with no amounts at all gives nothing
  // rather than 0.
  std::optional<documents::Decimal> sum;
  auto add = [&](const std::optional<documents::Decimal>& part) {
    // A missing part counts as success and adds nothing; false is kept for a sum out of range.
    if (!part) return true;
    auto next = (sum ? *sum : documents::Decimal()).plus(*part);
    if (next) sum = *next;
    return next.has_value();
  };
  // A row with taxable 100.00 and tax 22.00 followed by one with amount 50.00 gives 172.00. If a
  // sum goes out of range there is no total at all, not a partial one.
  for (const auto& v : d.vat) {
    // The simplified format's amount already holds its tax.
    const bool ok = v.amount ? add(v.amount) : add(v.taxable) && add(v.tax);
    if (!ok) return std::nullopt;
  }
  return sum;
}

std::string amountText(const documents::Decimal& d, char point) {
  documents::Decimal shown = d;
  // Widens to two decimals: 125 units at scale 1 (12.5) become 1250 at scale 2, and 7 at scale 0
  // becomes 700. Amounts with more decimals keep them all.
  if (d.scale() < 2) {
    const int64_t f = d.scale() == 0 ? 100 : 10;
    // Checked by division before multiplying, since signed overflow is undefined; an amount too
    // large to widen is shown with the decimals it has.
    if (d.units() <= INT64_MAX / f && d.units() >= INT64_MIN / f)
      shown = documents::Decimal::fromUnits(d.units() * f, 2);
  }
  std::string s = shown.str();
  if (point != '.') {
    if (auto p = s.find('.'); p != std::string::npos) s[p] = point;
  }
  return s;
}

std::string italianDate(std::string_view iso) {
  // Only the length and the two dashes are checked; other text, the empty string included, comes
  // back unchanged. "2025-03-30" becomes "30/03/2025".
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return std::string(iso);
  return fmt::format("{}/{}/{}", iso.substr(8, 2), iso.substr(5, 2), iso.substr(0, 4));
}

Result<std::unique_ptr<Writer>> openExport(const std::string& path, std::string_view ext, RowKind kind,
                                           const logger::LoggerPtr& log) {
  return openExport(path, ext, columns(kind), log);
}

Result<std::unique_ptr<Writer>> openExport(const std::string& path, std::string_view ext,
                                           const std::vector<Column>& cols, const logger::LoggerPtr& log) {
  if (ext == "xlsx") return openXlsx(path, cols, log);
  // The lambda holds `cols` by reference, so here too the caller's vector must live as long as the
  // writer.
  if (ext == "json") return openJsonExport(path, [&cols](const Line& l) { return objectOf(cols, l); });
  // Any extension other than the two above ends up as CSV.
  auto f = FileOut::create(path);
  if (!f) return std::unexpected(f.error());
  auto w = std::make_unique<CsvWriter>(std::move(*f), cols);
  if (auto s = w->begin(); !s) return std::unexpected(s.error());
  return std::unique_ptr<Writer>(std::move(w));
}

Result<std::unique_ptr<Writer>> openJsonExport(const std::string& path, JsonObjectOf object) {
  auto f = FileOut::create(path);
  if (!f) return std::unexpected(f.error());
  return std::unique_ptr<Writer>(std::make_unique<JsonWriter>(std::move(*f), std::move(object)));
}

Status writeLines(const DocumentSource& source, RowKind kind, const std::function<Status(const Line&)>& to) {
  return source([&](const DocumentRow& d) -> Status {
    // In rate mode a document without VAT rows still gets one line, with a null `vat`, so it does
    // not vanish from the output; the cell functions must allow for that null.
    if (kind == RowKind::Invoice || d.vat.empty()) return to(Line{&d, nullptr});
    for (const auto& v : d.vat) {
      // The first error stops the document's remaining rows and goes back to the source. The Line
      // only points at the document and row, so a receiver copies what it wants to keep.
      if (auto s = to(Line{&d, &v}); !s) return s;
    }
    return {};
  });
}

Status printTable(std::FILE* out, const DocumentSource& source, RowKind kind) {
  // Wraps the document source as a source of lines, so that the other overload does the printing.
  return printTable(
      out, [&](const std::function<Status(const Line&)>& to) { return writeLines(source, kind, to); },
      tableColumns(kind), "Nessuna fattura nel registro");
}

Status printTable(std::FILE* out, const LineSource& lines, const std::vector<const Column*>& cols,
                  std::string_view none) {
  // Rows are held as finished text until the source ends, so a source that fails midway prints
  // nothing.
  std::vector<std::vector<std::string>> rows;
  auto s = lines([&](const Line& l) -> Status {
    std::vector<std::string> row;
    row.reserve(cols.size());
    // An invoice's text may hold terminal control sequences: shown escaped.
    for (const auto* c : cols) row.push_back(escapeControls(readable(c->value(l))));
    rows.push_back(std::move(row));
    return {};
  });
  if (!s) return s;
  term::Renderer r(out);
  if (rows.empty()) {
    r.warning(std::string(none));
  } else {
    std::vector<std::string> head;
    for (const auto* c : cols) head.push_back(c->header);
    r.table(head, rows);
  }
  // Output to the stream may be buffered, so a failed write may first show here.
  if (std::fflush(out) != 0) return fail(Error::fromErrno("scrittura della tabella", errno));
  return {};
}

}  // namespace vesmo::registro
