// Only new invoices: a run with SoloNuove fetches what the register does not
// hold for the client and kind, whichever flow recorded it. A real browser
// against the practice portal; archives read back by Python's zipfile.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fatture_support.h"
#include "invoices/fatture.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;
using e2e::has;
using e2e::lineWith;
using e2e::readZip;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

using e2e::Flow;

class FattureNuove : public e2e::FattureTest {
 protected:
  Status download(Flow flow) {
    v_.SearchParams = {"01/01/2024", "31/01/2024", "R", "E", false};
    v_.Config.SoloNuove = true;
    FattureDownload d(v_);
    return flow == Flow::Pages ? d.Fatture() : d.FattureAPI();
  }
  // Invoice files served so far for these invoices, by either flow.
  int served(const std::vector<Invoice>& list) {
    int n = 0;
    for (const auto& inv : list) {
      n += portal_.invoiceCounts(inv.id).invoiceFiles + portal_.restFileCounts("FPR" + inv.id, "FILE_FATTURA").served;
    }
    return n;
  }
};

// First run: everything. Second: nothing new, so no new archive, nothing
// printed, no file fetched, one warning, and the first archive left where
// the register relies on it. Third, after the portal received two more:
// only those, in an archive beside the first under a name of its own. Then
// the other flow finds nothing new either: both know an invoice by the same
// identifier.
TEST_F(FattureNuove, OnlyWhatTheRegisterLacksInEitherFlow) {
  int first = 0;
  for (Flow flow : {Flow::Pages, Flow::Rest}) {
    SCOPED_TRACE(flow == Flow::Pages ? "pages" : "rest");
    const Flow other = flow == Flow::Pages ? Flow::Rest : Flow::Pages;
    first += 100;
    fs::remove_all(work_ / "VESMO");
    auto list = fakeportal::makeInvoices(3, "02/01/2024", "20/01/2024", first + 1);
    invoices(InvoiceSet::Ricevute, list);
    const std::string zip = (folder("R") / "fatture_ricevute_01012024_31012024.zip").string();
    const std::string next = (folder("R") / "fatture_ricevute_01012024_31012024_1.zip").string();

    clearPrinted();
    auto s = download(flow);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    EXPECT_EQ(printed(), zip);
    EXPECT_EQ(readZip(zip), expected(list, true)) << log();

    sink_->clear();
    clearPrinted();
    s = download(flow);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(has(lineWith(log(), "nessuna fattura nuova da scaricare"), "WARN")) << log();
    EXPECT_TRUE(has(log(), "solo nuove: 3 fatture elencate, 3 già registrate, 0 da scaricare")) << log();
    EXPECT_EQ(readZip(zip), expected(list, true)) << log();
    EXPECT_EQ(served(list), 3);

    auto added = fakeportal::makeInvoices(2, "25/01/2024", "30/01/2024", first + 50);
    portal_.addInvoices(InvoiceSet::Ricevute, added);
    sink_->clear();
    clearPrinted();
    s = download(flow);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    EXPECT_EQ(printed(), next);
    EXPECT_EQ(readZip(next), expected(added, true)) << log();
    EXPECT_EQ(readZip(zip), expected(list, true)) << log();
    EXPECT_EQ(served(list), 3);
    EXPECT_EQ(served(added), 2);

    sink_->clear();
    clearPrinted();
    s = download(other);
    ASSERT_TRUE(s) << s.error().message() << "\n" << log();
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(has(log(), "solo nuove: 5 fatture elencate, 5 già registrate, 0 da scaricare")) << log();
  }
}

// A register that cannot be read: a run that wants only new invoices fails
// naming it before it fetches anything.
TEST_F(FattureNuove, AnUnreadableRegisterFailsTheRun) {
  auto list = fakeportal::makeInvoices(2, "02/01/2024", "20/01/2024");
  invoices(InvoiceSet::Ricevute, list);
  const fs::path reg = work_ / "VESMO" / "registro.sqlite3";
  fs::create_directories(reg.parent_path());
  std::ofstream(reg) << "questo non è un registro";
  auto s = download(Flow::Rest);
  ASSERT_FALSE(s) << log();
  EXPECT_TRUE(has(s.error().message(), reg.string())) << s.error().message();
  EXPECT_TRUE(has(lineWith(log(), "registro delle fatture illeggibile"), "ERROR")) << log();
  EXPECT_EQ(printed(), "");
  EXPECT_EQ(served(list), 0);
}

}  // namespace
}  // namespace vesmo
