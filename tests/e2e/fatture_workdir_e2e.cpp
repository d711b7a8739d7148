// Downloads one after another over one work directory, in both flows: every
// invoice fetched stays on disk in some archive, whatever came after it (a
// clients run, a plain run, a run with nothing new, a failed sign-in, an
// archive deleted by hand), and the register records only whole invoices,
// in archives that hold them. A real browser against the practice portal;
// archives read back by Python's zipfile.
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fatture_support.h"
#include "invoices/fatture.h"
#include "portal/clients_run.h"
#include "register/store.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;
using e2e::Flow;
using e2e::has;
using e2e::readZip;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

enum class Step { Plain, SoloNuove, Client, WrongPassword, DeleteArchives };

const char* name(Step r) {
  switch (r) {
    case Step::Plain: return "plain";
    case Step::SoloNuove: return "only new";
    case Step::Client: return "clients run";
    case Step::WrongPassword: return "failed sign-in";
    case Step::DeleteArchives: return "archives deleted";
  }
  return "";
}

class FattureWorkDir : public e2e::FattureTest {
 protected:
  void SetUp() override {
    e2e::FattureTest::SetUp();
    v_.SearchParams = {"01/01/2024", "31/01/2024", "R", "E", false};
  }

  // One step of a sequence; gives whether the download succeeded.
  bool step(Flow flow, Step r) {
    const auto s = portal_.scenario();
    v_.Credentials.Password = r == Step::WrongPassword ? "sbagliata" : s.password;
    v_.Config.SoloNuove = r == Step::SoloNuove;
    clearPrinted();
    if (r == Step::DeleteArchives) {
      for (const auto& zip : archives()) fs::remove(zip);
      return true;
    }
    if (r == Step::Client) {
      bool ok = false;
      auto st = runClients(
          v_, {Cliente{2, "", {"meStesso", "", "", ""}, clientKey({"meStesso", "", "", ""})}},
          {std::chrono::minutes(5)},
          [flow](Vesmo& session, const Cliente&) { return fattureForClient(session, flow == Flow::Rest); },
          [&](const Cliente&, const ClientOutcome& o) { ok = o.esito == ClientEsito::Ok; });
      return st && ok;
    }
    FattureDownload d(v_);
    return static_cast<bool>(flow == Flow::Pages ? d.Fatture() : d.FattureAPI());
  }

  // Every archive under the work directory's invoice folders.
  std::vector<fs::path> archives() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work_ / "VESMO" / "fatture", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".zip") out.push_back(it->path());
    }
    return out;
  }

  // Every invoice of `list` is in some archive, whole (its file and its
  // metadata file, byte for byte), and the register names for each an
  // archive that holds it.
  void expectEveryInvoiceArchived(const std::vector<Invoice>& list) {
    std::map<std::string, std::map<std::string, std::string>> held;  // archive -> entries
    for (const auto& zip : archives()) held[zip.string()] = readZip(zip.string());
    const auto want = expected(list, true);
    for (const auto& inv : list) {
      bool found = false;
      for (const auto& [zip, entries] : held) {
        auto f = entries.find(inv.fileName);
        auto m = entries.find(inv.fileName + "_metaDato.xml");
        found = found || (f != entries.end() && m != entries.end() && f->second == want.at(inv.fileName) &&
                          m->second == want.at(inv.fileName + "_metaDato.xml"));
      }
      EXPECT_TRUE(found) << inv.fileName << " is in no archive\n" << log();
    }
    auto store = registro::Store::open((work_ / "VESMO" / "registro.sqlite3").string(), false);
    ASSERT_TRUE(store) << store.error().message();
    std::vector<std::string> ids;
    for (const auto& inv : list) ids.push_back(inv.id);
    auto recorded = store->recordedFiles({"meStesso", v_.Credentials.Username}, {"R", false}, ids);
    ASSERT_TRUE(recorded) << recorded.error().message();
    EXPECT_EQ(recorded->size(), list.size());
    for (const auto& [id, r] : *recorded) {
      auto it = held.find(r.archive);
      ASSERT_NE(it, held.end()) << id << ": the register names " << r.archive << ", which is gone";
      for (const auto& f : r.files) EXPECT_TRUE(it->second.contains(f.name)) << id << ": " << f.name;
    }
  }

  // An empty work directory and three new invoices on the portal, numbered
  // from `first`.
  std::vector<Invoice> freshStart(int first) {
    fs::remove_all(work_ / "VESMO");
    auto list = fakeportal::makeInvoices(3, "02/01/2024", "25/01/2024", first);
    invoices(InvoiceSet::Ricevute, list);
    return list;
  }

  int served(Flow flow, const Invoice& inv) {
    return flow == Flow::Pages ? portal_.invoiceCounts(inv.id).invoiceFiles
                               : portal_.restFileCounts("FPR" + inv.id, "FILE_FATTURA").served;
  }
};

// One sequence of runs over one work directory, in each flow, and after
// every run each invoice still on disk, whole, in some archive: a clients
// run, then a plain one beside it; only new ones with nothing new; a failed
// sign-in; the archives deleted by hand, then only new ones, which fetch
// them again.
TEST_F(FattureWorkDir, EveryInvoiceStaysInSomeArchive) {
  struct Run {
    Step step;
    bool succeeds;
    int served;  // invoice files of each invoice fetched so far
  };
  const Run runs[] = {
      {Step::Client, true, 1},         {Step::Plain, true, 2},          {Step::SoloNuove, true, 2},
      {Step::WrongPassword, false, 2}, {Step::DeleteArchives, true, 2}, {Step::SoloNuove, true, 3},
  };
  int first = 0;
  for (Flow flow : {Flow::Pages, Flow::Rest}) {
    SCOPED_TRACE(flow == Flow::Pages ? "pages" : "rest");
    first += 100;
    const auto list = freshStart(first);
    for (const auto& r : runs) {
      SCOPED_TRACE(name(r.step));
      sink_->clear();
      EXPECT_EQ(step(flow, r.step), r.succeeds) << log();
      if (r.step != Step::DeleteArchives) expectEveryInvoiceArchived(list);
      for (const auto& inv : list) EXPECT_EQ(served(flow, inv), r.served) << inv.id;
      // The clients run's archive stays beside the plain run's.
      if (r.step == Step::Plain) {
        EXPECT_EQ(readZip((folder("R") / "meStesso" / "fatture_ricevute_01012024_31012024.zip").string()),
                  expected(list, true));
      }
    }
  }
}

// An invoice whose metadata file failed is not recorded: the next download
// of only the new invoices fetches it again, whole, into an archive of its
// own beside the first, whose name the run prints.
TEST_F(FattureWorkDir, AnIncompleteInvoiceIsCompletedByTheNextRun) {
  int first = 0;
  for (Flow flow : {Flow::Pages, Flow::Rest}) {
    SCOPED_TRACE(flow == Flow::Pages ? "pages" : "rest");
    first += 100;
    auto list = freshStart(first);
    list[1].metadataFailures = 1000;
    invoices(InvoiceSet::Ricevute, list);
    sink_->clear();
    ASSERT_TRUE(step(flow, Step::SoloNuove)) << log();
    const fs::path zip = folder("R") / "fatture_ricevute_01012024_31012024.zip";
    EXPECT_EQ(printed(), zip.string());
    EXPECT_TRUE(has(log(), "download terminato: 2 fatture complete su 3.")) << log();

    list[1].metadataFailures = 0;
    invoices(InvoiceSet::Ricevute, list);
    sink_->clear();
    ASSERT_TRUE(step(flow, Step::SoloNuove)) << log();
    EXPECT_TRUE(has(log(), "solo nuove: 3 fatture elencate, 2 già registrate, 1 da scaricare")) << log();
    const fs::path second = folder("R") / "fatture_ricevute_01012024_31012024_1.zip";
    EXPECT_EQ(printed(), second.string());
    EXPECT_EQ(readZip(second.string()), expected({list[1]}, true)) << log();
    EXPECT_EQ(served(flow, list[0]), 1);
    EXPECT_EQ(served(flow, list[1]), 2);
    expectEveryInvoiceArchived(list);
  }
}

}  // namespace
}  // namespace vesmo
