/*
 * Runs a job over the clients of a file and reports each outcome. runClientsCommand refuses bad
 * options or an unusable file, makes the optional check and only then starts the run, whose
 * callback counts errors and hands each outcome to a shared Printer. For text the Printer writes
 * and flushes at once; for JSON it gathers objects and prints the array on closing. Closing can
 * come from the normal end or from a termination signal, so a mutex and a closed flag let just one
 * of them print.
 */
#include "cmd/clients_cmd.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/process.h"

namespace vesmo::cmd {

namespace {

// Replaces one character with one blank, so "a\tb" becomes "a b" and a value cannot add a column
// or a line to the output.
std::string field(std::string s) {
  for (auto& ch : s) {
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  }
  return s;
}

// The lines as clients end, or the array at the end; once closed (the run
// over, or stopped by a signal) nothing more.
class Printer {
 public:
  Printer(ClientsReport report, bool json, std::FILE* out) : report_(report), json_(json), out_(out) {}

  void ended(const Cliente& c, const ClientOutcome& o) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (json_) {
      all_.push_back(clientJson(report_, c, o));
    } else {
      say(out_, clientLine(report_, c, o));
      std::fflush(out_);
    }
  }

  void close() {
    std::lock_guard lock(mu_);
    // The first close wins; without this test a signal near the normal end could print the JSON
    // array twice.
    if (closed_) return;
    closed_ = true;
    if (json_) {
      say(out_, all_.dump(2) + "\n");
      std::fflush(out_);
    }
  }

 private:
  std::mutex mu_;
  ClientsReport report_;
  bool json_;
  std::FILE* out_;
  bool closed_ = false;
  nlohmann::ordered_json all_ = nlohmann::ordered_json::array();
};

}  // namespace

std::string clientLine(ClientsReport report, const Cliente& c, const ClientOutcome& o) {
  if (report == ClientsReport::Receipts) {
    std::string out;
    // The tabs inside `l` separate a channel's columns, so only the key goes through field(). A
    // client in error with two channel lines gives three lines here, the last with its outcome.
    for (const std::string& l : o.lines) out += fmt::format("{}\t{}\n", field(c.key), l);
    if (o.esito != ClientEsito::Ok) out += fmt::format("{}\t{}\n", field(c.key), esitoText(o.esito));
    return out;
  }
  if (report == ClientsReport::Bulk) {
    return fmt::format("{}\t{}\t{}\n", field(c.key), esitoText(o.esito), field(o.result));
  }
  return fmt::format("{}\t{}\t{}\t{}\n", field(c.key), esitoText(o.esito), o.invoices, field(o.result));
}

nlohmann::ordered_json clientJson(ClientsReport report, const Cliente& c, const ClientOutcome& o) {
  nlohmann::ordered_json j{{"cliente", c.key}, {"nome", c.nome}, {"esito", esitoText(o.esito)}};
  if (report == ClientsReport::Receipts) {
    // A channel's line: code, sends, newly recorded, takings.
    j["canali"] = nlohmann::ordered_json::array();
    for (const std::string& l : o.lines) {
      std::vector<std::string> f;
      // Splits at tabs and keeps empty parts: "A\t3\t\t10" gives "A", "3", "" and "10". The part
      // with no tab after it ends the loop.
      for (size_t at = 0;;) {
        const size_t tab = l.find('\t', at);
        f.push_back(l.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
      }
      // Makes f[0] to f[3] valid for a line of any length: missing parts become empty, which
      // count() reads as 0, and extra ones are dropped.
      f.resize(4);
      auto count = [](const std::string& t) { return std::strtoll(t.c_str(), nullptr, 10); };
      j["canali"].push_back({{"canale", f[0]}, {"invii", count(f[1])}, {"registrati", count(f[2])}, {"incasso", f[3]}});
    }
  } else if (report == ClientsReport::Bulk) {
    j["idRichiesta"] = o.result;
  } else {
    j["fatture"] = o.invoices;
    j["archivio"] = o.result;
  }
  j["errore"] = o.esito == ClientEsito::Errore ? o.error.message() : std::string();
  return j;
}

Status runClientsCommand(Vesmo& session, const ClientsCommand& cmd, const Operations& ops, Io io) {
  auto log = logger::Module(session.Logme, "clienti");
  auto refuse = [&](Error e) -> Status {
    log->error().err(e).msg("file clienti non utilizzabile");
    return fail(std::move(e));
  };
  if (cmd.workingUserFlags) {
    return refuse(
        Error("--clienti esclude --tipoutenza, --incaricante, --opera e --delegante: l'utenza di lavoro di "
              "ogni cliente è nel file"));
  }
  if (!cmd.output.empty() && cmd.output != "json") {
    return refuse(Error(fmt::format("--output non valido: {} (con --clienti: json, o niente per le righe)",
                                    cmd.output)));
  }
  auto clients = readClienti(cmd.file);
  if (!clients) return refuse(clients.error());
  if (cmd.check) {
    if (auto s = cmd.check(); !s) return s;
  }

  // Shared ownership, because the termination cleanup keeps its own reference to the printer.
  auto printer = std::make_shared<Printer>(cmd.report, cmd.output == "json", io.out ? io.out : stdout);
  // A stop by signal prints what has ended, before the browsers go.
  const uint64_t onStop = os::addTerminationCleanup([printer] { printer->close(); });
  struct Unregister {
    uint64_t h;
    // Takes the cleanup off on each way out of the function, including the early return after a
    // failed run.
    ~Unregister() { os::removeTerminationCleanup(h); }
  } unregister{onStop};

  int failed = 0;
  auto s = ops.RunClients(session, *clients, cmd.limits, cmd.job, [&](const Cliente& c, const ClientOutcome& o) {
    if (o.esito == ClientEsito::Errore) failed++;
    printer->ended(c, o);
  });
  // Returning before close() keeps a failed run from printing a JSON array. Text lines already
  // written stay.
  if (!s) return s;
  printer->close();
  // Client errors fail the command only after the output is complete: 2 errors among 5 clients
  // give "2 clienti su 5 con errori".
  if (failed > 0) {
    Error e(fmt::format("{} clienti su {} con errori", failed, clients->size()));
    log->error().err(e).msg("download per clienti terminato con errori");
    return fail(std::move(e));
  }
  log->info().msgf("download per clienti terminato: {} clienti", clients->size());
  return {};
}

}  // namespace vesmo::cmd
