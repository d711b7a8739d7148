// vesmo stampa and vesmo fatture --pdf end to end: the built binary, a real
// Chromium, the stand-alone practice portal; archives read by Python's
// zipfile, PDFs by pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "common/pdf_text.h"
#include "portal_process.h"

namespace vesmo::clitest {
namespace {

using vesmo::testing::joined;
using vesmo::testing::pdfPages;
using vesmo::testing::shellQuote;
using vesmo::testing::squeezed;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<std::string> kCredentials = {"-u", "utente.prova", "-p", "segreto-di-prova", "--pin", "1234567890"};

std::set<std::string> lineSet(const std::string& out) {
  std::set<std::string> s;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) s.insert(line);
  return s;
}

class StampaCli : public VesmoRun {
 protected:
  void copy(const std::string& fixture, const std::string& rel) {
    fs::create_directories((dir_ / rel).parent_path());
    fs::copy_file(fs::path(INVOICE_FIXTURES) / fixture, dir_ / rel);
  }
  std::string text(const std::string& rel) { return squeezed(joined(pdfPages(dir_ / rel))); }
};

// A folder, an archive and files among which two fail: every good one gets
// its PDF and its line, the bad ones are named in the log, and the exit
// status says that some failed.
TEST_F(StampaCli, FolderZipAndBadFilesAmongGoodOnes) {
  copy("fpr12_full.xml.p7m", "cartella/a/IT04455667788_00001.xml.p7m");
  copy("fpr12_full.xml", "cartella/a/IT04455667788_00001.xml");  // taken out of the signed one: not again
  copy("fpr12_usd.xml", "cartella/IT04455667788_00002.xml");
  copy("truncated.p7m", "cartella/IT04455667788_00003.xml.p7m");
  copy("fpr12_hostile.xml", "cartella/IT04455667788_00004.xml");
  std::ofstream(dir_ / "cartella" / "ricevuta.xml") << "<?xml version=\"1.0\"?><ns:RicevutaConsegna "
                                                       "xmlns:ns=\"urn:x\"><IdentificativoSdI>1</IdentificativoSdI>"
                                                       "</ns:RicevutaConsegna>";
  copy("fpr12_withholding.xml", "singola.xml");
  auto zipped = runCommand("cd " + shellQuote(dir_.string()) + " && python3 -c 'import sys,zipfile\n" +
                           "z = zipfile.ZipFile(\"massivo.zip\", \"w\")\n" +
                           "z.write(sys.argv[1], \"dir/IT1_001.xml.p7m\")\n" +
                           "z.write(sys.argv[2], \"IT1_002.xml.p7m\")\n" + "z.close()' " +
                           shellQuote((fs::path(INVOICE_FIXTURES) / "fpr12_lotto_full.xml.p7m").string()) + " " +
                           shellQuote((fs::path(INVOICE_FIXTURES) / "fsm10.xml.p7m").string()));
  ASSERT_EQ(zipped.status, 0) << zipped.out;

  auto r = run("", {"stampa", (dir_ / "cartella").string(), (dir_ / "massivo.zip").string(),
                    (dir_ / "singola.xml").string()});
  EXPECT_EQ(r.status, 1) << logText();
  const std::set<std::string> want = {(dir_ / "cartella/a/IT04455667788_00001.pdf").string(),
                                      (dir_ / "cartella/IT04455667788_00002.pdf").string(),
                                      (dir_ / "massivo/dir/IT1_001.pdf").string(),
                                      (dir_ / "massivo/IT1_002.pdf").string(), (dir_ / "singola.pdf").string()};
  EXPECT_EQ(lineSet(r.out), want) << r.out;
  EXPECT_TRUE(has(text("cartella/a/IT04455667788_00001.pdf"), "2024/FT/0458"));
  EXPECT_TRUE(has(text("cartella/IT04455667788_00002.pdf"), squeezed("1.500,00 USD")));
  EXPECT_TRUE(has(text("massivo/dir/IT1_001.pdf"), "L-2"));
  EXPECT_TRUE(has(text("massivo/IT1_002.pdf"), "Rettifica"));
  EXPECT_TRUE(has(text("singola.pdf"), squeezed("RT01 Ritenuta persone fisiche")));
  for (const char* none : {"cartella/a/IT04455667788_00001_1.pdf", "cartella/IT04455667788_00003.pdf",
                           "cartella/IT04455667788_00004.pdf", "cartella/ricevuta.pdf"}) {
    EXPECT_FALSE(fs::exists(dir_ / none)) << none;
  }
  const std::string log = logText();
  EXPECT_TRUE(has(log, "IT04455667788_00003.xml.p7m")) << log;
  EXPECT_TRUE(has(log, "IT04455667788_00004.xml: corpo 1, DettaglioLinee 1, Quantita")) << log;
  size_t failures = 0;
  for (size_t p = log.find("stampa non riuscita"); p != std::string::npos; p = log.find("stampa non riuscita", p + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << log;
}

// fatture --pdf through the pages, the REST services and a run over several
// clients: each archive holds beside every signed invoice its XML and its
// PDF, whose text is the invoice's.
TEST_F(StampaCli, FatturePdfPutsEachInvoicesPdfInTheArchive) {
  const fs::path signedDir = dir_ / "firmate";
  fs::create_directories(signedDir);
  const std::vector<std::pair<std::string, std::string>> served = {
      {"fpr12_full.xml.p7m", "2024/FT/0458"}, {"fpr12_lotto_full.xml.p7m", "L-2"}, {"fpr12_td01.xml.p7m", "FT1/2024"}};
  for (size_t i = 0; i < served.size(); ++i) {
    fs::copy_file(fs::path(INVOICE_FIXTURES) / served[i].first, signedDir / (std::to_string(i) + served[i].first));
  }
  struct Case {
    const char* label;
    std::vector<std::string> args;
  } cases[] = {
      {"pagine", {"--tipoutenza", "meStesso"}},
      {"api", {"--tipoutenza", "meStesso", "--api"}},
      {"clienti", {"--clienti", (dir_ / "clienti.csv").string(), "--api"}},
  };
  std::ofstream(dir_ / "clienti.csv") << "tipoutenza;incaricante;opera;delegante;nome\n"
                                         "delegaDiretta;;;CLIENTE00001;Uno\n"
                                         "delegaDiretta;;;CLIENTE00002;Due\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path work = dir_ / "home" / c.label;
    // With --clienti the portal's invoices are the clients' alone.
    const bool clients = std::string(c.label) == "clienti";
    std::vector<std::string> portalArgs = {
        "--invoices", "3", "--from", "01/02/2024", "--to", "20/02/2024", "--signed-invoices", signedDir.string()};
    if (clients) portalArgs.insert(portalArgs.end(), {"--clienti", "2"});
    Portal portal(portalArgs);
    ASSERT_FALSE(portal.origin().empty());
    std::vector<std::string> args = {"fatture", "--dalladata", "01/02/2024", "--alladata", "29/02/2024", "--workdir",
                                     c.label,   "--tipologia", "R",          "--tipodata", "R",          "--pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), kCredentials.begin(), kCredentials.end());
    auto r = run(portal.origin(), args);
    ASSERT_EQ(r.status, 0) << logText();

    std::vector<fs::path> zips;
    for (const auto& e : fs::recursive_directory_iterator(work)) {
      if (e.path().extension() == ".zip") zips.push_back(e.path());
    }
    ASSERT_EQ(zips.size(), clients ? 2u : 1u) << r.out << "\n" << logText();
    for (const auto& zip : zips) {
      SCOPED_TRACE(zip.string());
      const fs::path out = dir_ / "estratti" / c.label / zip.parent_path().filename();
      fs::create_directories(out);
      // Each signed invoice: whether its XML and its PDF are beside it; the
      // PDFs written out to be read.
      auto listed = runCommand(
          "python3 -c 'import sys,zipfile,os\n"
          "z = zipfile.ZipFile(sys.argv[1])\n"
          "assert z.testzip() is None\n"
          "names = z.namelist()\n"
          "for n in sorted(names):\n"
          "  if n.endswith(\".xml.p7m\"):\n"
          "    base = n[:-8]\n"
          "    print(n, base + \".xml\" in names, base + \".pdf\" in names)\n"
          "  if n.endswith(\".pdf\"):\n"
          "    open(os.path.join(sys.argv[2], n), \"wb\").write(z.read(n))\n"
          "print(sum(n.endswith(\".pdf\") for n in names), len(names))' " +
          shellQuote(zip.string()) + " " + shellQuote(out.string()));
      ASSERT_EQ(listed.status, 0) << listed.out;
      std::istringstream lines(listed.out);
      std::set<std::string> numbers;
      size_t invoices = 0;
      for (std::string line; std::getline(lines, line);) {
        if (!has(line, ".xml.p7m")) {
          EXPECT_EQ(line, std::to_string(invoices) + " " + std::to_string(invoices * 4)) << "pdf count, entries";
          continue;
        }
        ++invoices;
        EXPECT_TRUE(line.ends_with(" True True")) << line;
        const std::string name = line.substr(0, line.find(".xml.p7m"));
        const std::string t = squeezed(joined(pdfPages(out / (name + ".pdf"))));
        for (const auto& [file, number] : served) {
          if (has(t, number)) numbers.insert(number);
        }
      }
      EXPECT_EQ(invoices, 3u);
      EXPECT_EQ(numbers.size(), served.size()) << listed.out;
    }
  }
}

}  // namespace
}  // namespace vesmo::clitest
