// The daily takings of a shop end to end: a real Chromium signed in to the
// practice portal, its services for daily takings, the register on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bulk/massivi.h"
#include "cmd/commands.h"
#include "common/shell.h"
#include "fatture_support.h"
#include "portal/clients_run.h"
#include "receipts/corrispettivi.h"
#include "receipts/export.h"
#include "receipts/originals.h"
#include "register/store.h"

namespace vesmo::e2e {
namespace {

constexpr const char* kShop = "01234567890";

// A quarter of a register's days, two rates each, and a cancelled fuel
// send that never counts.
fakeportal::ReceiptsShop quarterShop() {
  fakeportal::ReceiptsShop shop;
  for (int day = 1; day <= 90; day += 3) {
    const int month = 1 + (day - 1) / 30, dd = 1 + (day - 1) % 28;
    fakeportal::ReceiptsSend s;
    s.channel = "RT";
    s.id = fmt::format("RT{:03}", day);
    s.device = "96SRT001234";
    s.day = fmt::format("{:02}/{:02}/2025", dd, month);
    s.rows = {{"22,00", "", false, fmt::format("{},{:02}", 100 + day, day % 100), "22,22", "1,10", "0,00"},
              {"", "N4", false, "10,01", "0,00", "0,00", "0,50"}};
    shop.sends.push_back(s);
  }
  fakeportal::ReceiptsSend fuel;
  fuel.channel = "CA";
  fuel.id = "CA001";
  fuel.device = "POMPA1";
  fuel.day = "15/02/2025";
  fuel.cancelled = true;
  fuel.rows = {{"22,00", "", false, "40,98", "9,02"}};
  shop.sends.push_back(fuel);
  return shop;
}

// Every day of a quarter on one cash register: three rates, a return on
// every fifth day and a void on every seventh.
fakeportal::ReceiptsShop registerQuarter() {
  fakeportal::ReceiptsShop shop;
  const int days[] = {31, 28, 31};
  int n = 0;
  for (int month = 1; month <= 3; month++) {
    for (int day = 1; day <= days[month - 1]; day++, n++) {
      fakeportal::ReceiptsSend s;
      s.channel = "RT";
      s.id = fmt::format("RTQ{:03}", n);
      s.device = "96SRT004321";
      s.day = fmt::format("{:02}/{:02}/2025", day, month);
      s.rows = {{"22,00", "", false, fmt::format("{},{:02}", 200 + n, n % 100),
                 fmt::format("{},{:02}", 44 + n % 7, n % 100), n % 5 == 0 ? "3,30" : "0,00", "0,00"},
                {"10,00", "", false, fmt::format("{},00", 50 + n % 11),
                 fmt::format("{},{}0", 5 + n % 11 / 10, n % 11 % 10), "0,00", n % 7 == 0 ? "1,25" : "0,00"},
                {"", "N2", false, fmt::format("3,{:02}", n % 100), "0,00"}};
      shop.sends.push_back(s);
    }
  }
  return shop;
}

// "1234,56" in cents.
int64_t cents(const std::string& text) {
  const auto comma = text.find(',');
  return std::stoll(text.substr(0, comma)) * 100 + std::stoll(text.substr(comma + 1));
}

std::string money(int64_t c) {
  return fmt::format("{}{}.{:02}", c < 0 ? "-" : "", std::abs(c) / 100, std::abs(c) % 100);
}

// What the checker prints for an export of `shop`'s sends read on days
// [from, to] (YYYYMMDD), from the portal's own data: the lines of the file,
// the takings and, per rate or nature, the taxable amount less returns and
// voids and the tax. `lines`: of the file (sends, rows, or totals).
std::string expectedSummary(const fakeportal::ReceiptsShop& shop, const std::string& from, const std::string& to,
                            char lines) {
  std::map<std::string, std::pair<int64_t, int64_t>> totals;
  int64_t takings = 0;
  int sends = 0, rows = 0;
  for (const auto& s : shop.sends) {
    const std::string day = s.day.substr(6, 4) + s.day.substr(3, 2) + s.day.substr(0, 2);
    if (day < from || day > to) continue;
    sends++;
    rows += static_cast<int>(s.rows.size());
    if (s.cancelled) continue;
    for (const auto& r : s.rows) {
      const std::string key = r.rate.empty() ? r.nature : money(cents(r.rate));
      const int64_t net = cents(r.taxable) - cents(r.returns) - cents(r.voided);
      totals[key].first += net;
      totals[key].second += cents(r.tax);
      takings += net + cents(r.tax);
    }
  }
  const int count = lines == 's' ? sends : lines == 'r' ? rows : static_cast<int>(totals.size());
  std::string out = fmt::format("righe={} incasso={}", count, money(lines == 't' ? 0 : takings));
  for (const auto& [k, t] : totals) out += fmt::format(" {}={}/{}", k, money(t.first), money(t.second));
  return out + "\n";
}

class Corrispettivi : public FattureTest {
 protected:
  void shop(const fakeportal::ReceiptsShop& s, const std::function<void(fakeportal::ReceiptsKnobs&)>& knobs = {}) {
    auto sc = portal_.scenario();
    sc.receipts.shops[kShop] = s;
    if (knobs) knobs(sc.receipts);
    portal_.setScenario(sc);
  }
  Status run(const std::string& from, const std::string& to, bool onlyNew = false) {
    v_.SearchParams.DallaData = from;
    v_.SearchParams.AllaData = to;
    return receipts::Corrispettivi(v_, {kShop, "", "", {}, onlyNew}, out_);
  }
};

TEST_F(Corrispettivi, AQuarterOfARegisterIsRecordedToTheCent) {
  shop(quarterShop());
  auto s = run("01/01/2025", "31/03/2025");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  // The takings: each day's rates with their tax, returns and voids off;
  // the cancelled fuel send is listed but adds nothing.
  int64_t cents = 0;
  for (int day = 1; day <= 90; day += 3) cents += (100 + day) * 100 + day % 100 + 2222 - 110 + 1001 - 50;
  EXPECT_EQ(printed(), fmt::format("RT\t30\t30\t{}.{:02}\nCA\t1\t1\t0.00\n", cents / 100, cents % 100));

  auto store = registro::Store::open(registro::registerPath(work_.string()));
  ASSERT_TRUE(store) << store.error().message();
  int sends = 0, cancelled = 0;
  int64_t taxableCents = 0;
  ASSERT_TRUE(store->receipts({}, [&](const registro::ReceiptsSendRecord& r) -> Status {
    sends++;
    cancelled += r.cancelled ? 1 : 0;
    for (const auto& row : r.rows) taxableCents += row.taxable.units();
    return {};
  }));
  EXPECT_EQ(sends, 31);
  EXPECT_EQ(cancelled, 1);
  int64_t want = 4098;
  for (int day = 1; day <= 90; day += 3) want += (100 + day) * 100 + day % 100 + 1001;
  EXPECT_EQ(taxableCents, want);

  // Again with --solo-nuove: the same lines, nothing new, no detail asked.
  clearPrinted();
  const int details = portal_.receiptsCounts().details;
  ASSERT_TRUE(run("01/01/2025", "31/03/2025", true));
  EXPECT_EQ(printed(), fmt::format("RT\t30\t0\t{}.{:02}\nCA\t1\t0\t0.00\n", cents / 100, cents % 100));
  EXPECT_EQ(portal_.receiptsCounts().details, details);
}

// A quarter of a cash register recorded, then exported in every form and
// read back by Python's readers: the sends added up and the totals as they
// stand agree, to the cent, with what the portal served.
TEST_F(Corrispettivi, AQuarterRecordedAndExportedToTheCent) {
  const fakeportal::ReceiptsShop quarter = registerQuarter();
  shop(quarter);
  auto s = run("01/01/2025", "31/03/2025");
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();

  auto lg = logger::Module(v_.Logme, "registro");
  const std::filesystem::path read = work_ / "letti";
  std::filesystem::create_directories(read);
  struct Export {
    const char* name;  // as the checker tells sends from totals
    const char* output;
    bool totals;
    const char* from;
    const char* to;
    char lines;
  } exports[] = {
      {"invii.csv", "csv", false, "", "", 'r'},
      {"invii.xlsx", "xlsx", false, "", "", 'r'},
      {"invii.json", "json", false, "", "", 's'},
      {"totali.csv", "csv", true, "", "", 't'},
      {"totali.xlsx", "xlsx", true, "", "", 't'},
      {"totali.json", "json", true, "", "", 't'},
      {"totali_feb.csv", "csv", true, "01/02/2025", "28/02/2025", 't'},
      {"invii_feb.json", "json", false, "01/02/2025", "28/02/2025", 's'},
  };
  std::string files, want;
  for (const auto& e : exports) {
    SCOPED_TRACE(e.name);
    clearPrinted();
    auto st = receipts::RegistroCorrispettivi({work_.string(), kShop, "", e.from, e.to, e.output, ""}, e.totals, out_,
                                              lg);
    ASSERT_TRUE(st) << st.error().message();
    std::string path = printed();
    ASSERT_TRUE(path.ends_with(std::string(".") + e.output + "\n")) << path;
    path.pop_back();
    std::filesystem::copy_file(path, read / e.name);
    files += " " + testing::shellQuote((read / e.name).string());
    const std::string from = *e.from ? std::string(e.from).substr(6) + std::string(e.from).substr(3, 2) +
                                           std::string(e.from).substr(0, 2)
                                     : "00000000";
    const std::string to = *e.to ? std::string(e.to).substr(6) + std::string(e.to).substr(3, 2) +
                                       std::string(e.to).substr(0, 2)
                                 : "99999999";
    want += expectedSummary(quarter, from, to, e.lines);
  }
  auto checked = testing::runCommand(testing::python() + " " + testing::shellQuote(RECEIPTS_EXPORT_CHECK) + files +
                                     " 2>&1");
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_EQ(checked.out, want);

  // Another client's takings, or a range without any: no file, nothing
  // printed; the table says so.
  clearPrinted();
  ASSERT_TRUE(receipts::RegistroCorrispettivi({work_.string(), "99999999999", "", "", "", "csv", ""}, true, out_, lg));
  EXPECT_EQ(printed(), "");
  ASSERT_TRUE(receipts::RegistroCorrispettivi({work_.string(), "", "", "01/01/2024", "31/12/2024", "", ""}, false, out_,
                                              lg));
  EXPECT_NE(printed().find("Nessun corrispettivo nel registro"), std::string::npos) << printed();
}

TEST_F(Corrispettivi, TheServicesFaultsAndTheirOutcomes) {
  struct Case {
    const char* what;
    std::function<void(fakeportal::ReceiptsKnobs&)> knobs;
    std::string error;  // "" when the run succeeds
  } cases[] = {
      {"a 5xx once, then the list", [](auto& k) { k.listStatus = 503, k.listStatusTimes = 1; }, ""},
      {"data out of reach, twice",
       [](auto& k) { k.listWarning = "Dati momentaneamente non disponibili.", k.listWarningTimes = -1; },
       "non disponibile: Dati momentaneamente non disponibili."},
      {"a 5xx, twice", [](auto& k) { k.listStatus = 502, k.listStatusTimes = -1; },
       "il portale ha risposto 502 \"servizio non disponibile\""},
      {"a sign-in page instead of the list", [](auto& k) { k.listHtml = true; },
       "il portale ha risposto con una pagina invece dei dati: \"Accesso\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakeportal::ReceiptsShop one;
    one.sends
        .push_back({"RT", "RT1", "96SRT001234", "03/03/2025", "20:00", "", {{"10,00", "", false, "100,00", "10,00"}}});
    shop(one, [&](fakeportal::ReceiptsKnobs& k) {
      // Each case's faults alone.
      fakeportal::ReceiptsKnobs fresh;
      fresh.shops = k.shops;
      k = fresh;
      c.knobs(k);
    });
    clearPrinted();
    const int lists = portal_.receiptsCounts().lists;
    auto s = run("01/03/2025", "31/03/2025");
    // The window's list asked once more, and no more.
    EXPECT_EQ(portal_.receiptsCounts().lists - lists, 2);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(printed(), "RT\t1\t1\t110.00\n");
    } else {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().message().find(c.error), std::string::npos) << s.error().message();
      EXPECT_EQ(printed(), "");
    }
  }
}

TEST_F(Corrispettivi, AShopWithoutSendsAndAShopOfAnotherWorkingUser) {
  shop({});
  ASSERT_TRUE(run("01/03/2025", "31/03/2025"));
  EXPECT_EQ(printed(), "");
  EXPECT_NE(log().find("nessun corrispettivo della partita IVA 01234567890"), std::string::npos) << log();

  fakeportal::ReceiptsShop other = quarterShop();
  other.cliente = "ALTRO";
  shop(other);
  auto s = run("01/03/2025", "31/03/2025");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("403"), std::string::npos) << s.error().message();
}

// A run over a clients file: one sign-in, then each client's working user
// and its shop. A shop of someone else fails its client alone; a shop
// without sends is "nessun corrispettivo"; the clients after them follow.
TEST_F(Corrispettivi, ClientsRunWithOneShopFailing) {
  auto one = [](const std::string& id, const std::string& cliente, const char* taxable) {
    fakeportal::ReceiptsShop s;
    s.cliente = cliente;
    s.sends.push_back(
        {"RT", id, "96SRT001234", "03/03/2025", "20:00", "", {{"10,00", "", false, taxable, "1,00"}}, "", false});
    return s;
  };
  auto sc = portal_.scenario();
  sc.receipts.shops[kShop] = one("A1", "meStesso", "10,00");
  sc.receipts.shops["22222222222"] = one("C1", "ALTRO", "20,00");
  sc.receipts.shops["11111111111"] = fakeportal::ReceiptsShop{"VRDLGU75B02F205X", {}};
  sc.receipts.shops["33333333333"] = one("D1", "RSSMRA80A01H501U", "30,00");
  portal_.setScenario(sc);

  auto client = [](int line, utenzaParams u, const char* piva) { return Cliente{line, "", u, clientKey(u), piva}; };
  const std::vector<Cliente> clients = {
      client(2, {"meStesso", "", "", ""}, ""),  // the signed-in user's own VAT number is no VAT number
      client(3, {"meStesso", "", "", ""}, kShop),
      client(4, {"delegaDiretta", "", "", "BNCLRA70C41F205Y"}, "22222222222"),
      client(5, {"delegaDiretta", "", "", "VRDLGU75B02F205X"}, "11111111111"),
      client(6, {"delegaDiretta", "", "", "RSSMRA80A01H501U"}, "33333333333"),
  };
  v_.SearchParams.DallaData = "01/03/2025";
  v_.SearchParams.AllaData = "31/03/2025";
  std::vector<std::pair<std::string, ClientOutcome>> ended;
  auto s = runClients(
      v_, clients, {std::chrono::minutes(5)},
      [](Vesmo& session, const Cliente& c) { return receipts::corrispettiviForClient(session, {}, c); },
      [&](const Cliente& c, const ClientOutcome& o) { ended.emplace_back(c.key, o); });
  ASSERT_TRUE(s) << s.error().message() << "\n" << log();
  ASSERT_EQ(ended.size(), clients.size()) << log();
  struct Want {
    ClientEsito esito;
    std::vector<std::string> lines;
    const char* error;
  } want[] = {
      {ClientEsito::Errore, {}, "indicare --piva"},
      {ClientEsito::Ok, {"RT\t1\t1\t11.00"}, ""},
      {ClientEsito::Errore, {}, "403"},
      {ClientEsito::NessunCorrispettivo, {}, ""},
      {ClientEsito::Ok, {"RT\t1\t1\t31.00"}, ""},
  };
  for (size_t i = 0; i < clients.size(); i++) {
    SCOPED_TRACE(ended[i].first);
    const ClientOutcome& o = ended[i].second;
    EXPECT_EQ(o.esito, want[i].esito) << o.error.message();
    EXPECT_EQ(o.lines, want[i].lines);
    if (*want[i].error) {
      EXPECT_NE(o.error.message().find(want[i].error), std::string::npos) << o.error.message();
    }
  }
  EXPECT_EQ(portal_.loginAttempts(), 1);
  EXPECT_NE(log().find("nessun corrispettivo"), std::string::npos);
  EXPECT_EQ(printed(), "");  // the jobs print nothing of their own

  // In the register: the two shops that answered, nothing of the others.
  auto store = registro::Store::open(registro::registerPath(work_.string()));
  ASSERT_TRUE(store) << store.error().message();
  std::vector<std::string> ids;
  ASSERT_TRUE(store->receipts({}, [&](const registro::ReceiptsSendRecord& r) -> Status {
    ids.push_back(r.clientCode + " " + r.portalId);
    return {};
  }));
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(kShop) + " A1", "33333333333 D1"}));
}

// The original files: a quarter's details recorded, then the bulk request
// of the quarter's XML files sent, processed, downloaded, read and
// recorded. Each send is now the XML's; the one whose file states other
// figures than its detail is named in a warning with both.
TEST_F(Corrispettivi, TheOriginalFilesRequestedDownloadedAndRead) {
  fakeportal::ReceiptsShop quarter = registerQuarter();
  quarter.sends.resize(20);
  shop(quarter, [](auto& k) { k.xmlDiffers = "RTQ007"; });
  ASSERT_TRUE(run("01/01/2025", "31/03/2025")) << log();

  v_.SearchParams.DallaData = "01/01/2025";
  v_.SearchParams.AllaData = "31/03/2025";
  auto id = receipts::RichiestaCorrispettivi(v_, {kShop}, "RT");
  ASSERT_TRUE(id) << id.error().message() << "\n" << log();
  const auto asked = portal_.receiptsBulkRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id, *id);
  EXPECT_EQ(asked[0].from, "2025-01-01");
  EXPECT_EQ(asked[0].to, "2025-03-31");
  EXPECT_EQ(asked[0].channel, "RT");
  EXPECT_EQ(asked[0].vatNumbers, std::vector<std::string>{kShop});

  // Processed: `vesmo massivi risposta --download` fetches its file through
  // the list of responses, reads it and records every send from it.
  auto sc = portal_.scenario();
  ASSERT_FALSE(sc.massivi.rows.empty());
  EXPECT_EQ(sc.massivi.rows[0].tipo, receipts::kBulkRowKind);
  sc.massivi.rows[0].stato = "Elaborata";
  portal_.setScenario(sc);
  clearPrinted();
  Vesmo command;
  command.Logme = v_.Logme;
  const int status = cmd::execute(command,
                                  {"vesmo", "massivi", "risposta", "--download", "--idrichiesta", *id, "--tipoutenza",
                                   "meStesso", "--workdir", work_.string(), "-u", sc.username, "-p", sc.password,
                                   "--pin", sc.pin},
                                  {out_, stderr});
  ASSERT_EQ(status, 0) << log();
  std::string zip = printed();
  ASSERT_TRUE(zip.ends_with(".zip\n")) << zip;
  zip.pop_back();
  EXPECT_TRUE(std::filesystem::is_regular_file(zip)) << zip;

  auto store = registro::Store::open(registro::registerPath(work_.string()));
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_NE(log().find(fmt::format("20 file dei corrispettivi registrati da {}", zip)), std::string::npos) << log();
  // The one send whose file disagrees with its detail, named with both.
  const auto& differing = quarter.sends[7].rows[0];
  const std::string taxable = fmt::format("{}.{:02}", cents(differing.taxable) / 100, cents(differing.taxable) % 100);
  const std::string more = fmt::format("{}.{:02}", (cents(differing.taxable) + 100) / 100,
                                       (cents(differing.taxable) + 100) % 100);
  EXPECT_NE(log().find(fmt::format("corrispettivo RT RTQ007 aliquota 22.00: il dettaglio dice imponibile {}", taxable)),
            std::string::npos)
      << log();
  EXPECT_NE(log().find(fmt::format("il file XML imponibile {}", more)), std::string::npos) << log();
  EXPECT_EQ(log().find("corrispettivo RT RTQ006"), std::string::npos) << log();

  // Every send now from its file, with the figures of its file.
  int fromXml = 0;
  int64_t taxableCents = 0, want = 100;
  for (const auto& send : quarter.sends) {
    for (const auto& row : send.rows) want += cents(row.taxable);
  }
  ASSERT_TRUE(store->receipts({}, [&](const registro::ReceiptsSendRecord& rec) -> Status {
    fromXml += rec.source == "xml" ? 1 : 0;
    EXPECT_TRUE(rec.amount.has_value()) << rec.portalId;  // the listed amount kept
    for (const auto& row : rec.rows) taxableCents += row.taxable.units() * (row.taxable.scale() == 2 ? 1 : 100);
    return {};
  }));
  EXPECT_EQ(fromXml, 20);
  EXPECT_EQ(taxableCents, want);
}

}  // namespace
}  // namespace vesmo::e2e
