// The sample invoices of tests/documents printed in one vesmo stampa run:
// each field a reader of the document looks for is on the paper, figures as
// printed, and each document of a file on pages of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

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
     {"TD01 Fattura", "Numero FT 1/2024", "Data 15/03/2024", "Divisa EUR", "Alfa Servizi S.r.l.", "Partita IVA: IT01234567890",
      "Mario Rossi", "Codice fiscale: RSSMRA80A01H501U", "Via Roma 1", "00100 Roma (RM) IT", "Totale documento 1.234,56 EUR",
      "22,00% 1.000,00 220,00", "N4 Esenti 14,56 0,00", "Trasmittente: IT01234567890"}},
    {"fpr12_td01.xml.p7m", 1, {"TD01 Fattura", "FT 1/2024", "1.234,56"}},
    {"fpa12_bom_ns2.xml",
     1,
     {"TD04 Nota di credito", "NC-7", "29/02/2024", "Beta & Figli S.p.A.", "Comune di Località",
      "Codice fiscale: 80012345678", "Formato FPA12", "61,00 EUR", "22,00% 50,00 11,00"}},
    {"fpr12_lotto_ns3.xml",
     3,
     {"Delta GmbH", "Partita IVA: DE123456789", "Numero 101", "122,00 EUR", "TD24", "Numero 102", "-10,50", "-2,31",
      "0,10", "0,02", "TD29", "Numero 103", "5,50 EUR", "10,00% 5,00 0,50"}},
    {"fsm10.xml",
     2,
     {"TD07 Fattura semplificata", "Formato FSM10", "Giulia Bianchi", "Gamma Snc", "Riparazione", "122,00", "Diritti",
      "N2.2 Non soggette - altri casi", "50,00", "TD08 Nota di credito semplificata", "Rettifica", "24,40", "4,40"}},
    {"fpr12_cp1252.xml", 1, {"Caffè €uro S.n.c.", "Niccolò Dell'Orto", "A/12", "01/05/2024", "2,44 EUR"}},
    {"large.xml", 1, {"FT 2/2024", "146,40 EUR"}},
};

class PrintedSamples : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vesmo::testing::TempDir("vesmo-stampa-campioni");
    std::vector<std::string> paths;
    for (const auto& s : kSamples) {
      fs::copy_file(fs::path(INVOICE_FIXTURES) / s.file, dir_->path() / s.file);
      paths.push_back((dir_->path() / s.file).string());
    }
    sink_ = new std::shared_ptr<vesmo::testing::MemorySink>(std::make_shared<vesmo::testing::MemorySink>());
    auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{*sink_, false}});
    // Named one by one: the signed file and its plain XML both print.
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
    const fs::path pdf = dir_->path() / pdfNameFor(s.file);
    auto pages = pdfPages(pdf, /*layout=*/true);
    ASSERT_FALSE(pages.empty()) << s.file;
    const std::string all = squeezed(joined(pages));
    for (const auto& t : s.texts) EXPECT_NE(all.find(squeezed(t)), std::string::npos) << s.file << ": " << t << "\n" << joined(pages);
  }
}

// The k-th document of a file begins on a page after the one where the
// (k-1)-th began.
TEST_F(PrintedSamples, EachDocumentOfAFileStartsOnANewPage) {
  ASSERT_TRUE(*status_) << status_->error().message();
  for (const auto& s : kSamples) {
    if (s.documents < 2) continue;
    auto pages = pdfPages(dir_->path() / pdfNameFor(s.file));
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

}  // namespace
}  // namespace vesmo::print
