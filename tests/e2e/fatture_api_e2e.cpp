// The invoice download through the portal's REST services, end to end: a
// real browser against the practice portal, the archive it leaves read back
// by Python's zipfile, and what the portal's services saw.
#include <functional>
#include <iterator>
#include <set>

#include "common/shell.h"
#include "fatture_support.h"
#include "invoices/fatture.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::count;
using e2e::has;
using e2e::lineWith;
using e2e::readZip;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

class FattureAPI : public e2e::FattureTest {
 protected:
  Status download(const std::string& tipologia, const std::string& tipoData = "", bool cross = false,
                  Duration keepAlive = kFattureAPIKeepAlive) {
    v_.SearchParams = {"01/01/2024", "31/01/2024", tipologia, tipoData, cross};
    return FattureDownload(v_).FattureAPI(keepAlive);
  }
  // Files left in the folder besides the archive.
  std::set<std::string> leftovers(const char* letter, const std::string& zip) {
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(folder(letter))) left.insert(e.path().filename().string());
    left.erase(zip);
    return left;
  }
};

// Every kind of search asks its own address, and the archive holds the
// invoices found for the date kind asked, with their metadata files named
// after them where there are any.
TEST_F(FattureAPI, EachKindOfSearch) {
  struct Case {
    const char* tipologia;
    const char* tipoData;
    bool cross;
    InvoiceSet set;
    const char* letter;
    const char* path;  // after /cons/cons-services/rs/
    bool metadata;
  };
  const Case cases[] = {
      {"R", "R", false, InvoiceSet::Ricevute, "R", "fe/ricevute/dal/01012024/al/31012024/ricerca/ricezione", true},
      {"R", "E", false, InvoiceSet::Ricevute, "R", "fe/ricevute/dal/01012024/al/31012024/ricerca/emissione", true},
      {"E", "", false, InvoiceSet::Emesse, "E", "fe/emesse/dal/01012024/al/31012024", false},
      {"MD", "", false, InvoiceSet::MessiADisposizione, "R", "fe/mc/dal/01012024/al/31012024", true},
      {"E", "", true, InvoiceSet::TransfrontaliereEmesse, "E", "ft/emesse/dal/01012024/al/31012024", false},
      {"R", "x", true, InvoiceSet::TransfrontaliereRicevute, "R", "ft/ricevute/dal/01012024/al/31012024", true},
  };
  int first = 0;
  for (const auto& c : cases) {
    first += 100;
    SCOPED_TRACE(fmt::format("{} {} cross={}", c.tipologia, c.tipoData, c.cross));
    // Two invoices of January, one issued in December and received in
    // January: only a search by date of receipt finds the last.
    auto list = fakeportal::makeInvoices(2, "05/01/2024", "25/01/2024", first + 1);
    Invoice lateIssue = fakeportal::makeInvoices(1, "30/12/2023", "30/12/2023", first + 50)[0];
    lateIssue.dataRicezione = "02/01/2024";
    auto all = list;
    all.push_back(lateIssue);
    invoices(c.set, all);
    auto found = list;
    if (std::string(c.path).ends_with("ricezione")) found.push_back(lateIssue);

    sink_->clear();
    clearPrinted();
    auto s = download(c.tipologia, c.tipoData, c.cross);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    ASSERT_FALSE(portal_.restSearches().empty());
    EXPECT_EQ(portal_.restSearches().back().path, std::string("/cons/cons-services/rs/") + c.path);
    const std::string zip = printed();
    EXPECT_EQ(fs::path(zip).parent_path(), folder(c.letter));
    EXPECT_EQ(readZip(zip), expected(found, c.metadata)) << log();
    EXPECT_EQ(leftovers(c.letter, fs::path(zip).filename().string()), std::set<std::string>{});
    const int n = static_cast<int>(found.size());
    EXPECT_TRUE(has(log(), fmt::format("ricevute {} fatture da API", n))) << log();
    EXPECT_TRUE(has(log(), fmt::format("download terminato: {} fatture complete su {}. zip creato: {} ({} file)", n, n,
                                       zip, c.metadata ? 2 * n : n)))
        << log();
    EXPECT_TRUE(has(log(), fmt::format("download completato 1/{} (FPR{}) file: {}", n, found[0].id, found[0].fileName)))
        << log();
    for (const auto& inv : found) {
      EXPECT_EQ(portal_.restFileCounts("FPR" + inv.id, "FILE_FATTURA").served, 1) << inv.id;
      EXPECT_EQ(portal_.restFileCounts("FPR" + inv.id, "FILE_METADATI").requests, c.metadata ? 1 : 0) << inv.id;
    }
  }
}

// With --xml the archive holds, beside each signed invoice, the XML signed
// in it; a file that does not open keeps its original alone, with a warning.
TEST_F(FattureAPI, XmlOfEachSignedInvoiceBesideIt) {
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
TEST_F(FattureAPI, PdfOfEachInvoiceBesideIt) {
  pdfOfEachInvoiceBesideIt([&] { return download("R", "R"); });
}

// --allegati with --xml: the XML beside a signed invoice holds the same
// attachments, written once.
TEST_F(FattureAPI, AttachmentsBesideEachInvoiceOnceWithItsXml) {
  auto list = invoicesWithAttachments();
  invoices(InvoiceSet::Ricevute, list);
  v_.Config.Allegati = true;
  v_.Config.XML = true;
  auto s = download("R", "R");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();

  auto want = withAttachments(expected(list, true), list);
  want[list[0].fileName.substr(0, list[0].fileName.size() - 4)] = fixture("fpr12_attachments.xml");
  want[list[1].fileName.substr(0, list[1].fileName.size() - 4)] = fixture("fpr12_lotto_full.xml");
  want[list[2].fileName.substr(0, list[2].fileName.size() - 4)] = fixture("fpr12_td01.xml");
  EXPECT_EQ(readZip(printed()), want);
  EXPECT_FALSE(has(log(), "già in uso")) << log();
}

// One run with an invoice of each kind of trouble. Each fails alone with its
// own log text, a file that fails once is fetched again after a refresh and
// written once, and the archive holds exactly what arrived whole.
TEST_F(FattureAPI, EachFileFailsAlone) {
  auto list = fakeportal::makeInvoices(8, "02/01/2024", "30/01/2024");
  list[1].invoiceFailures = 1;   // 2: fails once, then arrives
  list[2].invoiceFailures = 2;   // 3: fails twice, given up
  list[3].metadataFailures = 2;  // 4: its metadata given up
  // 5: listed without an identifier; 7: the invoice file comes empty.
  list[5].fileName = list[0].fileName;            // 6: the same file name as 1
  list[7].id = "x/../8?tipoFile=FILE_METADATI#";  // 8: an identifier that is not a plain word
  invoices(InvoiceSet::Ricevute, list);
  restKnobs([](auto& k) {
    k.withoutId = {"5"};
    k.emptyFile = {"7"};
  });
  auto s = download("R", "E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  const std::string text = log();

  const size_t size = portal_.scenario().invoices.fileSize;
  auto want = expected({list[0], list[1], list[7]}, true);
  want[list[3].fileName] = fakeportal::invoiceBytes(list[3], size);
  // The second file of the same name gets the next free name, never the
  // first's place; so does its metadata file.
  want["IT01234567890_00001.xml_1.p7m"] = fakeportal::invoiceBytes(list[5], size);
  want["IT01234567890_00001.xml.p7m_metaDato_1.xml"] = fakeportal::metadataXml(list[5]);
  EXPECT_EQ(readZip(printed()), want) << text;

  // 2: retried once after a refresh of the page and of the token.
  EXPECT_TRUE(has(lineWith(text, "primo tentativo download file fattura fallito 2/8 (FPR2), provo refresh sessione"),
                  "risposta API download non valida (FILE_FATTURA): status 500"))
      << text;
  EXPECT_EQ(portal_.restFileCounts("FPR2", "FILE_FATTURA").requests, 2);
  EXPECT_EQ(portal_.restFileCounts("FPR2", "FILE_FATTURA").served, 1);
  EXPECT_FALSE(has(text, "errore download file fattura 2/8")) << text;
  // 3: given up after the retry.
  EXPECT_TRUE(has(lineWith(text, "errore download file fattura 3/8 (FPR3)"), "ERROR")) << text;
  EXPECT_EQ(portal_.restFileCounts("FPR3", "FILE_FATTURA").requests, 2);
  EXPECT_EQ(portal_.restFileCounts("FPR3", "FILE_METADATI").requests, 0);
  // 4: the invoice file is kept, the metadata given up.
  EXPECT_TRUE(has(lineWith(text, "primo tentativo download metadato fallito 4/8 (FPR4)"), "WARN")) << text;
  EXPECT_TRUE(has(lineWith(text, "errore download metadato 4/8 (FPR4)"), "ERROR")) << text;
  EXPECT_FALSE(has(text, "download completato 4/8")) << text;
  // 5: no identifier, no request.
  EXPECT_TRUE(has(lineWith(text, "fattura 5/8 senza identificativo download (tipoInvio/idFattura)"), "WARN")) << text;
  EXPECT_EQ(portal_.restFileCounts("FPR5", "FILE_FATTURA").requests, 0);
  // 7: an empty answer is a failure, twice.
  EXPECT_TRUE(has(lineWith(text, "errore download file fattura 7/8 (FPR7)"),
                  "risposta API download vuota (FILE_FATTURA)"))
      << text;
  // 8: the identifier reached the portal as one piece.
  EXPECT_EQ(portal_.restFileCounts("FPR" + list[7].id, "FILE_FATTURA").served, 1);

  EXPECT_EQ(count(text, "primo tentativo"), 4) << text;  // 2, 3, 4 and 7
  EXPECT_TRUE(has(text, "download terminato: 4 fatture complete su 8.")) << text;
  EXPECT_EQ(leftovers("R", fs::path(printed()).filename().string()), std::set<std::string>{});
}

// Files as the portal serves them, one kind to each invoice of one run: a
// file is archived under the portal's name whatever that name ends with,
// and a page of the portal in place of a file is a failed attempt, retried
// once after a refresh, that never reaches the archive.
TEST_F(FattureAPI, ServedFilesKeepTheirNamesAndPagesAreNoInvoices) {
  const std::string page = "<!DOCTYPE html>\n<html lang=\"it\"><head><title>Accesso</title></head></html>\n";
  const std::string xml = "<?xml version=\"1.0\"?>\n<p:FatturaElettronica versione=\"FPR12\"/>\n";
  struct Case {
    const char* what;
    std::function<void(Invoice&)> serve;
    bool archived;
    int requests;  // of its invoice file
  };
  const Case cases[] = {
      {".html name, an invoice inside", [](Invoice& i) { i.fileName = "IT01234567890_00001.html"; }, true, 1},
      {".crdownload name", [](Invoice& i) { i.fileName = "IT01234567890_00002.xml.p7m.crdownload"; }, true, 1},
      {"an XML invoice as text/html",
       [&](Invoice& i) {
         i.fileBody = xml;
         i.fileType = "text/html; charset=UTF-8";
       },
       true, 1},
      {"a page without a name",
       [&](Invoice& i) {
         i.fileBody = page;
         i.fileUnnamed = true;
       },
       false, 2},
      {"the sign-in page once", [](Invoice& i) { i.signInAttempts = 1; }, true, 2},
      {"the sign-in page twice", [](Invoice& i) { i.signInAttempts = 2; }, false, 2},
  };
  const int n = static_cast<int>(std::size(cases));
  auto list = fakeportal::makeInvoices(n, "02/01/2024", "30/01/2024");
  std::vector<Invoice> archived;
  for (int k = 0; k < n; k++) {
    cases[k].serve(list[k]);
    if (cases[k].archived) archived.push_back(list[k]);
  }
  invoices(InvoiceSet::Ricevute, list);
  auto s = download("R", "E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  const std::string text = log();
  EXPECT_EQ(readZip(printed()), expected(archived, true)) << text;
  for (int k = 0; k < n; k++) {
    SCOPED_TRACE(cases[k].what);
    const std::string id = "FPR" + list[k].id;
    EXPECT_EQ(portal_.restFileCounts(id, "FILE_FATTURA").requests, cases[k].requests);
    const std::string given = lineWith(text, fmt::format("errore download file fattura {}/{} ({})", k + 1, n, id));
    if (cases[k].archived) {
      EXPECT_EQ(given, "") << text;
    } else {
      EXPECT_TRUE(has(given, "ERROR")) << text;
      EXPECT_TRUE(has(given, "risposta API download non valida (FILE_FATTURA): pagina HTML al posto del file"))
          << given;
    }
  }
  EXPECT_TRUE(has(lineWith(text, fmt::format("primo tentativo download file fattura fallito 5/{} (FPR5)", n)),
                  "pagina HTML al posto del file"))
      << text;
  EXPECT_TRUE(has(text, fmt::format("download terminato: 4 fatture complete su {}.", n))) << text;
  EXPECT_EQ(leftovers("R", fs::path(printed()).filename().string()), std::set<std::string>{});
}

// The portal session ends while the files of the next invoices are already
// under way. As when the files are asked for one by one, only the first file
// in turn that the portal refused is reported and retried after a refresh;
// the others, refused for values the refresh has replaced, are asked again
// quietly, and no file that came whole is asked for twice.
TEST_F(FattureAPI, SessionEndsWhileFilesAreUnderWay) {
  auto list = fakeportal::makeInvoices(20, "02/01/2024", "30/01/2024");
  invoices(InvoiceSet::Ricevute, list);
  restKnobs([](auto& k) { k.filesPerLoad = 10; });
  auto s = download("R", "E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  EXPECT_EQ(readZip(printed()), expected(list, true)) << log();
  // 40 files, ten for each load of the web application: three refreshes.
  EXPECT_EQ(count(log(), "primo tentativo"), 3) << log();
  EXPECT_EQ(portal_.restCounts().appLoads, 4);
  EXPECT_FALSE(has(log(), "errore download")) << log();
  for (const auto& inv : list) {
    EXPECT_EQ(portal_.restFileCounts("FPR" + inv.id, "FILE_FATTURA").served, 1) << inv.id;
    EXPECT_EQ(portal_.restFileCounts("FPR" + inv.id, "FILE_METADATI").served, 1) << inv.id;
  }
}

// The web application puts the token in local storage under a key of its
// own only a while after the page has loaded, and keeps the B2B cookie out of
// the page script's reach; the portal names its files with RFC 5987.
TEST_F(FattureAPI, LateTokenAndAB2BCookieThePageCannotRead) {
  auto list = fakeportal::makeInvoices(2, "02/01/2024", "30/01/2024");
  list[1].fileName = "fattura è 2.xml.p7m";
  invoices(InvoiceSet::Emesse, list);
  restKnobs([](auto& k) {
    k.tokenStorage = "local";
    k.tokenKey = "myAuthToken";
    k.tokenDelay = 1200ms;
    k.b2bHttpOnly = true;
    k.extendedNames = true;
  });
  auto s = download("E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  EXPECT_EQ(readZip(printed()), expected(list, false)) << log();
  EXPECT_EQ(portal_.restCounts().authRefusals, 0);
}

// A run longer than the portal session's life: the keep-alive loads the
// portal's page from the server again (a move to the #route the page is on
// would not reach it), so the session never expires and no file needs a
// second attempt.
TEST_F(FattureAPI, KeepAliveKeepsTheSessionOpen) {
  auto list = fakeportal::makeInvoices(40, "02/01/2024", "30/01/2024");
  invoices(InvoiceSet::Emesse, list);
  restKnobs([](auto& k) {
    k.sessionLife = 3s;
    k.fileLatency = 100ms;
  });
  auto s = download("E", "", false, 300ms);
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  EXPECT_EQ(readZip(printed()), expected(list, false)) << log();
  auto counts = portal_.restCounts();
  EXPECT_EQ(counts.expiredRefusals, 0);
  EXPECT_GE(counts.appLoads, 3);  // the first load, then keep-alives
  EXPECT_FALSE(has(log(), "primo tentativo")) << log();
  EXPECT_FALSE(has(log(), "keep-alive sessione browser fallito")) << log();
  // The requests under way when the page loads again are not lost to it.
  for (const auto& inv : list) EXPECT_EQ(portal_.restFileCounts("FPR" + inv.id, "FILE_FATTURA").requests, 1) << inv.id;
}

// The list request fails in each way the run cannot go on from, or finds
// nothing: the error, or a warning and success without archive; nothing
// printed in either case. A list shorter than the total the portal found is
// such a failure: the run must not pass for complete.
TEST_F(FattureAPI, ListTroubles) {
  invoices(InvoiceSet::Ricevute, fakeportal::makeInvoices(2, "02/01/2024", "30/01/2024"));
  struct Case {
    const char* name;
    std::function<void(fakeportal::RestKnobs&)> knobs;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {"status", [](auto& k) { k.listStatus = 503; },
       "risposta API non valida: status 503 body servizio non disponibile"},
      {"wrong type",
       [](auto& k) {
         k.listBodySet = true;
         k.listBody = R"({"fatture": [{"idFattura": "1", "tipoInvio": "FPR", "statoVisto": "due"}]})";
       },
       "errore unmarshal risposta fatture API: campo fatture[0].statoVisto"},
      {"empty body",
       [](auto& k) {
         k.listBodySet = true;
         k.listBody = "";
       },
       "errore unmarshal risposta fatture API: "},
      {"empty list, a larger total",
       [](auto& k) {
         k.listBodySet = true;
         k.listBody = R"({"fatture": [], "totaleFatture": 5000})";
       },
       "il portale ha trovato 5000 fatture ma ne ha elencate solo 0"},
      // Searched again in halves down to the first day, which still lists
      // fewer than its total.
      {"short list", [](auto& k) { k.unlisted = 3; }, "il portale ha trovato 3 fatture ma ne ha elencate solo 0"},
      {"nothing found",
       [](auto& k) {
         k.listBodySet = true;
         k.listBody = R"({"fatture": [], "totaleFatture": 0})";
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = portal_.scenario();
    s.rest = {};
    c.knobs(s.rest);
    portal_.setScenario(s);
    sink_->clear();
    auto st = download("R", "R");
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(fs::is_empty(folder("R")));
    if (*c.error == 0) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_TRUE(has(lineWith(log(), "nessuna fattura trovata da scaricare"), "WARN")) << log();
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.error)) << st.error().message();
    std::string line = lineWith(log(), c.error);
    EXPECT_TRUE(has(line, "ERROR")) << log();
    EXPECT_FALSE(has(log(), "ricevute 2 fatture da API")) << log();
  }
}

// A list the portal could not give comes back empty with a WARNING among
// its messages: asked once more; still empty, the run fails with the
// portal's text. The same message beside invoices is only a warning, and
// "Documenti non trovati" is what an empty range says: nothing found.
TEST_F(FattureAPI, AnUnavailableListIsNoEmptyList) {
  const char* kText = "Dati momentaneamente non disponibili.";
  auto list = fakeportal::makeInvoices(2, "02/01/2024", "30/01/2024");
  struct Case {
    const char* name;
    int times;  // list requests that carry the message (-1: all)
    bool withInvoices;
    bool empty;         // the range holds no invoice
    int requests;       // list requests the run makes
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {"once", 1, false, false, 2, ""},
      {"always", -1, false, false, 2, "elenco delle fatture non disponibile: Dati momentaneamente non disponibili."},
      {"with invoices", -1, true, false, 1, ""},
      {"nothing found", 0, false, true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    invoices(InvoiceSet::Ricevute, c.empty ? std::vector<Invoice>{} : list);
    restKnobs([&](auto& k) {
      k = {};
      k.listWarning = c.times != 0 ? kText : "";
      k.listWarningTimes = c.times;
      k.listWarningWithInvoices = c.withInvoices;
    });
    const int before = portal_.restCounts().listRequests;
    sink_->clear();
    clearPrinted();
    auto st = download("R", "R");
    EXPECT_EQ(portal_.restCounts().listRequests - before, c.requests);
    if (*c.error != 0) {
      ASSERT_FALSE(st) << log();
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_TRUE(has(lineWith(log(), c.error), "ERROR")) << log();
      EXPECT_EQ(printed(), "");
      continue;
    }
    ASSERT_TRUE(st) << st.error().message() << "\n" << log();
    if (c.empty) {
      EXPECT_EQ(printed(), "");
      EXPECT_TRUE(has(lineWith(log(), "nessuna fattura trovata da scaricare"), "WARN")) << log();
      EXPECT_FALSE(has(log(), "Documenti non trovati")) << log();
      continue;
    }
    EXPECT_EQ(readZip(printed()), expected(list, true)) << log();
    EXPECT_EQ(has(lineWith(log(), "il portale segnala sull'elenco delle fatture: " + std::string(kText)), "WARN"),
              c.withInvoices)
        << log();
  }
}

// A file of tens of megabytes crosses from the page intact.
TEST_F(FattureAPI, LargeFileCrossesIntact) {
  auto list = fakeportal::makeInvoices(1, "02/01/2024", "30/01/2024");
  invoices(InvoiceSet::Emesse, list);
  knobs([](auto& k) { k.fileSize = 30u << 20; });
  auto s = download("E");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  // The archive's entry and the portal's bytes, each hashed by sha256sum.
  const std::string expectedFile = (work_ / "atteso.bin").string();
  {
    std::FILE* f = std::fopen(expectedFile.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string bytes = fakeportal::invoiceBytes(list[0], 30u << 20);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  std::string zipped =
      testing::runCommand(fmt::format("python3 -c 'import zipfile,sys,hashlib; z=zipfile.ZipFile(sys.argv[1]); "
                                      "print(hashlib.sha256(z.read(sys.argv[2])).hexdigest())' '{}' '{}'",
                                      printed(), list[0].fileName))
          .out;
  std::string original = testing::runCommand(fmt::format("sha256sum '{}' | cut -d' ' -f1", expectedFile)).out;
  ASSERT_EQ(zipped.size(), 65u) << zipped;
  EXPECT_EQ(zipped, original);
}

}  // namespace
}  // namespace vesmo
