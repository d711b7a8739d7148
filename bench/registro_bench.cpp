// The invoice register at the size of a practice's years: a register of
// 100,000 invoices made here, then
//   - which of 2,000 listed identifiers are new (goal: under 50 ms);
//   - reading all of it back (what every export does first);
//   - recording 2,000 invoices (goal: under 200 ms), as figures already
//     read, and from an archive of 2,000 invoice files (reading, hashing
//     and figures included);
//   - exporting all 100,000 to CSV (goal: under 1 s) and to xlsx (goal:
//     under 5 s).
//
//   registro_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "files/archive.h"
#include "register/export.h"
#include "register/recording.h"
#include "register/store.h"

namespace fs = std::filesystem;
using namespace vesmo;
using namespace vesmo::registro;

namespace {

constexpr int kRegisterSize = 100000;
constexpr int kBatch = 2000;
const Client kClient{"incaricato", "01234567890"};
const InvoiceKind kKind{"R", false};

documents::Decimal amount(int64_t cents) { return documents::Decimal::fromUnits(cents, 2); }

// Invoice number i: one document, two VAT rows, three files.
InvoiceRecord invoice(int i) {
  InvoiceRecord r;
  r.portalId = fmt::format("FPR{:09}", i);
  const std::string file = fmt::format("IT{:011}_{:05}.xml.p7m", 10000000000LL + i % 5000, i % 100000);
  r.files = {{file, 18000, std::string(64, 'a')},
             {file + "_metaDato.xml", 900, std::string(64, 'b')},
             {file.substr(0, file.size() - 4), 17000, std::string(64, 'c')}};
  documents::Invoice inv;
  inv.seller.vatCountry = "IT";
  inv.seller.vatNumber = fmt::format("{:011}", 10000000000LL + i % 5000);
  inv.seller.name = fmt::format("Fornitore {} S.r.l.", i % 5000);
  inv.buyer.vatCountry = "IT";
  inv.buyer.vatNumber = inv.buyer.taxCode = "01234567890";
  inv.buyer.name = "Studio Associato Rossi";
  documents::Body b;
  b.documentType = "TD01";
  b.currency = "EUR";
  b.date = fmt::format("{:04}-{:02}-{:02}", 2020 + i % 5, 1 + i % 12, 1 + i % 28);
  b.number = fmt::format("{}/{}", i, 2020 + i % 5);
  const int64_t taxable = 10000 + i % 90000;
  b.vat = {{amount(2200), "", amount(taxable), amount(taxable * 22 / 100), std::nullopt},
           {amount(0), "N4", amount(1456), amount(0), std::nullopt}};
  b.total = amount(taxable + taxable * 22 / 100 + 1456);
  inv.bodies.push_back(std::move(b));
  r.invoice = std::move(inv);
  return r;
}

ArchiveRecord batch(int first, int n) {
  ArchiveRecord a{kClient, kKind, fmt::format("/lavoro/VESMO/fatture/R/fatture_{}.zip", first), 1714557600, {}};
  for (int i = first; i < first + n; i++) a.invoices.push_back(invoice(i));
  return a;
}

struct Setup {
  fs::path dir;
  std::string file;
  int next = kRegisterSize;  // the next new invoice
  std::string archive;       // 2,000 invoice files
  PortalIds archiveIds;

  Setup() {
    dir = fs::temp_directory_path() / fmt::format("vesmo-registro-bench-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = (dir / kRegisterFileName).string();
    auto store = Store::open(file);
    if (!store) throw std::runtime_error(store.error().message());
    for (int first = 0; first < kRegisterSize; first += kBatch * 5) {
      if (auto s = store->record(batch(first, kBatch * 5)); !s) throw std::runtime_error(s.error().message());
    }
    // An archive as a download leaves it: invoice XML files of about 4 KB.
    const fs::path folder = dir / "fatture";
    fs::create_directories(folder);
    for (int i = 0; i < kBatch; i++) {
      const std::string name = fmt::format("IT01234567890_{:05}.xml", i);
      std::ofstream(folder / name) << invoiceXml(i);
      archiveIds[name] = fmt::format("ARCH{}", i);
    }
    auto zip = zipAndCleanupDownloadDir(folder.string(), "fatture");
    if (!zip) throw std::runtime_error(zip.error().message());
    archive = zip->path;
  }
  ~Setup() { fs::remove_all(dir); }

  static std::string invoiceXml(int i) {
    std::string lines;
    for (int k = 1; k <= 12; k++) {
      lines += fmt::format(
          "<DettaglioLinee><NumeroLinea>{}</NumeroLinea><Descrizione>Articolo {} materiale di consumo</Descrizione>"
          "<Quantita>1.00</Quantita><PrezzoUnitario>10.00</PrezzoUnitario><PrezzoTotale>10.00</PrezzoTotale>"
          "<AliquotaIVA>22.00</AliquotaIVA></DettaglioLinee>\n",
          k, k);
    }
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?>
<p:FatturaElettronica versione="FPR12" xmlns:p="http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2">
<FatturaElettronicaHeader><CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese>
<IdCodice>{:011}</IdCodice></IdFiscaleIVA><Anagrafica><Denominazione>Fornitore {} S.r.l.</Denominazione></Anagrafica>
</DatiAnagrafici></CedentePrestatore><CessionarioCommittente><DatiAnagrafici><CodiceFiscale>01234567890</CodiceFiscale>
<Anagrafica><Denominazione>Studio Associato Rossi</Denominazione></Anagrafica></DatiAnagrafici>
</CessionarioCommittente></FatturaElettronicaHeader>
<FatturaElettronicaBody><DatiGenerali><DatiGeneraliDocumento><TipoDocumento>TD01</TipoDocumento><Divisa>EUR</Divisa>
<Data>2024-03-{:02}</Data><Numero>{}/2024</Numero><ImportoTotaleDocumento>146.40</ImportoTotaleDocumento>
</DatiGeneraliDocumento></DatiGenerali><DatiBeniServizi>
{}<DatiRiepilogo><AliquotaIVA>22.00</AliquotaIVA><ImponibileImporto>120.00</ImponibileImporto><Imposta>26.40</Imposta>
</DatiRiepilogo></DatiBeniServizi></FatturaElettronicaBody></p:FatturaElettronica>
)",
        10000000000LL + i, i, 1 + i % 28, i, lines);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

Store openStore() {
  auto s = Store::open(setup().file);
  if (!s) throw std::runtime_error(s.error().message());
  return std::move(*s);
}

void BM_WhichAreNew(benchmark::State& state) {
  Store store = openStore();
  // Half of them recorded, spread over the register; half new.
  std::vector<std::string> ids;
  for (int i = 0; i < kBatch; i++) ids.push_back(fmt::format("FPR{:09}", i % 2 == 0 ? i * 49 : 900000000 + i));
  for (auto _ : state) {
    auto found = store.recorded(kClient, kKind, ids);
    if (!found || found->size() != kBatch / 2) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(found);
  }
}

void BM_Record2000(benchmark::State& state) {
  Store store = openStore();
  for (auto _ : state) {
    state.PauseTiming();
    ArchiveRecord a = batch(setup().next, kBatch);
    setup().next += kBatch;
    state.ResumeTiming();
    if (!store.record(a)) state.SkipWithError("record failed");
  }
}

void BM_RecordArchiveOf2000Files(benchmark::State& state) {
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{});
  for (auto _ : state) {
    InvoiceBatch b(kClient, kKind, setup().file);
    for (const auto& [name, id] : setup().archiveIds) b.add(name, id);
    auto n = b.record(log, setup().archive);
    if (!n || *n != static_cast<size_t>(kBatch)) state.SkipWithError("record failed");
  }
}

void exportAll(benchmark::State& state, const char* ext) {
  Store store = openStore();
  const std::string out = (setup().dir / fmt::format("registro.{}", ext)).string();
  for (auto _ : state) {
    auto w = openExport(out, ext, RowKind::Invoice);
    if (!w) {
      state.SkipWithError("open failed");
      break;
    }
    size_t lines = 0;
    auto s = writeLines([&](const auto& visit) { return store.documents({}, visit); }, RowKind::Invoice,
                        [&](const Line& l) {
                          ++lines;
                          return (*w)->line(l);
                        });
    if (!s || !(*w)->close() || lines < static_cast<size_t>(kRegisterSize)) state.SkipWithError("export failed");
    state.counters["righe"] = static_cast<double>(lines);
  }
}

void BM_ReadAll(benchmark::State& state) {
  Store store = openStore();
  for (auto _ : state) {
    size_t n = 0;
    auto s = store.documents({}, [&](const DocumentRow&) -> Status {
      ++n;
      return {};
    });
    if (!s) state.SkipWithError("read failed");
    state.counters["righe"] = static_cast<double>(n);
  }
}

void BM_ExportCsvAll(benchmark::State& state) { exportAll(state, "csv"); }
void BM_ExportXlsxAll(benchmark::State& state) { exportAll(state, "xlsx"); }

}  // namespace

// The reads first, on the register of exactly 100,000 invoices; the
// records then add to it.
BENCHMARK(BM_WhichAreNew)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportCsvAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportXlsxAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Record2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RecordArchiveOf2000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
