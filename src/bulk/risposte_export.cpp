/*
 * Turns the portal's response rows into a terminal table, a CSV file or a JSON file. The text
 * builders depend only on their arguments, while the Massivi methods read the Risposte member and
 * write to the session's stream, or to stdout when none is set. Both file exports end in
 * exportRisposte, which creates the folder, opens a file named after the local time, writes the
 * pieces in order and prints the path last, so a printed path means that the writes and the close
 * succeeded. With no rows the exports succeed without creating a file, whereas the table gives a
 * warning.
 */
#include "bulk/risposte_export.h"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/csv.h"
#include "base/json.h"
#include "bulk/massivi.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "portal/session.h"

namespace vesmo {

// An empty list yields the header record alone, which ExportCSV uses as its first piece.
std::string risposteCSV(const std::vector<Risposta>& rows) {
  std::string out = csv::record({"IdRichiesta", "Tipo", "DataInserimento", "Stato"});
  for (const auto& r : rows) out += csv::record({r.IdRichiesta, r.Tipo, r.DataInserimento, r.Stato});
  return out;
}

std::string risposteJSON(const std::vector<Risposta>& rows) {
  json::Value list = json::Value::array();
  for (const auto& r : rows) {
    json::Value o = json::Value::object();
    o["id"] = r.IdRichiesta;
    o["tipo"] = r.Tipo;
    o["dataInserimento"] = r.DataInserimento;
    o["stato"] = r.Stato;
    list.push_back(std::move(o));
  }
  return json::indented(list) + "\n";
}

// std::tm counts years from 1900 and months from 0: tm_year 125, tm_mon 0, tm_mday 9 at 08:05:03
// with "csv" gives risposte_20250109_080503.csv.
std::string risposteFileName(const std::tm& t, std::string_view ext) {
  return fmt::format("risposte_{:04}{:02}{:02}_{:02}{:02}{:02}.{}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, ext);
}

Status Massivi::PrintTable() {
  std::FILE* out = session.Out != nullptr ? session.Out : stdout;
  term::Renderer r(out);
  if (Risposte.empty()) {
    r.warning("Nessuna risposta da visualizzare");
  } else {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(Risposte.size());
    for (const auto& x : Risposte) rows.push_back({x.IdRichiesta, x.Tipo, x.DataInserimento, x.Stato});
    r.table({"IdRichiesta", "Tipo", "DataInserimento", "Stato"}, rows);
  }
  // Buffered output may fail only when it is flushed, so this is where a write error becomes the
  // returned status.
  if (std::fflush(out) != 0) return fail(Error::fromErrno("scrittura della tabella", errno));
  return {};
}

namespace {

// What ExportCSV and ExportJSON share: the folder, the file, the writing in
// records (each one flushed, so that a failure names the record it hit), the
// path printed.
struct exportPiece {
  std::string text;
  const char* failure;  // logged when writing it fails
};

Status exportRisposte(const logger::LoggerPtr& log, const std::string& workDir, std::string_view ext,
                      const std::vector<exportPiece>& pieces, std::FILE* out) {
  const std::string folder = getPath({workDir, "temp", "massivi"});
  if (auto s = createDownloadDir(folder); !s) return s;
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  const std::string file = path::join({folder, risposteFileName(local, ext)});
  std::FILE* f = openFile(file, "wb");
  if (f == nullptr) {
    Error e = Error::fromErrno("open", file, errno);
    log->error().err(e).msg("errore creazione file");
    return fail(e);
  }
  for (const auto& p : pieces) {
    // A short write need not set errno. Clearing it first rules out a stale code, and EIO stands
    // in below if it is still 0.
    errno = 0;
    if (std::fwrite(p.text.data(), 1, p.text.size(), f) != p.text.size() || std::fflush(f) != 0) {
      Error e = Error::fromErrno("write", file, errno != 0 ? errno : EIO);
      log->error().err(e).msg(p.failure);
      std::fclose(f);
      return fail(e);
    }
  }
  // Closing can still report a write error. The stream is gone either way, so it is not closed
  // again. pieces.back() needs at least one piece, which both callers supply.
  if (std::fclose(f) != 0) {
    Error e = Error::fromErrno("close", file, errno);
    log->error().err(e).msg(pieces.back().failure);
    return fail(e);
  }
  log->info().msgf("File {} creato con successo", file);
  const std::string line = file + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return {};
}

}  // namespace

Status Massivi::ExportCSV() {
  if (Risposte.empty()) return {};
  auto log = logger::Module(session.Logme, "exportCSV");
  std::vector<exportPiece> pieces;
  pieces.push_back({risposteCSV({}), "errore scrittura header"});
  for (const auto& r : Risposte) {
    std::string rec = risposteCSV({r});
    // risposteCSV({r}) gives the header and the row; cutting after the first line feed leaves the
    // row. The header names hold no line feed, so one inside a field of the row cannot be mistaken
    // for the cut.
    pieces.push_back({rec.substr(rec.find('\n') + 1), "errore scrittura riga"});
  }
  return exportRisposte(log, session.DownloadParams.WorkDir, "csv", pieces,
                        session.Out != nullptr ? session.Out : stdout);
}

Status Massivi::ExportJSON() {
  if (Risposte.empty()) return {};
  auto log = logger::Module(session.Logme, "exportJSON");
  return exportRisposte(log, session.DownloadParams.WorkDir, "json",
                        {{risposteJSON(Risposte), "errore scrittura json"}},
                        session.Out != nullptr ? session.Out : stdout);
}

}  // namespace vesmo
