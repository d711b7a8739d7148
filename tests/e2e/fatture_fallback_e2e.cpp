// The invoice download through the pages when the portal's consultation
// pages are of another make: the flow looks for the search page it knows
// within a short bound and then goes on through the REST services the page
// itself uses, in the same browser session. A real browser against the
// practice portal's two frontends; archives read back by Python's zipfile.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fatture_support.h"
#include "invoices/fatture.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::count;
using e2e::has;
using e2e::lineWith;
using e2e::readFile;
using e2e::readZip;
using fakeportal::Frontend;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

// The probe bound of these tests: the rebuilt pages never show the known
// page, so a short bound changes nothing but the time the tests take.
constexpr auto kShortProbe = 3s;
constexpr const char* kProbeWarning = "pagina di ricerca delle fatture non riconosciuta entro 3 s";

class FattureFallback : public e2e::FattureTest {
 protected:
  void SetUp() override {
    FattureTest::SetUp();
    v_.DiagnosticaDir = (work_ / "diagnostica").string();
  }
  Status download(const std::string& tipologia, const std::string& tipoData, bool cross,
                  Duration probe = kPageProbeTimeout) {
    v_.SearchParams = {"01/01/2024", "31/01/2024", tipologia, tipoData, cross};
    return FattureDownload(v_).Fatture(kFattureTimeout, kInvoiceStepTimeout, probe);
  }
  void frontend(Frontend f, bool dateInputs = false) {
    knobs([&](auto& k) {
      k.frontend = f;
      k.dateInputs = dateInputs;
    });
  }
  // The steps named in the snapshots left so far, oldest first.
  std::vector<std::string> snapshotSteps() {
    std::map<std::string, std::string> byName;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(v_.DiagnosticaDir, ec)) {
      auto note = nlohmann::json::parse(readFile(e.path() / "nota.json"), nullptr, false);
      byName[e.path().filename().string()] = note.is_object() ? note.value("passo", "?") : "nota.json illeggibile";
    }
    std::vector<std::string> steps;
    for (auto& [name, step] : byName) steps.push_back(step);
    return steps;
  }
};

// Each kind of search, twice: through the known pages (text date fields, or
// date inputs that keep their ids) and through the rebuilt pages. The
// rebuilt ones give the same archive, name, output and log totals, through
// the REST services after one warning and one snapshot, with one sign-in;
// the known ones never touch the services. A file that fails once is
// fetched again, as in the REST flow. Cross-border invoices made available
// are searched among the received ones, as the pages search them.
TEST_F(FattureFallback, RebuiltPagesGiveWhatTheKnownPagesGive) {
  struct Case {
    const char* tipologia;
    const char* tipoData;
    bool cross;
    InvoiceSet set;
    const char* letter;
    bool metadata;
    bool dateInputs;  // the known pages' date fields
  };
  const Case cases[] = {
      {"R", "R", false, InvoiceSet::Ricevute, "R", true, false},
      {"E", "", false, InvoiceSet::Emesse, "E", false, true},
      {"MD", "", true, InvoiceSet::TransfrontaliereRicevute, "R", true, true},
  };
  int first = 0;
  for (const auto& c : cases) {
    first += 100;
    SCOPED_TRACE(fmt::format("{} {} cross={} date inputs={}", c.tipologia, c.tipoData, c.cross, c.dateInputs));
    // Twelve invoices of January (more than a page of either frontend) and
    // one outside the range.
    auto list = fakeportal::makeInvoices(12, "01/01/2024", "31/01/2024", first + 1);
    auto all = list;
    all.push_back(fakeportal::makeInvoices(1, "01/02/2024", "01/02/2024", first + 50)[0]);
    all.back().dataRicezione = "02/02/2024";
    invoices(c.set, all);

    // The known pages.
    frontend(Frontend::Classica, c.dateInputs);
    sink_->clear();
    int lists = portal_.restCounts().listRequests;
    auto s = download(c.tipologia, c.tipoData, c.cross);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    const std::string pagesPrinted = printed();
    const auto pagesZip = readZip(pagesPrinted);
    EXPECT_EQ(pagesZip, expected(list, c.metadata)) << log();
    EXPECT_FALSE(has(log(), "non riconosciuta")) << log();
    EXPECT_EQ(portal_.restCounts().listRequests, lists);
    ASSERT_FALSE(portal_.searches().empty());
    EXPECT_EQ(portal_.searches().back().dal, "01/01/2024");
    EXPECT_EQ(portal_.searches().back().al, "31/01/2024");
    EXPECT_TRUE(snapshotSteps().empty());
    clearPrinted();

    // The rebuilt pages; the second invoice's file fails once.
    all[1].invoiceFailures = 1;
    invoices(c.set, all);
    frontend(Frontend::Nuova);
    sink_->clear();
    const int logins = portal_.loginAttempts();
    lists = portal_.restCounts().listRequests;
    const size_t pageSearches = portal_.searches().size();
    s = download(c.tipologia, c.tipoData, c.cross, kShortProbe);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    EXPECT_EQ(printed(), pagesPrinted);
    EXPECT_EQ(readZip(printed()), pagesZip) << log();
    const std::string warning = lineWith(log(), kProbeWarning);
    EXPECT_TRUE(has(warning, "WARN")) << log();
    EXPECT_TRUE(has(warning, "pulsante Pulisci")) << warning;
    EXPECT_TRUE(has(warning, "continuo il download tramite i servizi REST")) << warning;
    EXPECT_EQ(count(log(), "non riconosciuta"), 1) << log();
    EXPECT_TRUE(has(log(), fmt::format("download terminato: 12 fatture complete su 12. zip creato: {} ({} file)",
                                       pagesPrinted, c.metadata ? 24 : 12)))
        << log();
    EXPECT_TRUE(has(log(), "primo tentativo download file fattura fallito 2/12")) << log();
    EXPECT_EQ(portal_.loginAttempts(), logins + 1);
    EXPECT_EQ(portal_.restCounts().listRequests, lists + 1);
    EXPECT_EQ(portal_.searches().size(), pageSearches);
    EXPECT_EQ(snapshotSteps(), std::vector<std::string>{"riconoscimento della pagina di ricerca"});

    fs::remove_all(v_.DiagnosticaDir);
    clearPrinted();
  }
}

// Rebuilt pages and REST services that fail: the run fails with the
// services' error soon after the probe bound, prints nothing and makes no
// archive; the probe's snapshot and the failure's are both left.
TEST_F(FattureFallback, PagesAndServicesBothBrokenFailSoon) {
  invoices(InvoiceSet::Ricevute, fakeportal::makeInvoices(3, "02/01/2024", "30/01/2024"));
  frontend(Frontend::Nuova);
  restKnobs([](auto& k) { k.listStatus = 503; });
  const auto start = Clock::now();
  auto s = download("R", "E", false, kShortProbe);
  ASSERT_FALSE(s) << log();
  EXPECT_TRUE(has(s.error().message(), "risposta API non valida: status 503")) << s.error().message();
  // Far from the run's two hours: the probe, then one list request.
  EXPECT_LT(Clock::now() - start, 2min);
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(has(lineWith(log(), kProbeWarning), "WARN")) << log();
  const auto steps = snapshotSteps();
  ASSERT_EQ(steps.size(), 2u) << log();
  EXPECT_EQ(steps[0], "riconoscimento della pagina di ricerca");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(folder("R"), ec)) << log();
}

}  // namespace
}  // namespace vesmo
