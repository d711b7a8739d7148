// What printing an invoice costs in Chromium itself, for bench/stampa.sh:
//   - FloorTabs/N: Page.printToPDF of a page already loaded (the page of a
//     20-line invoice, our template) in N tabs at once, nothing else: the
//     least a PDF costs (N = 1), and what several tabs gain on this
//     machine's processors.
//   - Page: the same page set into the tab and printed, as vesmo's printer
//     does it for each invoice (content, load event, PDF).
//   - Start: a headless Chromium started with one tab, then ended.
//
//   print_bench [--lines 20] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "browser/browser.h"
#include "documents/invoice.h"
#include "documents/invoice_html.h"
#include "print/printer.h"

using namespace vesmo;

namespace {

int gLines = 20;

std::string invoicePage() {
  std::string lines;
  for (int i = 1; i <= gLines; ++i) {
    lines += fmt::format(
        "<DettaglioLinee><NumeroLinea>{0}</NumeroLinea><Descrizione>Articolo {0}: materiale elettrico assortito, "
        "cavi e morsetti</Descrizione><Quantita>2.00</Quantita><UnitaMisura>PZ</UnitaMisura>"
        "<PrezzoUnitario>10.125</PrezzoUnitario><PrezzoTotale>20.25</PrezzoTotale><AliquotaIVA>22.00</AliquotaIVA>"
        "</DettaglioLinee>",
        i);
  }
  const std::string xml = fmt::format(
      "<p:FatturaElettronica versione=\"FPR12\" xmlns:p=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/"
      "v1.2\"><FatturaElettronicaHeader><CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese>"
      "<IdCodice>01234567890</IdCodice></IdFiscaleIVA><Anagrafica><Denominazione>Alfa Servizi S.r.l.</Denominazione>"
      "</Anagrafica></DatiAnagrafici></CedentePrestatore><CessionarioCommittente><DatiAnagrafici><CodiceFiscale>"
      "RSSMRA80A01H501U</CodiceFiscale><Anagrafica><Denominazione>Beta S.p.A.</Denominazione></Anagrafica>"
      "</DatiAnagrafici></CessionarioCommittente></FatturaElettronicaHeader><FatturaElettronicaBody><DatiGenerali>"
      "<DatiGeneraliDocumento><TipoDocumento>TD01</TipoDocumento><Divisa>EUR</Divisa><Data>2024-03-15</Data>"
      "<Numero>FT 1/2024</Numero></DatiGeneraliDocumento></DatiGenerali><DatiBeniServizi>{}<DatiRiepilogo>"
      "<AliquotaIVA>22.00</AliquotaIVA><ImponibileImporto>405.00</ImponibileImporto><Imposta>89.10</Imposta>"
      "</DatiRiepilogo></DatiBeniServizi></FatturaElettronicaBody></p:FatturaElettronica>",
      lines);
  auto inv = documents::readInvoice(xml, "bench.xml");
  if (!inv) std::abort();
  auto html = documents::invoiceHtml(*inv);
  if (!html) std::abort();
  return *html;
}

browser::LaunchOptions launchOptions() { return print::PrinterOptions::defaultLaunch(); }

// The floor with several tabs at once: each tab's page loaded, then every
// tab prints it at the same time; the time per PDF is the iteration's time
// over the tabs. Whether tabs multiply the floor's rate shows here.
void FloorTabs(benchmark::State& state) {
  const int tabs = static_cast<int>(state.range(0));
  auto ctx = Context::background();
  auto b = browser::Browser::launch(ctx, launchOptions());
  if (!b) return state.SkipWithError(b.error().message().c_str());
  std::vector<std::shared_ptr<browser::Page>> pages;
  const std::string html = invoicePage();
  for (int i = 0; i < tabs; ++i) {
    auto page = (*b)->newPage(ctx);
    if (!page) return state.SkipWithError(page.error().message().c_str());
    (void)(*page)->call(ctx, "Emulation.setScriptExecutionDisabled", {{"value", true}});
    (void)(*page)->call(ctx, "Page.setDocumentContent", {{"frameId", (*page)->mainFrameId()}, {"html", html}});
    pages.push_back(*page);
  }
  const browser::Json params = print::pdfParams();
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (auto& page : pages) {
      threads.emplace_back([&, page] {
        if (!page->call(ctx, "Page.printToPDF", params)) failed = true;
      });
    }
    for (auto& t : threads) t.join();
    if (failed) return state.SkipWithError("Page.printToPDF failed");
  }
  state.SetItemsProcessed(state.iterations() * tabs);
  (*b)->close();
}

void Page(benchmark::State& state) {
  const std::string html = invoicePage();
  print::Printer printer(print::PrinterOptions{launchOptions(), 1, print::kPrintTimeout});
  auto first = printer.print(Context::background(), html);  // starts the browser
  if (!first) return state.SkipWithError(first.error().message().c_str());
  for (auto _ : state) {
    auto pdf = printer.print(Context::background(), html);
    if (!pdf) return state.SkipWithError(pdf.error().message().c_str());
    benchmark::DoNotOptimize(pdf->size());
  }
  printer.close();
}

void Start(benchmark::State& state) {
  for (auto _ : state) {
    auto ctx = Context::background();
    auto b = browser::Browser::launch(ctx, launchOptions());
    if (!b) return state.SkipWithError(b.error().message().c_str());
    auto page = (*b)->newPage(ctx);
    if (!page) return state.SkipWithError(page.error().message().c_str());
    (*b)->close();
  }
}

BENCHMARK(FloorTabs)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime()->DenseRange(1, 4);
BENCHMARK(Page)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Start)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--lines") == 0) {
      gLines = std::atoi(argv[i + 1]);
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
