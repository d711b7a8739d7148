// One shop's daily takings fetched into the register against a stand-in for
// the portal's services that answers from its sends, with faults to switch
// on: the windows, the channels of the summary, the details, what a run
// with --solo-nuove leaves alone, a vending machine's takings from its
// previous reading, and the failures of a send, of a window and of a list.
#include "receipts/run.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/memory_sink.h"
#include "common/scratch.h"

namespace vesmo::receipts {
namespace {

using nlohmann::json;

struct FakeSend {
  std::string channel, id, device, day;  // day yyyymmdd
  std::string amount;                    // as listed
  std::string collected;                 // DA
  json rows = json::array();
};

// The services on a list of sends. Every request is kept; `listFaults`
// answers the first list requests with the replies it holds.
struct Stand {
  std::vector<FakeSend> sends;
  std::vector<Reply> listFaults;
  std::set<std::string> badDetail;  // ids whose detail answers 500
  int listCap = 0;                  // a list holds at most this many (0: all)
  std::vector<std::string> asked;

  static std::string sortable(const std::string& ddmmyyyy) {
    return ddmmyyyy.substr(4, 4) + ddmmyyyy.substr(2, 2) + ddmmyyyy.substr(0, 2);
  }

  Result<Reply> operator()(const std::string& path) {
    asked.push_back(path);
    std::smatch m;
    static const std::regex summary(R"(.*/corrispettivi/sintesi/dal/(\d{8})/al/(\d{8})/piva/(\w+))");
    static const std::regex list(R"(.*/sintesi/elenco/dal/(\d{8})/al/(\d{8})/piva/\w+/tipoCorrispettivo/(\w+))");
    static const std::regex detail(R"(.*/corrispettivi/dettaglio/(RT|MC|DA)(\w+))");
    if (std::regex_match(path, m, list)) {
      if (!listFaults.empty()) {
        Reply r = listFaults.front();
        listFaults.erase(listFaults.begin());
        return r;
      }
      json items = json::array();
      for (const auto& s : sends) {
        if (s.channel != m[3] || s.day < sortable(m[1]) || s.day > sortable(m[2])) continue;
        json item = {
            {"idInvio", s.id},
            {"timeRilevazione", fmt::format("{}/{}/{} 20:00", s.day.substr(6), s.day.substr(4, 2), s.day.substr(0, 4))},
            {"matricolaDispositivo", s.device}};
        if (!s.amount.empty()) item["importo"] = s.amount;
        if (!s.collected.empty()) item["totaleIncassato"] = s.collected;
        items.push_back(item);
      }
      const size_t total = items.size();
      if (listCap > 0 && items.size() > static_cast<size_t>(listCap)) items.erase(items.begin() + listCap, items.end());
      return Reply{200, json{{"corrispettivi", items}, {"totaleCorrispettivi", total}}.dump()};
    }
    if (std::regex_match(path, m, summary)) {
      std::map<std::string, int> n;
      for (const auto& s : sends)
        if (s.day >= sortable(m[1]) && s.day <= sortable(m[2])) n[s.channel]++;
      if (n.empty()) return Reply{404, "{}"};
      return Reply{200, json{{"registratoriInvii", n["RT"]}, {"distributoriInvii", n["DA"]}}.dump()};
    }
    if (std::regex_match(path, m, detail)) {
      if (badDetail.contains(m[2])) return Reply{500, "errore interno"};
      for (const auto& s : sends) {
        if (s.id == m[2]) {
          return Reply{200, json{{s.channel == "DA" ? "datiContabiliDA" : "datiContabiliRT_MC", s.rows}}.dump()};
        }
      }
    }
    return Reply{404, "{}"};
  }
};

json rateRow(std::string rate, std::string taxable, std::string tax) {
  return {{"aliquota", rate}, {"imponibile", taxable}, {"imposta", tax}};
}

class ReceiptsRun : public ::testing::Test {
 protected:
  registro::Store& store() {
    if (!store_) {
      auto s = registro::Store::open((dir_.path() / "VESMO" / registro::kRegisterFileName).string());
      EXPECT_TRUE(s) << s.error().message();
      store_.emplace(std::move(*s));
    }
    return *store_;
  }
  Result<std::vector<ChannelResult>> run(ShopRequest req) {
    req.piva = "01234567890";
    return fetchShop([this](const std::string& p) { return stand_(p); }, store(), req, log_);
  }
  static std::vector<std::string> lines(const std::vector<ChannelResult>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs)
      out.push_back(fmt::format("{} {} {} {} {}", r.code, r.sends, r.recorded, r.takings.str(), r.failed));
    return out;
  }
  int asked(const std::string& part) const {
    return static_cast<int>(std::count_if(stand_.asked.begin(), stand_.asked.end(),
                                          [&](const std::string& p) { return p.find(part) != std::string::npos; }));
  }
  Stand stand_;
  testing::TempDir dir_{"vesmo-corrispettivi-run"};
  std::optional<registro::Store> store_;
  std::shared_ptr<testing::MemorySink> sink_ = std::make_shared<testing::MemorySink>();
  logger::LoggerPtr log_ = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
};

TEST_F(ReceiptsRun, AYearOfTwoChannelsInWindowsThenOnlyWhatIsNew) {
  for (int month = 1; month <= 12; ++month) {
    stand_.sends.push_back({"RT", fmt::format("R{:02}", month), "96SRT1", fmt::format("2025{:02}15", month),
                            "+000000000122,00", "", json::array({rateRow("22,00", "100,00", "22,00")})});
  }
  // The machine's reading before the range, then two in it.
  stand_.sends.push_back({"DA", "D0", "DA1", "20241230", "", "+000000001000,00", json::array()});
  stand_.sends.push_back({"DA", "D1", "DA1", "20250130", "", "+000000001250,50", json::array()});
  stand_.sends.push_back({"DA", "D2", "DA1", "20250227", "", "+000000001300,00", json::array()});
  auto before = run({"", "01/12/2024", "31/12/2024", {"DA"}, false});
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(lines(*before), std::vector<std::string>{"DA 1 1 0.00 0"})
      << sink_->text();  // a first reading adds nothing known

  auto year = run({"", "01/01/2025", "31/12/2025", {}, false});
  ASSERT_TRUE(year) << year.error().message();
  EXPECT_EQ(lines(*year), (std::vector<std::string>{"RT 12 12 1464.00 0", "DA 2 2 300.00 0"}));
  EXPECT_EQ(asked("/sintesi/dal/"), 4);  // the summary in four windows
  EXPECT_EQ(asked("tipoCorrispettivo/RT"), 4);
  EXPECT_EQ(asked("/dettaglio/RT"), 12);

  std::vector<std::string> rows;
  ASSERT_TRUE(store().receipts({"", "RT", "2025-03-01", "2025-03-31"},
                               [&](const registro::ReceiptsSendRecord& r) -> Status {
                                 for (const auto& x : r.rows)
                                   rows.push_back(fmt::format("{} {} {} {}", r.portalId, x.rate->str(), x.taxable.str(),
                                                              x.tax.str()));
                                 return {};
                               }));
  EXPECT_EQ(rows, std::vector<std::string>{"R03 22.00 100.00 22.00"});

  stand_.asked.clear();
  auto again = run({"", "01/01/2025", "31/12/2025", {}, true});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(lines(*again), (std::vector<std::string>{"RT 12 0 1464.00 0", "DA 2 0 300.00 0"}));
  EXPECT_EQ(asked("/dettaglio/"), 0);
}

TEST_F(ReceiptsRun, ASendThatCannotBeReadFailsAloneAndAShortListIsSearchedInHalves) {
  stand_.sends = {
      {"RT", "1", "96SRT1", "20250301", "+000000000010,00", "", json::array({rateRow("22,00", "8,20", "1,80")})},
      {"RT", "2", "96SRT1", "20250302", "N/D", "", json::array({rateRow("22,00", "8,20", "1,80")})},
      {"RT", "3", "96SRT1", "20250303", "+000000000020,00", "", json::array({rateRow("22,00", "16,39", "3,61")})},
      {"RT", "4", "96SRT1", "20250304", "+000000000030,00", "", json::array({rateRow("22,00", "24,59", "5,41")})},
  };
  stand_.badDetail = {"3"};
  stand_.listCap = 2;
  auto r = run({"", "01/03/2025", "04/03/2025", {"rt"}, false});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(lines(*r), std::vector<std::string>{"RT 4 2 40.00 2"});
  const std::string log = sink_->text();
  EXPECT_NE(log.find("corrispettivo RT 2 non registrato: importo: importo non valido \"N/D\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("ha elencato 2 corrispettivi su 4: la ripeto in due metà"), std::string::npos) << log;

  stand_.listCap = 1;
  stand_.sends.resize(2);
  stand_.sends[1].day = "20250301";
  auto capped = run({"", "01/03/2025", "04/03/2025", {"RT"}, false});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(), "il portale ha trovato 2 corrispettivi ma ne ha elencati solo 1");
}

TEST_F(ReceiptsRun, AListThePortalCannotGiveIsAskedOnceMoreThenFailsWithItsText) {
  stand_.sends = {
      {"RT", "1", "96SRT1", "20250301", "+000000000010,00", "", json::array({rateRow("22,00", "8,20", "1,80")})}};
  const Reply warning{200, R"({"corrispettivi": [], "totaleCorrispettivi": 0, "messages": [{"severity": "WARNING",
      "message": "Dati momentaneamente non disponibili."}]})"};
  struct Case {
    const char* what;
    std::vector<Reply> faults;
    std::string error;  // "" when the second answer is good
  } cases[] = {
      {"a 5xx once", {{503, "servizio non disponibile"}}, ""},
      {"a warning once", {warning}, ""},
      {"a warning twice",
       {warning, warning},
       "elenco dei corrispettivi RT dal 01/03/2025 al 31/03/2025 non disponibile: Dati momentaneamente non "
       "disponibili."},
      {"a page instead of JSON twice",
       {{200, "<html>accesso</html>"}, {200, "<html>accesso</html>"}},
       "elenco dei corrispettivi RT dal 01/03/2025 al 31/03/2025: il portale ha risposto con una pagina invece dei "
       "dati: \"accesso\""},
      {"a 5xx twice",
       {{502, "gateway"}, {500, "errore"}},
       "elenco dei corrispettivi RT dal 01/03/2025 al 31/03/2025: il portale ha risposto 500 \"errore\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stand_.listFaults = c.faults;
    auto r = run({"", "01/03/2025", "31/03/2025", {"RT"}, false});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(lines(*r), std::vector<std::string>{"RT 1 1 10.00 0"});
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
    }
  }
}

TEST_F(ReceiptsRun, AShopWithoutSendsIsNoError) {
  auto r = run({"", "01/03/2025", "31/03/2025", {}, false});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
  auto bad = run({"", "01/03/2025", "31/03/2025", {"XX"}, false});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "canale \"XX\" sconosciuto: i canali sono RT, MC, DA, CA, DC");
}

}  // namespace
}  // namespace vesmo::receipts
