// The practice portal as a program of its own, for the demo, the command-line
// tests and the benchmarks:
//
//   fakeportal --port 0 [--user U] [--password P] [--pin N] [--latency-ms N]
//              [--undecided-login] [--invoices N --from DD/MM/YYYY --to DD/MM/YYYY]
//              [--page-size N] [--file-size BYTES] [--page-latency-ms N] [--show-total] [--reported-total N]
//              [--massivi N] [--frontend classica|nuova] [--date-inputs] [--request-log FILE]
//              [--clienti N] [--session-lifetime-ms N] [--file-latency-ms N] [--break SELECTOR [--break-page
//              PATH-PART]] [--signed-invoices DIR] [--persona-da-fuori] [--hold-home]
//              [--corrispettivi PIVA[,PIVA...] --from DD/MM/YYYY --to DD/MM/YYYY]
//
// --persona-da-fuori: the sign-in page clicks "Entra con SPID" / "Entra con
// CIE" when POST /idp-prova/persona/scegli asks it to, as the person would
// (identita.h).
//
// --hold-home holds the signed-in page until POST /_prova/rilascia; the
// other /_prova/ routes end every session (POST /_prova/fine-sessioni),
// count the sign-ins (GET /_prova/accessi) and wait for a held request
// (GET /_prova/trattenuta): see sessions.cpp.
//
// --frontend nuova serves the rebuilt consultation pages (invoices.h) in
// place of the classic ones; --date-inputs gives the classic ones date
// inputs. --request-log appends a line per request to FILE as it arrives
// ("<steady milliseconds> <method> <path>", for the benchmarks).
//
// --break takes the elements matching the CSS selector out of every html
// page (only those whose file name holds --break-page, when given), as a change
// of the real portal's markup would.
//
// The result pages show no total unless --show-total (the number found) or
// --reported-total (N invoices, whatever they list) asks for one.
//
// --invoices fills every invoice set (issued, received, made available and
// both cross-border ones) with N invoices dated over [--from, --to]; the
// ids of the sets do not overlap. With --clienti N, N working users
// (delegaDiretta, tax codes CLIENTE00001 ... CLIENTE<N>) each have sets of
// their own of N invoices, seen by none of the others.
// --session-lifetime-ms ends each signed-in session that long after its
// sign-in. --file-latency-ms makes each REST file answer take that long.
// --corrispettivi gives each VAT number (eleven digits) a shop whose cash
// register (RT) sent the day's takings every day of [--from, --to], three
// VAT rates each (corrispettivi.h, dailyRegister); the sends' identifiers
// do not repeat across shops. A shop is its owner's alone: the signed-in
// user's own (meStesso) or, with --clienti N, the first VAT number
// CLIENTE00001's, the second CLIENTE00002's, ... (no more VAT numbers than
// clients).
// --massivi puts N processed invoice
// requests on the list of bulk responses (ids 2401150000001, ...).
// --signed-invoices gives the invoices real files: the files of DIR (signed
// invoices, e.g. from tests/documents/sample_invoices.py signed with openssl),
// in name order, are what the first, second, ... invoice of each set holds,
// starting over when the invoices outnumber them.
//
// prints its origin ("http://127.0.0.1:PORT") on one line and serves until
// it gets SIGINT or SIGTERM, or its standard input closes when --stdin-eof
// is given.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "fakeportal.h"

namespace {

void usage() {
  std::fprintf(
      stderr,
      "uso: fakeportal [--port N] [--user U] [--password P] [--pin N] [--latency-ms N] "
      "[--undecided-login] [--assets DIR] [--stdin-eof] [--invoices N --from GG/MM/AAAA --to GG/MM/AAAA] "
      "[--page-size N] [--file-size BYTES] [--page-latency-ms N] [--show-total] [--reported-total N] [--massivi N]\n"
      "             [--frontend classica|nuova] [--date-inputs] [--request-log FILE]\n"
      "             [--clienti N] [--session-lifetime-ms N] [--file-latency-ms N]\n"
      "             [--break SELETTORE [--break-page PERCORSO]] [--signed-invoices CARTELLA]\n"
      "             [--persona-da-fuori] [--hold-home]\n"
      "             [--corrispettivi PIVA[,PIVA...] --from GG/MM/AAAA --to GG/MM/AAAA]\n");
}

// The bytes of every file directly in dir, in name order; empty when dir
// cannot be read or holds no file.
std::vector<std::string> filesIn(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using vesmo::fakeportal::Scenario;
  using vesmo::fakeportal::Server;
  int port = 0;
  bool stdinEof = false;
  Scenario s;
  std::string requestLog;
  int invoices = 0;
  int clients = 0;
  std::string from, to;
  std::string signedInvoices;
  std::vector<std::string> shops;  // --corrispettivi
  std::string assets = vesmo::fakeportal::defaultAssetsDir();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") {
      port = std::atoi(next().c_str());
    } else if (a == "--user") {
      s.username = next();
    } else if (a == "--password") {
      s.password = next();
    } else if (a == "--pin") {
      s.pin = next();
    } else if (a == "--latency-ms") {
      s.latency = std::chrono::milliseconds(std::atoi(next().c_str()));
    } else if (a == "--undecided-login") {
      s.undecidedLogin = true;
    } else if (a == "--break") {
      s.breakSelector = next();
    } else if (a == "--break-page") {
      s.breakPage = next();
    } else if (a == "--assets") {
      assets = next();
    } else if (a == "--invoices") {
      invoices = std::atoi(next().c_str());
    } else if (a == "--from") {
      from = next();
    } else if (a == "--to") {
      to = next();
    } else if (a == "--page-size") {
      s.invoices.pageSize = std::atoi(next().c_str());
    } else if (a == "--file-size") {
      s.invoices.fileSize = static_cast<size_t>(std::atoll(next().c_str()));
    } else if (a == "--page-latency-ms") {
      s.invoices.pageLatency = std::chrono::milliseconds(std::atoi(next().c_str()));
    } else if (a == "--show-total") {
      s.invoices.showTotal = true;
    } else if (a == "--reported-total") {
      s.invoices.reportedTotal = std::atoll(next().c_str());
    } else if (a == "--massivi") {
      int n = std::atoi(next().c_str());
      for (int k = 1; k <= n; ++k) {
        vesmo::fakeportal::MassivoRow row;
        row.id = "240115" + std::to_string(10000000 + k).substr(1);
        s.massivi.rows.push_back(row);
      }
    } else if (a == "--frontend") {
      const std::string f = next();
      if (f != "classica" && f != "nuova") {
        usage();
        return 2;
      }
      s.invoices.frontend = f == "nuova" ? vesmo::fakeportal::Frontend::Nuova : vesmo::fakeportal::Frontend::Classica;
    } else if (a == "--request-log") {
      requestLog = next();
    } else if (a == "--clienti") {
      clients = std::atoi(next().c_str());
    } else if (a == "--file-latency-ms") {
      s.rest.fileLatency = std::chrono::milliseconds(std::atoi(next().c_str()));
    } else if (a == "--session-lifetime-ms") {
      s.sessionLifetime = std::chrono::milliseconds(std::atoi(next().c_str()));
    } else if (a == "--hold-home") {
      s.holdHome = true;
    } else if (a == "--date-inputs") {
      s.invoices.dateInputs = true;
    } else if (a == "--signed-invoices") {
      signedInvoices = next();
    } else if (a == "--persona-da-fuori") {
      s.identity.personClicks = true;
    } else if (a == "--corrispettivi") {
      const std::string list = next();
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        shops.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else if (a == "--stdin-eof") {
      stdinEof = true;
    } else {
      usage();
      return 2;
    }
  }

  if (invoices > 0) {
    using vesmo::fakeportal::InvoiceSet;
    int first = 1;
    for (int c = 0; c < std::max(1, clients); c++) {
      for (InvoiceSet set : {InvoiceSet::Emesse, InvoiceSet::Ricevute, InvoiceSet::MessiADisposizione,
                             InvoiceSet::TransfrontaliereEmesse, InvoiceSet::TransfrontaliereRicevute}) {
        auto list = vesmo::fakeportal::makeInvoices(invoices, from, to, first);
        if (list.empty()) {
          std::fprintf(stderr, "fakeportal: --invoices vuole --from e --to validi (gg/mm/aaaa, dal <= al)\n");
          return 2;
        }
        char owner[32];
        std::snprintf(owner, sizeof owner, "CLIENTE%05d", c + 1);
        for (auto& inv : list) {
          if (clients > 0) inv.cliente = owner;
          s.invoices.sets[set].push_back(std::move(inv));
        }
        first += invoices;
      }
    }
  }
  for (size_t k = 0; k < shops.size(); k++) {
    const std::string& piva = shops[k];
    const bool vat = piva.size() == 11 &&
                     std::all_of(piva.begin(), piva.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!vat || s.receipts.shops.contains(piva)) {
      std::fprintf(stderr, "fakeportal: --corrispettivi: partita IVA non valida o ripetuta: \"%s\"\n", piva.c_str());
      return 2;
    }
    if (clients > 0 && k >= static_cast<size_t>(clients)) {
      std::fprintf(stderr, "fakeportal: --corrispettivi: più partite IVA che clienti (--clienti %d)\n", clients);
      return 2;
    }
    auto shop = vesmo::fakeportal::dailyRegister(from, to, 100000001 + static_cast<int64_t>(k) * 100000,
                                                 fmt::format("96SRT{:06}", k + 1));
    if (shop.sends.empty()) {
      std::fprintf(stderr, "fakeportal: --corrispettivi vuole --from e --to validi (gg/mm/aaaa, dal <= al)\n");
      return 2;
    }
    shop.cliente = clients > 0 ? fmt::format("CLIENTE{:05}", k + 1) : "meStesso";
    s.receipts.shops[piva] = std::move(shop);
  }
  if (!signedInvoices.empty()) {
    const auto bodies = filesIn(signedInvoices);
    if (bodies.empty()) {
      std::fprintf(stderr, "fakeportal: --signed-invoices: nessun file in %s\n", signedInvoices.c_str());
      return 2;
    }
    for (auto& [set, list] : s.invoices.sets) {
      for (size_t k = 0; k < list.size(); k++) list[k].fileBody = bodies[k % bodies.size()];
    }
  }
  if (s.invoices.pageSize < 1 || s.invoices.fileSize > (256u << 20)) {
    usage();
    return 2;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by the server thread

  Server server(assets);
  server.setScenario(s);
  if (!requestLog.empty()) {
    if (auto st = server.logRequestsTo(requestLog); !st) {
      std::fprintf(stderr, "fakeportal: %s\n", st.error().message().c_str());
      return 2;
    }
  }
  if (auto st = server.start(port); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", server.origin().c_str());
  std::fflush(stdout);

  if (stdinEof) {
    std::thread([] {
      char buf[256];
      while (::read(0, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  return 0;
}
