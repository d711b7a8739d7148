// The invoice download through the portal's pages, end to end: a real
// browser against the practice portal, and the archive it leaves read back
// by an independent reader (Python's zipfile).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fatture_support.h"
#include "invoices/fatture.h"
#include "portal/session.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::has;
using e2e::lineWith;
using e2e::readZip;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

class Fatture : public e2e::FattureTest {
 protected:
  Status download(const std::string& tipologia, const std::string& tipoData = "", bool cross = false) {
    v_.SearchParams = {"01/01/2024", "31/01/2024", tipologia, tipoData, cross};
    return FattureDownload(v_).Fatture();
  }
};

// Every kind of search: the folder, the archive name, which invoices the
// portal finds for the date kind asked, and whether metadata files come
// along, named after their invoices.
TEST_F(Fatture, EachKindOfSearchGivesOneArchiveOfItsInvoices) {
  struct Case {
    const char* tipologia;
    const char* tipoData;
    bool cross;
    InvoiceSet set;
    const char* letter;
    const char* zip;
    bool metadata;
  };
  const Case cases[] = {
      {"R", "R", false, InvoiceSet::Ricevute, "R", "fatture_ricevute_01012024_31012024.zip", true},
      {"R", "E", false, InvoiceSet::Ricevute, "R", "fatture_ricevute_01012024_31012024.zip", true},
      {"E", "", false, InvoiceSet::Emesse, "E", "fatture_emesse_01012024_31012024.zip", false},
      {"MD", "", false, InvoiceSet::MessiADisposizione, "R", "fatture_messe a disposizione_01012024_31012024.zip",
       true},
      {"E", "", true, InvoiceSet::TransfrontaliereEmesse, "E", "fatture_tf_emesse_01012024_31012024.zip", false},
      {"MD", "", true, InvoiceSet::TransfrontaliereRicevute, "R",
       "fatture_tf_messe a disposizione_01012024_31012024.zip", true},
  };
  int first = 0;
  for (const auto& c : cases) {
    first += 100;  // ids of their own, so the portal's counts are per case
    SCOPED_TRACE(fmt::format("{} {} cross={}", c.tipologia, c.tipoData, c.cross));
    // Three invoices of January; one more issued in December and received
    // in January, and one issued in January and received in February: a
    // search by date of receipt finds the first, one by date of issue the
    // second.
    auto list = fakeportal::makeInvoices(3, "05/01/2024", "25/01/2024", first + 1);
    Invoice lateIssue = fakeportal::makeInvoices(1, "30/12/2023", "30/12/2023", first + 50)[0];
    lateIssue.dataRicezione = "02/01/2024";
    Invoice lateReceipt = fakeportal::makeInvoices(1, "31/01/2024", "31/01/2024", first + 60)[0];
    lateReceipt.dataRicezione = "01/02/2024";
    auto all = list;
    all.push_back(lateIssue);
    all.push_back(lateReceipt);
    invoices(c.set, all);

    auto found = list;
    if (std::string(c.tipoData) == "R" && !c.cross && std::string(c.tipologia) == "R") {
      found.push_back(lateIssue);
    } else {
      found.push_back(lateReceipt);
    }

    sink_->clear();
    auto s = download(c.tipologia, c.tipoData, c.cross);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    const std::string zip = (folder(c.letter) / c.zip).string();
    EXPECT_EQ(printed(), zip);  // the path alone, no line break
    EXPECT_EQ(readZip(zip), expected(found, c.metadata)) << log();
    // Only the archive is left in the folder.
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(folder(c.letter))) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{c.zip});
    EXPECT_TRUE(has(log(), fmt::format("download terminato: 4 fatture complete su 4. zip creato: {} ({} file)", zip,
                                       c.metadata ? 8 : 4)))
        << log();
    EXPECT_TRUE(has(lineWith(log(), "download completato 1/4 (FT-"), "INFO")) << log();
    if (c.metadata) {
      EXPECT_TRUE(has(log(), "rinominati 4 file metadato")) << log();
    } else {
      EXPECT_FALSE(has(log(), "rinominati")) << log();
    }
    // Issued invoices: the metadata button is never pressed.
    for (const auto& inv : found) {
      auto n = portal_.invoiceCounts(inv.id);
      EXPECT_EQ(n.invoiceFiles, 1) << inv.id;
      EXPECT_EQ(n.metadataStarts, c.metadata ? 1 : 0) << inv.id;
    }
    clearPrinted();
  }
}

// The pages of a search read in the time they take, far under the 60 s a
// page may take to arrive: the last one shows its next link disabled, which
// ends the list (the pages show no total).
void expectQuickSearch(const std::string& log) {
  const long s = e2e::secondsBetween(log, "cerco le fatture dal", "cancello eventuale contenuto");
  EXPECT_GE(s, 0) << log;
  EXPECT_LT(s, 20) << log;
  EXPECT_FALSE(has(log, "errore navigazione")) << log;
}

// Three pages whose rows stay on screen for a while after each pager click:
// every invoice is downloaded once, none twice, and the next link is
// clicked twice. Every metadata file comes under one and the same name,
// and none is lost.
TEST_F(Fatture, ReadsEveryPageOnceEvenWhenTheOldRowsLinger) {
  auto list = fakeportal::makeInvoices(23, "02/01/2024", "30/01/2024");
  invoices(InvoiceSet::Ricevute, list);
  knobs([](auto& k) {
    k.pageSize = 10;
    k.pageLatency = 400ms;
    k.sameMetadataName = true;
  });
  auto s = download("R", "E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  auto zip = readZip(printed());
  EXPECT_EQ(zip, expected(list, true));
  for (const auto& inv : list) EXPECT_EQ(portal_.invoiceCounts(inv.id).invoiceStarts, 1) << inv.id;
  std::vector<int> pages;
  for (const auto& r : portal_.searches()) pages.push_back(r.page);
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(has(log(), "download terminato: 23 fatture complete su 23.")) << log();
  expectQuickSearch(log());
}

// Two pages, and twelve of which the pager links ten at a time: every page
// is read through the next link, once, whether or not the page says its
// total, and the disabled next link of the last page is never followed.
TEST_F(Fatture, ReadsEveryPageBeyondThePagerWindow) {
  struct Case {
    int invoices;
    int pageSize;
  };
  int first = 0;
  for (Case c : {Case{12, 1}, Case{4, 3}}) {
    for (bool withTotal : {false, true}) {
      SCOPED_TRACE(fmt::format("{} pages{}", (c.invoices + c.pageSize - 1) / c.pageSize,
                               withTotal ? ", total shown" : ""));
      first += 100;
      auto list = fakeportal::makeInvoices(c.invoices, "02/01/2024", "30/01/2024", first);
      invoices(InvoiceSet::Emesse, list);
      knobs([&](auto& k) {
        k.pageSize = c.pageSize;
        k.showTotal = withTotal;
      });
      const size_t before = portal_.searches().size();
      sink_->clear();
      clearPrinted();
      auto s = download("E");
      ASSERT_TRUE(s) << s.error().message() << "\n" << log();
      EXPECT_EQ(readZip(printed()), expected(list, false)) << log();
      EXPECT_TRUE(has(log(), fmt::format("download terminato: {0} fatture complete su {0}.", c.invoices))) << log();
      EXPECT_EQ(has(log(), "totale delle fatture non indicato"), !withTotal) << log();
      EXPECT_EQ(portal_.searches().size() - before, static_cast<size_t>((c.invoices + c.pageSize - 1) / c.pageSize));
      expectQuickSearch(log());
    }
  }
}

// Fewer rows read than the pager counts, or than the total the page says it
// found. The next link missing on page 2 of 3: a warning. Without a total,
// the pages read are downloaded; with one, the range is searched again in
// two halves, each short enough to read whole, and every invoice arrives. A
// total larger than the rows, whatever the range: the halves are searched
// down to a single day, which fails the run before any download: the
// error, nothing printed.
TEST_F(Fatture, FewerRowsThanTheTotal) {
  auto list = fakeportal::makeInvoices(7, "02/01/2024", "30/01/2024");
  invoices(InvoiceSet::Ricevute, list);

  for (bool withTotal : {false, true}) {
    SCOPED_TRACE(withTotal ? "total shown" : "no total");
    knobs([&](auto& k) {
      k.pageSize = 3;
      k.missingNextOnPage = 2;
      k.showTotal = withTotal;
    });
    sink_->clear();
    clearPrinted();
    auto s = download("R", "R");
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    std::vector<Invoice> read = list;
    if (!withTotal) read.resize(6);
    EXPECT_EQ(readZip(printed()), expected(read, true)) << log();
    std::string warn = lineWith(log(), "errore navigazione pagina 2->3");
    EXPECT_TRUE(has(warn, "WARN")) << log();
    EXPECT_TRUE(has(warn, "bottone pagina successiva non trovato")) << warn;
    EXPECT_EQ(has(lineWith(log(), "la ricerca dal 01/01/2024 al 31/01/2024 ha elencato 6 fatture su 7"), "WARN"),
              withTotal)
        << log();
  }
  for (const auto& inv : list)
    EXPECT_EQ(portal_.invoiceCounts(inv.id).invoiceFiles, 2 - (inv.id == list[6].id)) << inv.id;

  knobs([&](auto& k) {
    k = {.sets = k.sets};
    k.pageSize = 5;
    k.reportedTotal = 9;
  });
  sink_->clear();
  clearPrinted();
  auto s = download("R", "R");
  ASSERT_FALSE(s) << log();
  const char* error = "il portale ha trovato 9 fatture ma ne ha elencate solo 0";
  EXPECT_EQ(s.error().message(), error);
  EXPECT_TRUE(has(lineWith(log(), error), "ERROR")) << log();
  EXPECT_EQ(printed(), "");
  // A run that fails at its search deletes nothing.
  EXPECT_EQ(readZip((folder("R") / "fatture_ricevute_01012024_31012024.zip").string()), expected(list, true));
  for (const auto& inv : list)
    EXPECT_EQ(portal_.invoiceCounts(inv.id).invoiceStarts, 2 - (inv.id == list[6].id)) << inv.id;
}

// Files as the portal's detail page hands them out: a file is archived under
// its name whatever that name ends with, and a page of the portal where the
// invoice was expected fails that invoice and never reaches the archive.
TEST_F(Fatture, DownloadedFilesKeepTheirNamesAndPagesAreNoInvoices) {
  auto list = fakeportal::makeInvoices(4, "02/01/2024", "30/01/2024");
  list[0].fileName = "IT01234567890_00001.html";
  list[1].fileName = "IT01234567890_00002.xml.p7m.crdownload";
  list[2].fileBody = "\n<!DOCTYPE html>\n<html><head><title>Accesso</title></head></html>\n";
  list[2].fileType = "text/html";
  invoices(InvoiceSet::Emesse, list);
  auto s = download("E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  EXPECT_EQ(readZip(printed()), expected({list[0], list[1], list[3]}, false)) << log();
  std::string failed = lineWith(log(), "download file fallito 3/4 (FT-00003)");
  EXPECT_TRUE(has(failed, "ERROR")) << log();
  EXPECT_TRUE(has(failed, "IT01234567890_00003.xml.p7m: pagina HTML al posto del file")) << failed;
  EXPECT_TRUE(has(log(), "download terminato: 3 fatture complete su 4.")) << log();
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(folder("E"))) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"fatture_emesse_01012024_31012024.zip"});
}

// One invoice whose button is disabled, one whose file transfer always
// breaks off (the browser resumes a broken download by itself a few times,
// then gives up), one whose metadata button is disabled: each fails alone,
// with its own log text, and the archive holds the rest.
TEST_F(Fatture, AFailedInvoiceDoesNotStopTheRun) {
  auto list = fakeportal::makeInvoices(5, "02/01/2024", "30/01/2024");
  list[1].invoiceDisabled = true;
  list[2].invoiceFailures = 1000;
  list[3].metadataDisabled = true;
  invoices(InvoiceSet::Ricevute, list);
  auto s = download("R", "E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();

  auto zip = readZip(printed());
  auto want = expected({list[0], list[4]}, true);
  want[list[3].fileName] = fakeportal::invoiceBytes(list[3], portal_.scenario().invoices.fileSize);
  EXPECT_EQ(zip, want);

  std::string disabled = lineWith(log(), "errore download fattura 2/5 (FT-00002)");
  EXPECT_TRUE(has(disabled, "ERROR")) << log();
  EXPECT_TRUE(has(disabled, "bottone download file fattura disabilitato")) << disabled;
  EXPECT_TRUE(has(lineWith(log(), "download file fallito 3/5 (FT-00003)"), "ERROR")) << log();
  EXPECT_TRUE(has(lineWith(log(), "errore download metadati 4/5 (FT-00004)"),
                  "bottone download file metadati disabilitato"))
      << log();
  EXPECT_TRUE(has(log(), "download terminato: 2 fatture complete su 5.")) << log();
}

// With --xml the archive holds, beside each signed invoice, the XML signed
// in it; a file that does not open keeps its original alone, with a warning.
TEST_F(Fatture, XmlOfEachSignedInvoiceBesideIt) {
  auto list = signedInvoices();
  invoices(InvoiceSet::Ricevute, list);
  v_.Config.XML = true;
  auto s = download("R", "R");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();

  EXPECT_EQ(readZip(printed()), withXml(expected(list, true), list));
  EXPECT_TRUE(has(lineWith(log(), "XML non estratto da " + list[3].fileName), "WARN")) << log();
  EXPECT_TRUE(has(log(), "download terminato: 4 fatture complete su 4.")) << log();
}

// With --pdf the archive also holds each invoice's PDF beside it; one that
// cannot be printed is a warning, and the rest of the archive is as --xml
// makes it.
TEST_F(Fatture, PdfOfEachInvoiceBesideIt) {
  pdfOfEachInvoiceBesideIt([&] { return download("R", "R"); });
}

// With --allegati the archive holds the attachments of each invoice beside
// it (a zip attachment too); one of bad base64 is a warning naming it.
TEST_F(Fatture, AttachmentsOfEachInvoiceBesideIt) {
  auto list = invoicesWithAttachments();
  invoices(InvoiceSet::Ricevute, list);
  v_.Config.Allegati = true;
  auto s = download("R", "R");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();

  EXPECT_EQ(readZip(printed()), withAttachments(expected(list, true), list));
  EXPECT_TRUE(has(lineWith(log(), "allegato non estratto da " + list[0].fileName), "rotto.pdf")) << log();
  EXPECT_TRUE(has(log(), "download terminato: 3 fatture complete su 3.")) << log();
  // Packed and gone, the zip attachment included: the archive alone stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder("R")), fs::directory_iterator()), 1);
}

// --pdf with --allegati: the archive holds, beside each invoice, its XML,
// its PDF and its attachments; none of the attachments is printed.
TEST_F(Fatture, PdfAndAttachmentsOfEachInvoiceTogether) {
  auto list = invoicesWithAttachments();
  invoices(InvoiceSet::Ricevute, list);
  v_.Config.XML = true;
  v_.Config.PDF = true;
  v_.Config.Allegati = true;
  auto s = download("R", "R");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();

  auto zip = readZip(printed());
  auto want = withAttachments(expected(list, true), list);
  const char* xmls[] = {"fpr12_attachments.xml", "fpr12_lotto_full.xml", "fpr12_td01.xml"};
  for (size_t i = 0; i < list.size(); i++) {
    const std::string& name = list[i].fileName;
    want[name.substr(0, name.size() - 4)] = fixture(xmls[i]);  // ".p7m"
    const std::string pdf = name.substr(0, name.size() - 8) + ".pdf";
    ASSERT_TRUE(zip.contains(pdf)) << pdf << "\n" << log();
    EXPECT_FALSE(testing::squeezed(testing::joined(testing::pdfPagesOf(zip[pdf], work_))).empty()) << pdf;
    zip.erase(pdf);
  }
  EXPECT_EQ(zip, want);
  EXPECT_FALSE(has(log(), "PDF non creato")) << log();
}

// A metadata file that cannot be read stops the run before the archive:
// the error, nothing printed, and every downloaded file still in the folder.
TEST_F(Fatture, AFailedRenamingKeepsTheDownloadedFiles) {
  auto list = fakeportal::makeInvoices(2, "02/01/2024", "30/01/2024");
  list[1].metadataNotXml = true;
  invoices(InvoiceSet::Ricevute, list);
  auto s = download("R", "E");
  ASSERT_FALSE(s);
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(has(lineWith(log(), "errore rinomina file metadato"), "ERROR")) << log();
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(folder("R"))) left.insert(e.path().filename().string());
  EXPECT_EQ(left.size(), 4u);
  EXPECT_TRUE(left.count(list[0].fileName) && left.count(list[1].fileName)) << ::testing::PrintToString(left);
  EXPECT_FALSE(has(log(), "download terminato")) << log();
}

// Nothing found: a warning, success, no archive and nothing printed.
TEST_F(Fatture, EmptyResultEndsWithoutArchive) {
  invoices(InvoiceSet::Ricevute, fakeportal::makeInvoices(2, "01/03/2024", "30/03/2024"));
  auto s = download("R", "R");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(has(lineWith(log(), "nessuna fattura trovata da scaricare"), "WARN")) << log();
  ASSERT_TRUE(fs::is_directory(folder("R")));
  EXPECT_TRUE(fs::is_empty(folder("R")));
}

// The calling host program's fixed archive name; and the progress switch
// with no display: the window cannot open, a warning, and the download goes
// on.
TEST_F(Fatture, TarvikNameAndAWindowThatCannotOpen) {
  auto list = fakeportal::makeInvoices(2, "02/01/2024", "30/01/2024");
  invoices(InvoiceSet::Emesse, list);
  v_.Config.Tarvik = true;
  v_.Config.ProgressBar = true;
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto s = download("E");
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  EXPECT_EQ(printed(), (folder("E") / "fatture.zip").string());
  EXPECT_EQ(readZip(printed()), expected(list, false));
  EXPECT_TRUE(has(lineWith(log(), "impossibile aprire la finestra progress"), "WARN")) << log();
}

}  // namespace
}  // namespace vesmo
