// vesmo registro: the invoices of the work directory's register, as a table
// on the terminal or written to a CSV, xlsx or JSON file.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "base/error.h"
#include "logger/logger.h"
#include "register/export.h"

namespace vesmo::registro {

// What the command line asks for, as typed.
struct RegistroRequest {
  std::string workDir{};
  std::string cliente{};    // a client's code; empty: every client
  std::string tipologia{};  // E, R, MD; empty: all
  std::string dallaData{};  // gg/mm/aaaa, the invoices' date; empty: no bound
  std::string allaData{};
  std::string output{};  // empty: a table; csv, xlsx, json: a file
  std::string righe{};   // empty or "fattura": one row per document; "aliquota": one per VAT rate or nature
};

// "gg/mm/aaaa" -> "aaaa-mm-gg", for a date that exists; an error naming the
// flag and the text otherwise.
Result<std::string> isoDate(std::string_view flag, std::string_view text);

// The request checked and turned into a filter, the row kind and the
// output format.
struct RegistroQuery {
  Filter filter;
  RowKind rows = RowKind::Invoice;
  std::string output{};
};
Result<RegistroQuery> parseRegistroRequest(const RegistroRequest& r);

// "registro_YYYYMMDD_HHMMSS.<ext>" for the local time `t`.
std::string registroFileName(const std::tm& t, std::string_view ext);

// Runs the request: the table to `out`, or the file written under
// <work directory>/VESMO/registro and its path printed on `out` with a
// line break. The file is written under a temporary name beside it and
// takes its own only once complete, never replacing another: a name that
// another export took gives a free one (registro_..._1.csv), and the
// printed path is the one written; it is made only the user can read. No
// register yet, or nothing selected: the table says so; no file is written
// and nothing printed. Failures are logged and returned, and leave no file.
Status Registro(const RegistroRequest& r, std::FILE* out, const logger::LoggerPtr& log);

// The lines of `lines` written by the writer `open` makes into a new file
// of extension `ext` under <work directory>/VESMO/registro, the same way
// as Registro's: under a temporary name that takes its own once complete,
// never replacing another; its path then logged and printed on `out`. No
// line: no file, nothing printed, `none` logged. A failure leaves no file
// and is returned unlogged.
using OpenWriter = std::function<Result<std::unique_ptr<Writer>>(const std::string& path)>;
Status exportLines(const std::string& workDir, std::string_view ext, const LineSource& lines, const OpenWriter& open,
                   std::FILE* out, const logger::LoggerPtr& log, std::string_view none);

}  // namespace vesmo::registro
