// The sample invoices of tests/documents printed in one vesmo stampa run:
// each field a reader of the document looks for is on the paper, figures as
// printed, and each document of a file on pages of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/listener.h"
#include "common/memory_sink.h"
#include "common/pdf_text.h"
#include "common/scratch.h"
#include "print/stampa.h"

namespace vesmo::print {
namespace {

namespace fs = std::filesystem;
using vesmo::testing::joined;
using vesmo::testing::pdfPages;
using vesmo::testing::squeezed;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Sample {
  const char* file;
  size_t documents;
  // Texts the PDF holds, as laid out (a row's cells on one line), compared
  // without blanks.
  std::vector<std::string> texts;
};

const Sample kSamples[] = {
    {"fpr12_td01.xml",
     1,
     {"TD01 Fattura", "Numero FT 1/2024", "Data 15/03/2024", "Divisa EUR", "Alfa Servizi S.r.l.",
      "Partita IVA: IT01234567890", "Mario Rossi", "Codice fiscale: RSSMRA80A01H501U", "Via Roma 1",
      "00100 Roma (RM) IT", "Totale documento 1.234,56 EUR", "22,00% 1.000,00 220,00", "N4 Esenti 14,56 0,00",
      "Trasmittente: IT01234567890"}},
    {"fpa12_bom_ns2.xml",
     1,
     {"TD04 Nota di credito", "NC-7", "29/02/2024", "Beta & Figli S.p.A.", "Comune di Località",
      "Codice fiscale: 80012345678", "Formato FPA12", "61,00 EUR", "22,00% 50,00 11,00"}},
    {"fpr12_lotto_ns3.xml",
     3,
     {"Delta GmbH", "Partita IVA: DE123456789", "Numero 101", "122,00 EUR", "TD24", "Numero 102", "-10,50", "-2,31",
      "0,10", "0,02", "TD29", "Numero 103", "5,50 EUR", "10,00% 5,00 0,50"}},
    {"fpr12_cp1252.xml", 1, {"Caffè €uro S.n.c.", "Niccolò Dell'Orto", "A/12", "01/05/2024", "2,44 EUR"}},
    {"fpr12_full.xml",
     1,
     {"TD01 Fattura",
      "Numero 2024/FT/0458",
      "Data 28/06/2024",
      "Totale documento 7.213,42 EUR",
      "Omega Impianti S.r.l.",
      "Partita IVA: IT04455667788",
      "Codice fiscale: 04455667788",
      "Corso Vittorio Emanuele II 112/B",
      "20122 Milano (MI) IT",
      "Regime fiscale: RF01 Ordinario",
      "Forni Industriali S.p.A.",
      "Via dell'Artigianato 7",
      "40127 Bologna (BO) IT",
      "Terzo intermediario o soggetto emittente",
      "Studio Servizi Fiscali S.r.l.",
      "Partita IVA: IT06677889900",
      "Trasmittente: IT06677889900",
      "Codice destinatario: M5UXCR1",
      "Fornitura e posa in opera impianto di riscaldamento",
      "ORD-2024-118",
      "10/05/2024",
      "J41B24000010005",
      "9A12345678",
      "Contratto CTR/45 15/01/2024",
      "DDT 301",
      "20/06/2024",
      "DDT 302",
      "Cod. CLD-35K",
      "Caldaia a condensazione 35 kW",
      "3.120,12345678",
      "3.057,72",
      "Sconto 2,00%",
      "60,00",
      "ORE",
      "45,00000000",
      "2.700,00",
      "Periodo: 03/06/2024 - 21/06/2024",
      "Pratica ENEA",
      "Sconto fedeltà",
      "-50,00",
      "Maggiorazione 0,50",
      "Soggetta a ritenuta",
      "Sconto 2,00% 100,00",
      "Maggiorazione 10,50",
      "22,00% 5.707,72 1.255,70",
      "N2.2 Non soggette - altri casi 250,00 0,00",
      "TC07",
      "900,00",
      "36,00",
      "RT02 Ritenuta persone giuridiche",
      "ZO",
      "Bollo virtuale: 2,00",
      "Arrotondamento 0,01",
      "Condizioni: TP02 Pagamento completo",
      "MP05 Bonifico",
      "31/07/2024",
      "3.600,00",
      "Banca di Prova",
      "IT60X0542811101000000123456",
      "BPPIITRRXXX",
      "MP08 Carta di pagamento",
      "31/08/2024",
      "3.563,42",
      "preventivo.pdf",
      "Preventivo firmato"}},
    {"firmate/fpr12_full.xml.p7m", 1, {"2024/FT/0458", "7.213,42 EUR", "preventivo.pdf"}},
    {"fpa12_full.xml",
     1,
     {"TD01 Fattura",
      "Numero PA-19",
      "Data 30/09/2024",
      "Formato FPA12",
      "Comune di Località",
      "Piazza del Municipio 1",
      "06100 Perugia (PG) IT",
      "Codice destinatario: UFE1Z9",
      "Manutenzione del verde pubblico, terzo trimestre",
      "NSO-99812",
      "B51H24000100004",
      "ZA1B2C3D4E",
      "Convenzione",
      "CONV-2023-4",
      "7788990011",
      "Sfalcio aree verdi",
      "SERV",
      "Periodo: 01/07/2024 - 30/09/2024",
      "1.000,00",
      "30/10/2024",
      "IT02L1234512345123456789012",
      "1.220,00 EUR"}},
    {"fsm10.xml",
     2,
     {"TD07 Fattura semplificata", "Formato FSM10", "Giulia Bianchi", "Gamma Snc", "Riparazione", "122,00", "Diritti",
      "N2.2 Non soggette - altri casi", "50,00", "TD08 Nota di credito semplificata", "Rettifica", "24,40", "4,40"}},
    {"fsm10_full.xml",
     1,
     {"TD07 Fattura semplificata",
      "Numero S9",
      "Data 05/04/2024",
      "Formato FSM10",
      "Giulia Bianchi",
      "Partita IVA: IT33445566778",
      "Via Garibaldi 3",
      "10122 Torino (TO) IT",
      "Regime fiscale: RF19 Regime forfettario",
      "Gamma Snc",
      "Codice fiscale: VRDGPP70A01F205Z",
      "Via Po 21",
      "10124 Torino (TO) IT",
      "Riparazione serranda",
      "122,00",
      "Ricambi",
      "61,00",
      "Imposta 11,00",
      "Diritti di chiamata",
      "Bollo virtuale",
      "scontrino.txt",
      "TXT",
      "Codice destinatario: KRRH6B9"}},
    {"fpr12_lotto_full.xml",
     2,
     {"Numero L-1", "Data 01/10/2024", "Prima consegna", "KG", "10,00000000", "20,00", "24,40 EUR", "bolla_1.pdf",
      "Numero L-2", "Data 02/10/2024", "Seconda consegna, primo collo", "Seconda consegna, secondo collo", "2,50000000",
      "11,00 EUR", "bolla_2.pdf", "10,00% 10,00 1,00"}},
    {"firmate/fpr12_lotto_full.xml.p7m", 2, {"Numero L-1", "Numero L-2", "bolla_2.pdf"}},
    {"fpr12_usd.xml",
     1,
     {"Numero US-7", "Divisa USD", "Totale documento 1.500,00 USD", "Acme Inc.", "Partita IVA: US123456789",
      "5th Avenue 350", "00000 New York US", "Consulting services (USD)", "N2.1", "Codice destinatario: XXXXXXX"}},
    {"fpr12_withholding.xml",
     1,
     {"TD06 Parcella",
      "Numero 12/2024",
      "Data 02/12/2024",
      "Mario Rossi",
      "Partita IVA: IT01987654321",
      "Codice fiscale: RSSMRA80A01H501U",
      "Via Nazionale 10",
      "RT01 Ritenuta persone fisiche 20,00% 208,00 A",
      "TC22 INPS",
      "1.000,00",
      "40,00",
      "Sì",
      "Bollo virtuale: 2,00",
      "Consulenza fiscale anno 2024",
      "Soggetta a ritenuta",
      "Rimborso bollo",
      "N1",
      "22,00% 1.040,00 228,80",
      "1.270,80 EUR",
      "1.062,80",
      "IT60X0542811101000000654321",
      "31/12/2024",
      "Parcella per consulenza fiscale"}},
    {"fpr12_attachments.xml",
     1,
     {"Numero ALL-1", "fattura_cortesia.pdf", "Copia di cortesia", "verbale.pdf", "pacchetto.zip", "rotto.pdf",
      "../../etc/passwd", "CON.txt", "fattura.exe", "fattura.HTML", "Relazione_"}},
};

class PrintedSamples : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vesmo::testing::TempDir("vesmo-stampa-campioni");
    std::vector<std::string> paths;
    // The signed files in a folder of their own: their PDFs take the same
    // names as their plain twins'.
    fs::create_directories(dir_->path() / "firmate");
    for (const auto& s : kSamples) {
      const std::string from = fs::path(s.file).filename().string();
      fs::copy_file(fs::path(INVOICE_FIXTURES) / from, dir_->path() / s.file);
      paths.push_back((dir_->path() / s.file).string());
    }
    sink_ = new std::shared_ptr<vesmo::testing::MemorySink>(std::make_shared<vesmo::testing::MemorySink>());
    auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{*sink_, false}});
    status_ = new Status(Stampa(paths, nullptr, log));
  }
  static void TearDownTestSuite() {
    delete status_;
    delete sink_;
    delete dir_;
  }
  static inline vesmo::testing::TempDir* dir_ = nullptr;
  static inline std::shared_ptr<vesmo::testing::MemorySink>* sink_ = nullptr;
  static inline Status* status_ = nullptr;
};

TEST_F(PrintedSamples, EachFieldIsOnThePaper) {
  ASSERT_TRUE(*status_) << status_->error().message() << "\n" << (*sink_)->text();
  for (const auto& s : kSamples) {
    const fs::path pdf = (dir_->path() / s.file).parent_path() / pdfNameFor(fs::path(s.file).filename().string());
    // A row's cells on one line, or a cell's text together when it wraps
    // in a narrow column: the text must be there in one of the two.
    auto pages = pdfPages(pdf, /*layout=*/true);
    ASSERT_FALSE(pages.empty()) << s.file;
    const std::string rows = squeezed(joined(pages)), cells = squeezed(joined(pdfPages(pdf)));
    for (const auto& t : s.texts) {
      EXPECT_TRUE(has(rows, squeezed(t)) || has(cells, squeezed(t))) << s.file << ": " << t << "\n" << joined(pages);
    }
  }
}

// The k-th document of a file begins on a page after the one where the
// (k-1)-th began.
TEST_F(PrintedSamples, EachDocumentOfAFileStartsOnANewPage) {
  ASSERT_TRUE(*status_) << status_->error().message();
  for (const auto& s : kSamples) {
    if (s.documents < 2) continue;
    auto pages = pdfPages((dir_->path() / s.file).parent_path() / pdfNameFor(fs::path(s.file).filename().string()));
    int last = -1;
    for (size_t k = 1; k <= s.documents; ++k) {
      const std::string marker = squeezed(fmt::format("Documento {} di {} del file", k, s.documents));
      int at = -1;
      for (size_t p = 0; p < pages.size() && at < 0; ++p) {
        if (squeezed(pages[p]).find(marker) != std::string::npos) at = static_cast<int>(p);
      }
      EXPECT_GT(at, last) << s.file << ": document " << k;
      last = at;
    }
  }
}

// Every line of the 300 of fpr12_300_lines.xml, over several pages, each
// page of the table under its header; the longest descriptions whole.
TEST(PrintedSampleLines, ThreeHundredLinesOverSeveralPages) {
  vesmo::testing::TempDir dir("vesmo-stampa-righe");
  fs::copy_file(fs::path(INVOICE_FIXTURES) / "fpr12_300_lines.xml", dir.path() / "righe.xml");
  auto sink = std::make_shared<vesmo::testing::MemorySink>();
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
  ASSERT_TRUE(Stampa({(dir.path() / "righe.xml").string()}, nullptr, log)) << sink->text();
  auto pages = pdfPages(dir.path() / "righe.pdf");
  ASSERT_GE(pages.size(), 5u);
  const std::string all = squeezed(joined(pages));
  for (int n = 1; n <= 300; ++n) {
    EXPECT_NE(all.find(fmt::format("Riga{}:materiale", n)), std::string::npos) << n;
  }
  // The lines of more than 1,000 characters, to their last word.
  const std::string each = "materiale elettrico assortito, cavi, guaine e morsetti; ";
  for (int n = 50; n <= 300; n += 50) {
    std::string text = fmt::format("Riga {}: ", n);
    while (text.size() < static_cast<size_t>(1000 + n)) text += each;
    text = text.substr(0, 1000 + n - 1) + ".";
    EXPECT_NE(all.find(squeezed(text)), std::string::npos) << n;
  }
  int withLines = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    if (pages[p].find("materiale elettrico") == std::string::npos) continue;
    ++withLines;
    EXPECT_NE(squeezed(pages[p]).find("Prezzounitario"), std::string::npos) << "page " << p + 1;
  }
  EXPECT_GE(withLines, 4);
  EXPECT_NE(all.find(squeezed("549,00 EUR")), std::string::npos);
}

// fpr12_hostile.xml: its one fault of the detail (a quantity that is no
// number) refuses it, with that fault's text and nothing written. Its
// markup, with the quantity mended, is text on the paper, and the page asks
// nothing of the address the markup names.
TEST(PrintedSampleHostile, RefusedForItsFaultAndPrintedAsTextOnceMended) {
  vesmo::testing::TempDir dir("vesmo-stampa-ostile");
  const std::string original = vesmo::testing::readBytes(fs::path(INVOICE_FIXTURES) / "fpr12_hostile.xml");
  ASSERT_NE(original.find("<Quantita>abc</Quantita>"), std::string::npos);
  std::ofstream(dir.path() / "ostile.xml", std::ios::binary) << original;

  auto sink = std::make_shared<vesmo::testing::MemorySink>();
  auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});
  Status refused = Stampa({(dir.path() / "ostile.xml").string()}, nullptr, log);
  ASSERT_FALSE(refused);
  EXPECT_NE(sink->text().find("fattura non stampabile"), std::string::npos) << sink->text();
  EXPECT_NE(sink->text().find("DettaglioLinee 1, Quantita: importo non valido"), std::string::npos) << sink->text();
  EXPECT_FALSE(fs::exists(dir.path() / "ostile.pdf"));

  vesmo::testing::Listener listener;
  std::string mended = original;
  mended.replace(mended.find("<Quantita>abc</Quantita>"), 24, "<Quantita>1.00</Quantita>");
  const std::string host = listener.origin().substr(std::string("http://").size());
  for (size_t p; (p = mended.find("127.0.0.1:9/")) != std::string::npos;) mended.replace(p, 12, host + "/");
  std::ofstream(dir.path() / "ostile.xml", std::ios::binary | std::ios::trunc) << mended;
  ASSERT_TRUE(Stampa({(dir.path() / "ostile.xml").string()}, nullptr, log)) << sink->text();
  const std::string all = squeezed(joined(pdfPages(dir.path() / "ostile.pdf")));
  for (const std::string& text : std::vector<std::string>{
           "<script>alert('cedente')</script>", "</td></tr></table><h1>Pagato</h1>", "<style>*{display:none}</style>",
           "&lt;script&gt;alert(2)&lt;/script&gt;", "<script>alert(5)</script>", "javascript:alert(3).pdf",
           "<img src=" + listener.origin() + "/x onerror=alert(document.cookie)>"}) {
    EXPECT_NE(all.find(squeezed(text)), std::string::npos) << text << "\n" << all;
  }
  EXPECT_EQ(listener.pending(), 0);
}

}  // namespace
}  // namespace vesmo::print
