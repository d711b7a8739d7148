// How an invoice download ends when its run cannot go on (the browser dies,
// the run's time limit passes) and when one step of one invoice never ends:
// both flows, a real browser against the practice portal, the archive read
// back by Python's zipfile.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fatture_support.h"
#include "invoices/fatture.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::has;
using e2e::lineWith;
using e2e::readFile;
using e2e::readZip;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

using e2e::Flow;

class FattureLimits : public e2e::FattureTest {
 protected:
  // Received invoices of January, through the flow, each invoice step within
  // stepLimit.
  Status download(Flow flow, Duration stepLimit = kInvoiceStepTimeout) {
    v_.SearchParams = {"01/01/2024", "31/01/2024", "R", "E", false};
    FattureDownload d(v_);
    return flow == Flow::Pages ? d.Fatture(kFattureTimeout, stepLimit) : d.FattureAPI(kFattureAPIKeepAlive, stepLimit);
  }
  // The files of the download folder, by name, with their bytes.
  std::map<std::string, std::string> folderFiles() {
    std::map<std::string, std::string> files;
    for (auto& e : fs::directory_iterator(folder("R"))) files[e.path().filename().string()] = readFile(e.path());
    return files;
  }
};

// The run ends under the download once the third of twelve invoices is
// complete: its browser is killed, or its time limit passes (the run's
// context ends as its deadline ends it). Either flow fails with that error,
// prints nothing, makes no archive and keeps in the folder, whole, the
// files it had fetched.
TEST_F(FattureLimits, ARunThatEndsFailsAndKeepsItsFiles) {
  struct Case {
    const char* name;
    Flow flow;
    bool kill;  // else the time limit
  };
  const Case cases[] = {
      {"pages, browser killed", Flow::Pages, true},
      {"pages, time limit", Flow::Pages, false},
      {"rest, browser killed", Flow::Rest, true},
      {"rest, time limit", Flow::Rest, false},
  };
  const auto list = fakeportal::makeInvoices(12, "02/01/2024", "30/01/2024");
  invoices(InvoiceSet::Ricevute, list);
  knobs([](auto& k) { k.pageSize = 20; });
  // The REST flow asks for later files ahead and may hold their replies when
  // the run ends; the last invoice's never comes, so the run still needs its
  // browser after the third.
  restKnobs([](auto& k) { k.stalledFile = {"12"}; });
  // Each of the portal's files by its bytes.
  const size_t size = portal_.scenario().invoices.fileSize;
  std::map<std::string, std::string> portalFile;
  for (const auto& inv : list) {
    portalFile[fakeportal::invoiceBytes(inv, size)] = "fattura " + inv.id;
    portalFile[fakeportal::metadataXml(inv)] = "metadati " + inv.id;
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->clear();
    clearPrinted();
    sink_->onLine("download completato 3/12", [&] {
      if (c.kill) {
        ::kill(v_.tab->browser()->pid(), SIGKILL);
      } else {
        v_.ctx->cancel(deadlineExceededError());
      }
    });
    auto s = download(c.flow);
    ASSERT_FALSE(s) << log();
    if (c.kill) {
      EXPECT_TRUE(s.error().is(ErrorKind::BrowserClosed)) << s.error().message();
    } else {
      EXPECT_TRUE(isDeadlineExceeded(s.error())) << s.error().message();
    }
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(has(log(), "download terminato")) << log();

    std::set<std::string> fetched;
    for (const auto& [name, bytes] : folderFiles()) {
      auto it = portalFile.find(bytes);
      EXPECT_NE(it, portalFile.end()) << "not a whole file of the portal: " << name;
      if (it != portalFile.end()) fetched.insert(it->second);
    }
    for (const char* id : {"1", "2", "3"}) {
      EXPECT_TRUE(fetched.count(std::string("fattura ") + id)) << id << "\n" << log();
      EXPECT_TRUE(fetched.count(std::string("metadati ") + id)) << id << "\n" << log();
    }
    EXPECT_FALSE(fetched.count("fattura 12"));
    for (int i = 1; i <= 3; i++) {
      const Invoice& inv = list[i - 1];
      EXPECT_EQ(folderFiles()[inv.fileName], fakeportal::invoiceBytes(inv, size)) << inv.fileName;
    }
  }
}

// One step of one invoice never ends: it fails that invoice alone once the
// step's own limit has passed, with the step and the limit in its log line,
// and the page is kept for diagnosis where the flow keeps one; the others are
// archived and the run succeeds.
TEST_F(FattureLimits, AStepThatNeverEndsFailsItsInvoiceAlone) {
  struct Case {
    const char* name;
    Flow flow;
    std::function<void(Invoice&, fakeportal::RestKnobs&)> trouble;  // for invoice 2
    const char* line;                                               // the log line of invoice 2
    const char* step;  // the step named in it and in the snapshot ("" without snapshot)
    bool snapshot;
    bool invoiceFile;  // invoice 2's own file is archived
  };
  const Case cases[] = {
      {"detail data 500", Flow::Pages, [](Invoice& inv, auto&) { inv.detailFails = true; },
       "errore download fattura 2/3 (FT-00002)", "apertura del dettaglio della fattura", true, false},
      {"no metadata button", Flow::Pages, [](Invoice& inv, auto&) { inv.metadataMissing = true; },
       "errore download metadati 2/3 (FT-00002)", "pulsante di download dei metadati", true, true},
      {"file stalled half-way", Flow::Rest, [](Invoice& inv, auto& rest) { rest.stalledFile = {inv.id}; },
       "errore download file fattura 2/3 (FPR2)", "richiesta del file", false, false},
  };
  const Duration stepLimit = 5s;
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    k++;
    sink_->clear();
    clearPrinted();
    v_.DiagnosticaDir = (work_ / "diagnostica" / std::to_string(k)).string();
    auto list = fakeportal::makeInvoices(3, "02/01/2024", "30/01/2024");
    auto s = portal_.scenario();
    s.rest = {};
    c.trouble(list[1], s.rest);
    s.invoices.sets[InvoiceSet::Ricevute] = list;
    portal_.setScenario(s);

    auto r = download(c.flow, stepLimit);
    ASSERT_TRUE(r) << r.error().message() << "\n" << log();
    auto want = expected({list[0], list[2]}, true);
    if (c.invoiceFile) want[list[1].fileName] = fakeportal::invoiceBytes(list[1], s.invoices.fileSize);
    EXPECT_EQ(readZip(printed()), want) << log();
    const std::string line = lineWith(log(), c.line);
    EXPECT_TRUE(has(line, "ERROR")) << log();
    EXPECT_TRUE(has(line, fmt::format("passo \\\"{}\\\" non completato entro 5s", c.step))) << line;
    EXPECT_TRUE(has(log(), "download terminato: 2 fatture complete su 3.")) << log();

    std::vector<fs::path> snapshots;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(v_.DiagnosticaDir, ec)) snapshots.push_back(e.path());
    if (!c.snapshot) {
      EXPECT_TRUE(snapshots.empty());
      continue;
    }
    ASSERT_EQ(snapshots.size(), 1u) << log();
    auto note = nlohmann::json::parse(readFile(snapshots[0] / "nota.json"), nullptr, false);
    ASSERT_TRUE(note.is_object());
    EXPECT_EQ(note.value("passo", ""), c.step);
    EXPECT_TRUE(has(lineWith(log(), "istantanea della pagina salvata in"), "passo: " + std::string(c.step))) << log();
  }
}

}  // namespace
}  // namespace vesmo
