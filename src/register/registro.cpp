#include "register/registro.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "files/downloads.h"
#include "platform/utf8_paths.h"
#include "portal/session.h"

namespace vesmo::registro {

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// The file of a new export: a free name, should another export of the same
// second have taken it.
Result<std::string> exportPath(const std::string& workDir, std::string_view ext) {
  const std::string folder = getPath({std::string(unicode::trimSpace(workDir)), "registro"});
  if (auto s = createDownloadDir(folder); !s) return std::unexpected(s.error());
  std::string file = path::join({folder, registroFileName(localTime(std::time(nullptr)), ext)});
  std::error_code ec;
  if (std::filesystem::exists(os::fsPath(file), ec)) return buildUniqueTargetPath(file);
  return file;
}

}  // namespace

Result<std::string> isoDate(std::string_view flag, std::string_view text) {
  const std::string_view t = unicode::trimSpace(text);
  auto bad = [&]() { return failf("--{}: data non valida {} (serve gg/mm/aaaa)", flag, quote(text)); };
  if (t.size() != 10 || t[2] != '/' || t[5] != '/') return bad();
  int day = 0, month = 0, year = 0;
  auto num = [&](size_t at, size_t n, int& v) {
    for (size_t i = at; i < at + n; i++) {
      if (t[i] < '0' || t[i] > '9') return false;
    }
    std::from_chars(t.data() + at, t.data() + at + n, v);
    return true;
  };
  if (!num(0, 2, day) || !num(3, 2, month) || !num(6, 4, year)) return bad();
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return bad();
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

Result<RegistroQuery> parseRegistroRequest(const RegistroRequest& r) {
  RegistroQuery q;
  q.filter.clientCode = std::string(unicode::trimSpace(r.cliente));
  q.filter.tipologia = std::string(unicode::trimSpace(r.tipologia));
  if (!q.filter.tipologia.empty() && !tipologie.contains(q.filter.tipologia)) {
    return failf("errore parametro tipologia: {} (valori ammessi: {})", r.tipologia, FormatStringMap(tipologie));
  }
  if (!unicode::trimSpace(r.dallaData).empty()) {
    auto d = isoDate("dalladata", r.dallaData);
    if (!d) return std::unexpected(d.error());
    q.filter.fromDate = *d;
  }
  if (!unicode::trimSpace(r.allaData).empty()) {
    auto d = isoDate("alladata", r.allaData);
    if (!d) return std::unexpected(d.error());
    q.filter.toDate = *d;
  }
  if (!q.filter.fromDate.empty() && !q.filter.toDate.empty() && q.filter.fromDate > q.filter.toDate) {
    return failf("la data iniziale {} è successiva alla data finale {}", r.dallaData, r.allaData);
  }
  const std::string_view righe = unicode::trimSpace(r.righe);
  if (righe == "aliquota") {
    q.rows = RowKind::Rate;
  } else if (!righe.empty() && righe != "fattura") {
    return failf("--righe: valore non valido {} (fattura o aliquota)", quote(r.righe));
  }
  q.output = std::string(unicode::trimSpace(r.output));
  if (q.output == "table") q.output.clear();
  if (!q.output.empty() && q.output != "csv" && q.output != "xlsx" && q.output != "json") {
    return failf("--output: formato non valido {} (csv, xlsx o json)", quote(r.output));
  }
  return q;
}

std::string registroFileName(const std::tm& t, std::string_view ext) {
  return fmt::format("registro_{:04}{:02}{:02}_{:02}{:02}{:02}.{}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, ext);
}

Status Registro(const RegistroRequest& r, std::FILE* out, const logger::LoggerPtr& log) {
  auto failed = [&](const Error& e, std::string_view what) -> Status {
    log->error().err(e).msg(what);
    return fail(e);
  };
  auto q = parseRegistroRequest(r);
  if (!q) return failed(q.error(), "richiesta non valida");

  const std::string file = registerPath(r.workDir);
  auto store = Store::open(file, false);
  DocumentSource source = [&](const std::function<Status(const DocumentRow&)>& visit) -> Status {
    if (!store) return {};  // no register yet: nothing recorded
    return store->documents(q->filter, visit);
  };
  if (!store) {
    if (!isNotExist(store.error())) return failed(store.error(), "errore apertura registro delle fatture");
    log->info().msgf("nessun registro delle fatture in {}", file);
  }
  if (q->output.empty()) {
    if (auto s = printTable(out, source, q->rows); !s) return failed(s.error(), "errore lettura registro");
    return {};
  }

  // The file is made only once there is a first row to write.
  std::unique_ptr<Writer> writer;
  std::string target;
  size_t lines = 0;
  auto s = writeLines(source, q->rows, [&](const Line& l) -> Status {
    if (!writer) {
      auto p = exportPath(r.workDir, q->output);
      if (!p) return std::unexpected(p.error());
      target = *p;
      auto w = openExport(target, q->output, q->rows, log);
      if (!w) return std::unexpected(w.error());
      writer = std::move(*w);
    }
    ++lines;
    return writer->line(l);
  });
  if (s && writer) s = writer->close();
  if (!s) {
    writer.reset();
    if (!target.empty()) {
      std::error_code ec;
      std::filesystem::remove(os::fsPath(target), ec);
    }
    return failed(s.error(), "errore esportazione registro delle fatture");
  }
  if (!writer) {
    log->info().msg("nessuna fattura da esportare");
    return {};
  }
  log->info().msgf("File {} creato con successo ({} righe)", target, lines);
  const std::string line = target + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return {};
}

}  // namespace vesmo::registro
