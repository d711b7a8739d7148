// Packing a download folder: zipAndCleanupDownloadDir against Info-ZIP's
// `zip -q -r -6` on the same tree of invoice-like XML files.
//
//   archive_bench [--files 2000] [--size 40960] [--reps 7] [--dir /tmp/x]
//
// Each run gets a fresh copy of the tree made of hard links to one template
// (so both tools read the same cached data), and runs in its own process so
// that its time includes start-up and its peak RSS is its own. Prints the
// median wall time of each tool, the ratio, and the peak RSS.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/archive.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// One electronic invoice with enough varying detail lines to reach `size`.
std::string invoice(std::mt19937& rng, int n, size_t size) {
  std::uniform_int_distribution<int> qty(1, 40), cents(100, 999999), code(100000, 999999);
  static const char* items[] = {"Consulenza tecnica", "Materiale di consumo",  "Canone assistenza",
                                "Trasporto merci",    "Noleggio attrezzatura", "Servizio di manutenzione",
                                "Licenza software",   "Prodotti alimentari"};
  std::string s = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<p:FatturaElettronica versione=\"FPR12\" xmlns:p=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/"
      "fatture/v1.2\">\n  <FatturaElettronicaHeader>\n    <DatiTrasmissione>\n      <IdTrasmittente>"
      "<IdPaese>IT</IdPaese><IdCodice>{:011}</IdCodice></IdTrasmittente>\n      <ProgressivoInvio>{:05}"
      "</ProgressivoInvio>\n      <FormatoTrasmissione>FPR12</FormatoTrasmissione>\n    </DatiTrasmissione>\n"
      "  </FatturaElettronicaHeader>\n  <FatturaElettronicaBody>\n    <DatiGenerali><DatiGeneraliDocumento>"
      "<TipoDocumento>TD01</TipoDocumento><Divisa>EUR</Divisa><Data>2024-02-{:02}</Data><Numero>{}/2024"
      "</Numero></DatiGeneraliDocumento></DatiGenerali>\n    <DatiBeniServizi>\n",
      code(rng) * 100000L + n, n, 1 + n % 28, n);
  for (int line = 1; s.size() + 400 < size; line++) {
    int q = qty(rng);
    int c = cents(rng);
    s += fmt::format(
        "      <DettaglioLinee>\n        <NumeroLinea>{}</NumeroLinea>\n        <CodiceArticolo><CodiceTipo>"
        "INTERNO</CodiceTipo><CodiceValore>ART{}</CodiceValore></CodiceArticolo>\n        <Descrizione>{} "
        "rif. ordine {}</Descrizione>\n        <Quantita>{}.00</Quantita>\n        <PrezzoUnitario>{}.{:02}"
        "</PrezzoUnitario>\n        <PrezzoTotale>{}.{:02}</PrezzoTotale>\n        <AliquotaIVA>22.00"
        "</AliquotaIVA>\n      </DettaglioLinee>\n",
        line, code(rng), items[(n + line) % 8], code(rng), q, c / 100, c % 100, (c * q) / 100, (c * q) % 100);
  }
  s += "    </DatiBeniServizi>\n  </FatturaElettronicaBody>\n</p:FatturaElettronica>\n";
  while (s.size() < size) s.insert(s.size() - 1, " ");
  s.resize(size);
  return s;
}

void makeTemplate(const fs::path& dir, int files, size_t size) {
  fs::create_directories(dir);
  std::mt19937 rng(12345);
  for (int i = 0; i < files; i++) {
    std::ofstream(dir / fmt::format("IT01234567890_{:05}.xml", i), std::ios::binary) << invoice(rng, i, size);
  }
}

void linkCopy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) fs::create_hard_link(e.path(), to / e.path().filename());
}

struct Run {
  double seconds;
  long maxRssKb;
};

Run timeProcess(std::vector<std::string> args, const fs::path& cwd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "{} failed (status {})\n", args[0], status);
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), ru.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: pack one folder and report nothing but the outcome.
  if (argc == 3 && std::strcmp(argv[1], "--pack") == 0) {
    auto r = vesmo::zipAndCleanupDownloadDir(argv[2], "fatture");
    if (!r) {
      fmt::print(stderr, "{}\n", r.error().message());
      return 1;
    }
    return 0;
  }
  int files = 2000;
  size_t size = 40 * 1024;
  int reps = 7;
  fs::path root = fs::temp_directory_path() / fmt::format("vesmo-archive-bench-{}", getpid());
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--files") files = std::atoi(argv[i + 1]);
    else if (k == "--size") size = std::strtoul(argv[i + 1], nullptr, 10);
    else if (k == "--reps") reps = std::atoi(argv[i + 1]);
    else if (k == "--dir") root = argv[i + 1];
  }
  const fs::path tmpl = root / "template";
  makeTemplate(tmpl, files, size);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  std::vector<double> ours, infozip;
  long oursRss = 0, infozipRss = 0;
  uintmax_t oursSize = 0, infozipSize = 0;
  for (int rep = 0; rep < reps; rep++) {
    // Alternate the order so that neither tool always runs on a warmer cache.
    for (int which : rep % 2 ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
      const fs::path work = root / "work";
      linkCopy(tmpl, work);
      if (which == 0) {
        auto r = timeProcess({self, "--pack", work.string()}, root);
        ours.push_back(r.seconds);
        oursRss = std::max(oursRss, r.maxRssKb);
        oursSize = fs::file_size(work / "fatture.zip");
      } else {
        fs::remove(root / "infozip.zip");
        auto r = timeProcess({"zip", "-q", "-r", "-6", (root / "infozip.zip").string(), "."}, work);
        infozip.push_back(r.seconds);
        infozipRss = std::max(infozipRss, r.maxRssKb);
        infozipSize = fs::file_size(root / "infozip.zip");
      }
    }
  }
  double a = median(ours), b = median(infozip);
  fmt::print("files={} size={} bytes reps={} input={:.1f} MiB\n", files, size, reps,
             files * static_cast<double>(size) / (1 << 20));
  fmt::print("zipAndCleanupDownloadDir  median {:7.1f} ms  peak RSS {:6} KiB  archive {:.2f} MiB\n", a * 1000, oursRss,
             oursSize / 1048576.0);
  fmt::print("zip -q -r -6 (Info-ZIP)   median {:7.1f} ms  peak RSS {:6} KiB  archive {:.2f} MiB\n", b * 1000,
             infozipRss, infozipSize / 1048576.0);
  fmt::print("ratio vesmo/Info-ZIP {:.3f}\n", a / b);
  fs::remove_all(root);
  return 0;
}
