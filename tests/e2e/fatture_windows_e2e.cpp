// Ranges longer than the three months the portal answers, in both invoice
// flows: the windows searched one after the other in one browser session,
// one archive named for the whole range, every invoice once; and a window
// whose list the portal cuts short searched again in halves.
#include <string>
#include <vector>

#include "fatture_support.h"
#include "invoices/fatture.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;
using e2e::has;
using e2e::readZip;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

using e2e::Flow;

class FattureWindows : public e2e::FattureTest {
 protected:
  Status download(Flow flow, const std::string& from, const std::string& to) {
    v_.SearchParams = {from, to, "R", "E", false};
    FattureDownload d(v_);
    return flow == Flow::Pages ? d.Fatture() : d.FattureAPI();
  }
  // The searches the portal answered since `pages`/`rest` searches, as
  // "dd/mm/yyyy-dd/mm/yyyy" (first result page only).
  std::vector<std::string> searchesSince(Flow flow, size_t pages, size_t rest) {
    std::vector<std::string> out;
    if (flow == Flow::Pages) {
      auto all = portal_.searches();
      for (size_t i = pages; i < all.size(); i++) {
        if (all[i].page == 1) out.push_back(all[i].dal + "-" + all[i].al);
      }
      return out;
    }
    auto all = portal_.restSearches();
    for (size_t i = rest; i < all.size(); i++) {
      // ".../dal/DDMMYYYY/al/DDMMYYYY/ricerca/emissione"
      const std::string& p = all[i].path;
      const size_t dal = p.find("/dal/") + 5, al = p.find("/al/") + 4;
      auto slashed = [](const std::string& d) { return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4); };
      out.push_back(slashed(p.substr(dal, 8)) + "-" + slashed(p.substr(al, 8)));
    }
    return out;
  }
};

TEST_F(FattureWindows, LongRangesAndShortListsInBothFlows) {
  // Invoices of received type, issued on these days.
  auto on = [](int first, const std::vector<std::string>& days) {
    std::vector<Invoice> list;
    for (size_t i = 0; i < days.size(); i++) {
      list.push_back(fakeportal::makeInvoices(1, days[i], days[i], first + static_cast<int>(i))[0]);
    }
    return list;
  };
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    std::vector<std::string> days;  // of the invoices; the last one lies outside the range
    int listCap;
    std::vector<std::string> searches;
    const char* zip;
  };
  const std::vector<Case> cases = {
      {"a year",
       "01/01/2024",
       "31/12/2024",
       {"01/01/2024", "29/02/2024", "31/03/2024", "01/04/2024", "15/08/2024", "31/12/2024", "01/01/2025"},
       0,
       {"01/01/2024-31/03/2024", "01/04/2024-30/06/2024", "01/07/2024-30/09/2024", "01/10/2024-31/12/2024"},
       "fatture_ricevute_01012024_31122024.zip"},
      {"across a leap day",
       "30/11/2023",
       "31/05/2024",
       {"30/11/2023", "28/02/2024", "29/02/2024", "31/05/2024", "01/06/2024"},
       0,
       {"30/11/2023-28/02/2024", "29/02/2024-28/05/2024", "29/05/2024-31/05/2024"},
       "fatture_ricevute_30112023_31052024.zip"},
      {"a list cut short",
       "01/01/2024",
       "31/01/2024",
       {"02/01/2024", "05/01/2024", "10/01/2024", "16/01/2024", "17/01/2024", "20/01/2024", "01/02/2024"},
       4,
       {"01/01/2024-31/01/2024", "01/01/2024-16/01/2024", "17/01/2024-31/01/2024"},
       "fatture_ricevute_01012024_31012024.zip"},
  };
  int first = 0;
  for (Flow flow : {Flow::Pages, Flow::Rest}) {
    for (const auto& c : cases) {
      first += 100;
      SCOPED_TRACE(fmt::format("{} {}", flow == Flow::Pages ? "pages" : "rest", c.name));
      auto all = on(first, c.days);
      invoices(InvoiceSet::Ricevute, all);
      knobs([&](auto& k) {
        k.listCap = c.listCap;
        k.showTotal = c.listCap > 0;  // the pages tell a short list only by a total
      });
      const size_t pages = portal_.searches().size(), rest = portal_.restSearches().size();
      sink_->clear();
      clearPrinted();

      auto s = download(flow, c.from, c.to);
      ASSERT_TRUE(s) << s.error().message() << "\n" << log();
      const std::string zip = (folder("R") / c.zip).string();
      EXPECT_EQ(printed(), zip);
      all.pop_back();
      EXPECT_EQ(readZip(zip), expected(all, true)) << log();
      EXPECT_EQ(searchesSince(flow, pages, rest), c.searches) << log();
      EXPECT_TRUE(has(log(), fmt::format("download terminato: {0} fatture complete su {0}.", all.size()))) << log();
      EXPECT_FALSE(has(log(), fakeportal::kSearchTooLong)) << log();
      for (const auto& inv : all) {
        const int fetched = flow == Flow::Pages ? portal_.invoiceCounts(inv.id).invoiceFiles
                                                : portal_.restFileCounts("FPR" + inv.id, "FILE_FATTURA").served;
        EXPECT_EQ(fetched, 1) << inv.id;
      }
    }
  }
}

}  // namespace
}  // namespace vesmo
