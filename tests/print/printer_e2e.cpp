// Invoices printed in a real Chromium and read back by pdftotext: what the
// page shows, how long tables and words fit the paper, documents of a lotto
// on pages of their own, several tabs at once, and a page that can neither
// reach the network nor run a script.
#include "print/printer.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/listener.h"
#include "common/memory_sink.h"
#include "common/pdf_text.h"
#include "common/scratch.h"
#include "common/temp_stream.h"
#include "documents/invoice_html.h"
#include "invoice_xml.h"
#include "print/stampa.h"

namespace vesmo::print {
namespace {

namespace fs = std::filesystem;
using test::InvoiceSpec;
using test::invoiceXml;
using vesmo::testing::joined;
using vesmo::testing::Listener;
using vesmo::testing::pdfPages;
using vesmo::testing::pdfPagesOf;
using vesmo::testing::squeezed;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

class Printing : public ::testing::Test {
 protected:
  fs::path at(const std::string& rel) const { return dir_.path() / rel; }
  void put(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(at(rel).parent_path());
    std::ofstream(at(rel), std::ios::binary) << bytes;
  }
  // vesmo stampa over `paths`: what it printed; its status is `ok_`.
  std::string stampa(const std::vector<std::string>& paths, PrinterOptions options = {}) {
    std::FILE* out = vesmo::testing::tempStream();
    auto log = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    Status s = Stampa(paths, out, log, options);
    ok_ = s.has_value();
    error_ = s ? "" : s.error().message();
    return vesmo::testing::readAndClose(out);
  }
  std::string log() const { return sink_->text(); }

  vesmo::testing::TempDir dir_{"vesmo-stampa"};
  std::shared_ptr<vesmo::testing::MemorySink> sink_ = std::make_shared<vesmo::testing::MemorySink>();
  bool ok_ = false;
  std::string error_;
};

// Every line of a long invoice is printed, over several pages, each page of
// the table under its header again.
TEST_F(Printing, ALongInvoiceGoesOverPagesWithTheHeaderOnEach) {
  InvoiceSpec spec;
  spec.lines = 300;
  put("lunga.xml", invoiceXml(spec));
  EXPECT_EQ(stampa({at("lunga.xml").string()}), at("lunga.pdf").string() + "\n") << log();
  ASSERT_TRUE(ok_) << error_ << "\n" << log();

  auto pages = pdfPages(at("lunga.pdf"));
  ASSERT_GE(pages.size(), 4u);
  const std::string all = joined(pages);
  for (int i = 1; i <= 300; ++i) {
    EXPECT_EQ(count(all, fmt::format("Articolo-{:04}-fine", i)), 1u) << i;
  }
  // Each page after the first holds lines of the table, and its header.
  for (size_t p = 1; p < pages.size(); ++p) {
    if (!has(pages[p], "Articolo-")) continue;
    EXPECT_TRUE(has(squeezed(pages[p]), "Prezzounitario") && has(pages[p], "Descrizione")) << "page " << p + 1 << "\n"
                                                                                           << pages[p];
  }
  // Figures as printed: the quantity and price as the file writes them,
  // amounts with thousands.
  EXPECT_EQ(count(all, "10,125"), 300u);
  EXPECT_EQ(count(all, "20,25"), 300u);
  EXPECT_TRUE(has(all, "6.075,00 EUR")) << all.substr(0, 2000);
  EXPECT_TRUE(has(pages.back(), fmt::format("Pagina {} di {}", pages.size(), pages.size()))) << pages.back();
}

// A word longer than the page is wide breaks inside its cell: all of it is
// printed, and nothing reaches past the paper.
TEST_F(Printing, LongWordsAndLongDescriptionsStayOnThePaper) {
  InvoiceSpec spec;
  spec.lines = 2;
  spec.linePrefix = std::string(300, 'W') + " inizio ";
  spec.lineSuffix = " " + std::string(60, 'x') + "." + std::string(200, 'y');
  spec.reason = "Causale " + std::string(500, 'C');
  put("parole.xml", invoiceXml(spec));
  stampa({at("parole.xml").string()});
  ASSERT_TRUE(ok_) << error_ << "\n" << log();
  const std::string all = squeezed(joined(pdfPages(at("parole.pdf"))));
  EXPECT_TRUE(has(all, std::string(300, 'W') + "inizio0001" + std::string(60, 'x') + "." + std::string(200, 'y')))
      << all;
  EXPECT_TRUE(has(all, "Causale" + std::string(500, 'C')));
  auto extent = vesmo::testing::wordExtent(at("parole.pdf"));
  ASSERT_GT(extent.pageWidth, 500);  // A4: 595 points
  EXPECT_LT(extent.pageWidth, 600);
  EXPECT_GT(extent.rightmost, 0);
  EXPECT_LE(extent.rightmost, extent.pageWidth - 20);  // within the right margin
}

// Markup in the file is text on the paper; the page asks the network for
// nothing, whatever the file names.
TEST_F(Printing, HostileTextIsPrintedAsTextAndNothingLeavesTheTab) {
  Listener listener;
  const std::string o = listener.origin();
  InvoiceSpec spec;
  spec.sellerName = fmt::format("<img src=\"{}/venditore.png\">Venditore", o);
  spec.linePrefix =
      fmt::format("<script>document.write('ESEGUITO')</script><link rel=\"stylesheet\" href=\"{}/s.css\">", o);
  spec.reason = fmt::format(
      "<iframe src=\"{0}/frame\"></iframe><style>@import url({0}/i.css);</style>"
      "<meta http-equiv=\"refresh\" content=\"0;url={0}/refresh\">",
      o);
  spec.lines = 1;
  put("ostile.xml", invoiceXml(spec));
  stampa({at("ostile.xml").string()});
  ASSERT_TRUE(ok_) << error_ << "\n" << log();
  const std::string all = squeezed(joined(pdfPages(at("ostile.pdf"))));
  EXPECT_TRUE(has(all, squeezed(fmt::format("<img src=\"{}/venditore.png\">Venditore", o)))) << all;
  EXPECT_TRUE(has(all, "<script>document.write('ESEGUITO')</script>")) << all;
  EXPECT_TRUE(has(all, squeezed(fmt::format("<iframe src=\"{0}/frame\"></iframe>", o)))) << all;
  EXPECT_EQ(listener.pending(), 0);
}

// The tab itself, with a page that has no policy of its own (not ours):
// what it would load is refused in the tab, its scripts do not run.
TEST_F(Printing, ATabRefusesEveryRequestAndRunsNoScript) {
  Listener listener;
  const std::string o = listener.origin();
  const std::string html = fmt::format(
      "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"{0}/s.css\"></head><body>"
      "<p>Pagina senza regole</p><img src=\"{0}/a.png\"><iframe src=\"{0}/f\"></iframe>"
      "<div style=\"background:url({0}/b.png)\">sfondo</div>"
      "<script>document.body.insertAdjacentText('beforeend', 'SCRIPT-ESEGUITO')</script>"
      "<noscript>SCRIPT-SPENTI</noscript></body></html>",
      o);
  Printer printer;
  auto pdf = printer.print(Context::background(), html);
  ASSERT_TRUE(pdf) << pdf.error().message();
  const std::string all = joined(pdfPagesOf(*pdf, dir_.path()));
  EXPECT_TRUE(has(all, "Pagina senza regole")) << all;
  EXPECT_TRUE(has(all, "SCRIPT-SPENTI")) << all;
  EXPECT_FALSE(has(all, "SCRIPT-ESEGUITO")) << all;
  EXPECT_GE(printer.refusedRequests(), 3);
  EXPECT_EQ(listener.pending(), 0);
  printer.close();
}

// Pages printed at the same time in several tabs each come out with their
// own content, and a tab serves one page after another.
TEST_F(Printing, SeveralTabsAtOnceEachPrintItsOwnPage) {
  Printer printer(PrinterOptions{PrinterOptions::defaultLaunch(), 3, kPrintTimeout});
  constexpr int kThreads = 6, kEach = 3;
  std::vector<std::vector<std::string>> pdfs(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto pdf = printer.print(Context::background(),
                                 fmt::format("<html><body><h1>Pagina-{}-{}</h1></body></html>", t, i));
        if (!pdf) {
          errors[t] = pdf.error().message();
          return;
        }
        pdfs[t].push_back(std::move(*pdf));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(errors[t], "") << t;
    ASSERT_EQ(pdfs[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
      const fs::path sub = dir_.path() / fmt::format("{}-{}", t, i);
      fs::create_directories(sub);
      auto pages = pdfPagesOf(pdfs[t][i], sub);
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_TRUE(has(pages[0], fmt::format("Pagina-{}-{}", t, i))) << pages[0];
      EXPECT_EQ(count(pages[0], "Pagina-"), 1u) << pages[0];
    }
  }
  printer.close();
}

// A browser that went away between two pages is started again for the
// next one, which prints as if nothing had happened.
TEST_F(Printing, ABrowserThatDiedIsStartedAgain) {
  Printer printer(PrinterOptions{PrinterOptions::defaultLaunch(), 2, kPrintTimeout});
  auto first = printer.print(Context::background(), "<p>Prima</p>");
  ASSERT_TRUE(first) << first.error().message();
  auto dead = printer.browser();
  ASSERT_TRUE(dead);
  ASSERT_EQ(::kill(dead->pid(), SIGKILL), 0);
  dead->lifetime()->wait();
  auto second = printer.print(Context::background(), "<p>Seconda</p>");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(printer.browser(), dead);
  EXPECT_TRUE(has(joined(pdfPagesOf(*second, dir_.path())), "Seconda"));
  printer.close();
}

// The browser starts only when there is something to print: with a
// browser that cannot start, a folder without invoices still succeeds, and
// one with an invoice fails naming its file.
TEST_F(Printing, TheBrowserStartsOnlyForSomethingToPrint) {
  PrinterOptions broken;
  broken.launch.executable = (dir_.path() / "nessun-browser").string();
  put("vuota/note.txt", "nulla");
  put("vuota/metadati.xml",
      "<?xml version=\"1.0\"?><FileMetadati><IdentificativoSdI>1</IdentificativoSdI></FileMetadati>");
  EXPECT_EQ(stampa({at("vuota").string()}, broken), "");
  EXPECT_TRUE(ok_) << error_ << "\n" << log();
  EXPECT_FALSE(fs::exists(at("vuota/metadati.pdf")));

  put("piena/fattura.xml", invoiceXml(InvoiceSpec{}));
  EXPECT_EQ(stampa({at("piena").string()}, broken), "");
  EXPECT_FALSE(ok_);
  EXPECT_TRUE(has(log(), "fattura.xml: avvio del browser")) << log();
  EXPECT_FALSE(fs::exists(at("piena/fattura.pdf")));
}

TEST(PdfName, WithoutTheInvoiceEndings) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"IT01234567890_0255T.xml.p7m", "IT01234567890_0255T.pdf"},
               {"IT01234567890_0255T.xml", "IT01234567890_0255T.pdf"},
               {"A.XML.P7M", "A.pdf"},
               {"fattura.p7m", "fattura.pdf"},
               {"doppia.xml.p7m.p7m", "doppia.pdf"},
               {"senza_estensione", "senza_estensione.pdf"},
               {"x.xml.txt", "x.xml.txt.pdf"}};
  for (const auto& c : cases) EXPECT_EQ(pdfNameFor(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vesmo::print
