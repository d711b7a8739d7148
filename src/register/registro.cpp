#include "register/registro.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "files/downloads.h"
#include "platform/os.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/utf8_paths.h"
#include "portal/session.h"

namespace vesmo::registro {

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

namespace fs = std::filesystem;

// While it is written an export is ".registro-<process id>-<n>.parziale" in
// the export folder: a name no export has, that says whose it is.
constexpr std::string_view kTempPrefix = ".registro-";
constexpr std::string_view kTempSuffix = ".parziale";

// The process whose export a temporary name is; none for any other name.
std::optional<int> tempOwner(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
  name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  int pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return std::nullopt;
  return pid;
}

// Removes what the exports of processes that no longer run left behind: a
// killed process could not. Failures are left for the next export.
void removeLeftovers(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(os::fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = tempOwner(os::pathText(it->path().filename()));
    if (owner && *owner != os::currentPid() && !os::processAlive(*owner)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// For the tests of an export stopped midway: with VESMO_TEST_EXPORT_PAUSE
// naming a FIFO, an export that has written kPauseAfterLines lines writes
// the path of its temporary file there as one line, then waits until the
// FIFO has been opened for writing and closed again.
constexpr size_t kPauseAfterLines = 100;
void pauseForTests(const std::string& temp) {
  const std::string fifo = os::env("VESMO_TEST_EXPORT_PAUSE");
  if (fifo.empty()) return;
  if (std::FILE* f = os::openFile(fifo, "wb")) {
    std::fputs((temp + "\n").c_str(), f);
    std::fclose(f);
  }
  if (std::FILE* f = os::openFile(fifo, "rb")) {
    while (std::fgetc(f) != EOF) {
    }
    std::fclose(f);
  }
}

// The file of one export. It is written under a temporary name beside the
// export's own, made only the user can read (as the register), and takes
// that name only once complete, never replacing a file: an export stopped
// midway leaves no file under an export's name. The temporary file goes
// when the export fails, or when the process is stopped (SIGINT, SIGTERM);
// one that a killed process left behind goes with the next export.
class ExportFile {
 public:
  static Result<std::unique_ptr<ExportFile>> create(const std::string& workDir, std::string_view ext) {
    const std::string folder = getPath({std::string(unicode::trimSpace(workDir)), "registro"});
    if (auto s = createDownloadDir(folder); !s) return std::unexpected(s.error());
    removeLeftovers(folder);
    const std::string name = path::join({folder, registroFileName(localTime(std::time(nullptr)), ext)});
    for (int n = 0; n < kMaxUniqueNameAttempts; n++) {
      const std::string temp = path::join({folder,
                                           fmt::format("{}{}-{}{}", kTempPrefix, os::currentPid(), n, kTempSuffix)});
      auto f = os::createExclusive(temp);
      if (f) {
        std::fclose(*f);
        return std::unique_ptr<ExportFile>(new ExportFile(temp, name));
      }
      if (!f.error().is(ErrorKind::Exist)) return fail(Error::wrapPrefix("creazione dell'esportazione: ", f.error()));
    }
    return failf("creazione dell'esportazione: nessun nome libero per il file temporaneo in {}", folder);
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;
  ~ExportFile() {
    os::removeTerminationCleanup(onStop_);
    if (!published_) {
      std::error_code ec;
      fs::remove(os::fsPath(temp_), ec);
    }
  }

  const std::string& temp() const { return temp_; }

  // Once the writer is closed: the data on the disk, then the export's name
  // or, when another export took it, a free one beside it. Gives the name.
  Result<std::string> publish() {
    std::FILE* f = os::openFile(temp_, "r+b");
    if (f == nullptr) return fail(Error::fromErrno("scrittura di", temp_, errno));
    Status synced = os::syncFile(f, temp_);
    std::fclose(f);
    if (!synced) return std::unexpected(synced.error());
    auto p = publishUnderFreeName(temp_, name_);
    if (p) published_ = true;
    return p;
  }

 private:
  ExportFile(std::string temp, std::string name)
      : temp_(std::move(temp)), name_(std::move(name)), onStop_(os::addTerminationCleanup([t = temp_] {
          std::error_code ec;
          fs::remove(os::fsPath(t), ec);
        })) {}

  std::string temp_, name_;
  uint64_t onStop_;
  bool published_ = false;
};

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

Status exportLines(const std::string& workDir, std::string_view ext, const LineSource& lines, const OpenWriter& open,
                   std::FILE* out, const logger::LoggerPtr& log, std::string_view none) {
  // The file is made only once there is a first row to write.
  std::unique_ptr<ExportFile> exported;
  std::unique_ptr<Writer> writer;
  std::string target;
  size_t count = 0;
  auto s = lines([&](const Line& l) -> Status {
    if (!writer) {
      auto f = ExportFile::create(workDir, ext);
      if (!f) return std::unexpected(f.error());
      exported = std::move(*f);
      auto w = open(exported->temp());
      if (!w) return std::unexpected(w.error());
      writer = std::move(*w);
    }
    if (auto w = writer->line(l); !w) return w;
    if (++count == kPauseAfterLines) pauseForTests(exported->temp());
    return {};
  });
  if (s && writer) s = writer->close();
  if (s && exported) {
    auto p = exported->publish();
    if (p) target = *p;
    else s = std::unexpected(p.error());
  }
  if (!s) {
    writer.reset();  // closed before its file goes
    exported.reset();
    return s;
  }
  if (!writer) {
    log->info().msg(none);
    return {};
  }
  log->info().msgf("File {} creato con successo ({} righe)", target, count);
  const std::string line = target + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return {};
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

  auto s = exportLines(
      r.workDir, q->output,
      [&](const std::function<Status(const Line&)>& to) { return writeLines(source, q->rows, to); },
      [&](const std::string& path) { return openExport(path, q->output, q->rows, log); }, out, log,
      "nessuna fattura da esportare");
  if (!s) return failed(s.error(), "errore esportazione registro delle fatture");
  return {};
}

}  // namespace vesmo::registro
