// The practice portal's invoice consultation pages in a real browser: the
// search by date kind, the pager that keeps the old rows while the next page
// loads, the detail page whose buttons download the invoice and its
// metadata, and the refusal of every data address without a session.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "browser/actions.h"
#include "e2e_support.h"
#include "files/browser_download.h"
#include "files/downloads.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace act = browser::act;
using browser::Json;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

constexpr Duration kLimit = 30s;

// The rows as a reader of the table sees them: the numbers (third cell) of
// the rows that carry a detail link with `fragment`.
std::string rowsScript(const std::string& fragment) {
  return fmt::format(R"((() => [...document.querySelectorAll("#table-elenco tbody tr")]
      .filter((tr) => tr.querySelector('a[href*="{}"]'))
      .map((tr) => {{ const c = tr.querySelectorAll("th, td"); return c.length > 2 ? c[2].textContent.trim() : ""; }}))())",
                     fragment);
}

// Clicks the first submit button whose text is "Cerca", as the download flow does.
constexpr const char* kClickCerca = R"((() => {
  const b = [...document.querySelectorAll('button[type="submit"]')].find((b) => b.textContent.trim() === "Cerca");
  if (b) b.click();
})())";

// A mouse click dispatched on the first element of `sel`, as the flow does it.
std::string dispatchClick(const std::string& sel) {
  return fmt::format(R"((() => {{
  const b = document.querySelector('{}');
  if (!b) throw new Error("non trovato");
  if (b.disabled) throw new Error("disabilitato");
  b.dispatchEvent(new MouseEvent("click", {{ bubbles: true, cancelable: true, view: window }}));
}})())",
                     sel);
}

constexpr const char* kInvoiceButton = R"(button[data-ng-click*="vm.downloadFileFattura"])";
constexpr const char* kMetadataButton = R"(button[data-ng-click*="vm.downloadMetaDati"])";
constexpr const char* kCleanButton = R"~(button[data-ng-click="vm.clean()"])~";
constexpr const char* kNextLink = R"~(li a[data-ng-click="vm.setPage(vm.pager.currentPage + 1)"])~";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Invoice invoice(const std::string& n, const std::string& emissione, const std::string& ricezione) {
  Invoice i;
  i.id = n;
  i.numero = "N" + n;
  i.dataEmissione = emissione;
  i.dataRicezione = ricezione;
  i.fileName = "IT01234567890_" + n + ".xml.p7m";
  return i;
}

class InvoicePages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portal_.start());
    std::tie(ctx_, cancel_) = withTimeout(Context::background(), 90s);
    tab_ = std::make_shared<browser::Tab>(e2e::launchOptions());
  }
  void TearDown() override {
    cancel_();
    tab_->closeBrowser();
    if (!root_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }

  void setInvoices(const std::function<void(fakeportal::InvoiceKnobs&)>& f) {
    auto s = portal_.scenario();
    f(s.invoices);
    portal_.setScenario(s);
  }

  Status signIn() {
    auto s = portal_.scenario();
    return browser::run(ctx_, *tab_,
                        {act::Navigate(portal_.origin() + "/sam/UI/Login?realm=/agenziaentrate"),
                         act::Click(R"(a[href="#tab-4"])", browser::By::Query),
                         act::SetTextInput("username-fo-ent", s.username),
                         act::SetTextInput("password-fo-ent-1", s.password), act::SetTextInput("pin-fo-ent", s.pin),
                         act::Click(R"(button[type="submit"])", browser::By::Query),
                         act::WaitVisible(R"(a[href="/PortaleWeb/cambiautenza"])", browser::By::Query)});
  }

  // The search form filled as the download flow fills it; `kind` is the
  // date-kind radio to click, or "" for none.
  Status search(const std::string& route, const std::string& kind, const std::string& dal, const std::string& al) {
    using browser::By;
    Json ignored;
    auto s = browser::run(ctx_, *tab_,
                          {act::Navigate(portal_.origin() + "/cons/cons-web/#/home"),
                           act::Navigate(portal_.origin() + "/cons/cons-web/#/" + route),
                           act::WaitVisible(kCleanButton, By::Query), act::Click(kCleanButton, By::Query)});
    if (!s) return s;
    if (!kind.empty()) {
      if (auto c = browser::click(ctx_, *tab_, kind, By::Query); !c) return c;
    }
    return browser::run(ctx_, *tab_,
                        {act::SetTextInput("dal", dal), act::SetTextInput("al", al),
                         act::Evaluate(kClickCerca, &ignored), act::WaitVisible("#table-elenco tbody tr", By::Query)});
  }

  std::vector<std::string> rows(const std::string& fragment = "#/fatture/dettaglio/") {
    auto r = browser::evaluateAs<std::vector<std::string>>(ctx_, *tab_, rowsScript(fragment));
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<std::string>{};
  }
  Json eval(const std::string& script) {
    auto r = browser::evaluate(ctx_, *tab_, script);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json();
  }

  fakeportal::Server portal_;
  ContextPtr ctx_;
  CancelFunc cancel_;
  std::shared_ptr<browser::Tab> tab_;
  fs::path root_;
};

TEST_F(InvoicePages, SearchFindsTheInvoicesOfTheRangeByTheDateKindAsked) {
  // Searched range: 01/02/2024 - 05/02/2024, both ends included.
  setInvoices([](auto& k) {
    k.sets[InvoiceSet::Ricevute] = {
        invoice("1", "01/02/2024", "03/02/2024"),  // both dates inside
        invoice("2", "28/01/2024", "02/02/2024"),  // received inside only
        invoice("3", "05/02/2024", "06/02/2024"),  // issued inside only
        invoice("4", "31/01/2024", "31/01/2024"),  // neither
    };
    k.sets[InvoiceSet::Emesse] = {invoice("5", "05/02/2024", "06/02/2024"), invoice("6", "06/02/2024", "06/02/2024")};
    k.sets[InvoiceSet::TransfrontaliereRicevute] = {invoice("7", "02/02/2024", "09/02/2024")};
  });
  ASSERT_TRUE(signIn());
  struct Case {
    const char* route;
    const char* kind;  // radio clicked, "" none
    std::vector<std::string> numbers;
    char kindRecorded;
    std::string fragment = "#/fatture/dettaglio/";
  };
  const Case cases[] = {
      {"fatture/ricevute", "", {"N1", "N3"}, 'E'},  // the form's default: date of issue
      {"fatture/ricevute", "#data_em", {"N1", "N3"}, 'E'},
      {"fatture/ricevute", "#data_ric", {"N1", "N2"}, 'R'},
      {"fatture/emesse", "", {"N5"}, 'E'},
      {"transfrontaliere/ricevute", "", {"N7"}, 'E', "#/transfrontaliere/dettaglio/"},
      {"fatture/mc", "", {}, 'E'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.route, c.kind));
    ASSERT_TRUE(search(c.route, c.kind, "01/02/2024", "05/02/2024"));
    EXPECT_EQ(rows(c.fragment), c.numbers);
    EXPECT_EQ(portal_.searches().back().dateKind, c.kindRecorded);
    // The radios are offered on the domestic received search only.
    EXPECT_EQ(eval(R"(document.querySelector("#data_ric").checkVisibility())").get<bool>(),
              std::string(c.route) == "fatture/ricevute");
  }
  // Nothing found: one row without a detail link.
  EXPECT_EQ(eval(R"(document.querySelector("#table-elenco tbody").innerText.trim())"), "Nessun risultato trovato");

  // The reset brings back the default date kind; the first submit button
  // is not "Cerca" and searches nothing.
  ASSERT_TRUE(search("fatture/ricevute", "#data_ric", "01/02/2024", "05/02/2024"));
  ASSERT_TRUE(browser::click(ctx_, *tab_, kCleanButton, browser::By::Query));
  EXPECT_EQ(eval(R"([document.querySelector("#data_em").checked, document.querySelector("#dal").value])"),
            Json::parse(R"([true, ""])"));
  size_t before = portal_.searches().size();
  eval(R"(document.querySelector('#dal').value = "01/02/2024", document.querySelector('#al').value = "05/02/2024",
          document.querySelector('button[type="submit"]').click())");
  EXPECT_EQ(eval(R"(document.querySelector("#risultati").hidden)"), true);
  EXPECT_EQ(portal_.searches().size(), before);
}

TEST_F(InvoicePages, PagerKeepsTheOldRowsUntilTheNextPageArrives) {
  constexpr auto kLatency = 800ms;
  setInvoices([&](auto& k) {
    k.sets[InvoiceSet::Ricevute] = fakeportal::makeInvoices(25, "01/03/2024", "31/03/2024");
    k.pageLatency = kLatency;
  });
  ASSERT_TRUE(signIn());
  ASSERT_TRUE(search("fatture/ricevute", "#data_ric", "01/03/2024", "31/03/2024"));
  EXPECT_EQ(eval(R"(document.querySelectorAll("ul.pagination li[data-ng-repeat]").length)"), 3);

  // Every change of the table is recorded with the first row then shown,
  // and the time since the click.
  std::vector<std::string> all = rows();
  for (int page = 2; page <= 3; ++page) {
    SCOPED_TRACE(page);
    auto r = browser::evaluate(ctx_, *tab_,
                               fmt::format(R"(new Promise((resolve) => {{
      const tbody = document.querySelector("#table-elenco tbody");
      const seen = [];
      const t0 = performance.now();
      new MutationObserver((m, obs) => {{
        seen.push(tbody.querySelector("tr th") ? tbody.querySelector("tr th").textContent : "");
        obs.disconnect();
        setTimeout(() => resolve({{ seen, ms: performance.now() - t0, now: tbody.rows.length }}), 0);
      }}).observe(tbody, {{ childList: true }});
      {}
    }}))",
                                           dispatchClick(kNextLink)));
    ASSERT_TRUE(r) << r.error().message();
    // One change only, straight from the old page to the new one, not
    // before the page's latency.
    EXPECT_EQ((*r)["seen"].size(), 1u);
    EXPECT_EQ((*r)["seen"][0], fmt::format("FT-{:05}", (page - 1) * 10 + 1));
    EXPECT_GE((*r)["ms"].get<double>(), static_cast<double>(kLatency.count()) - 5);
    EXPECT_EQ(eval(R"(document.querySelector("ul.pagination li.active").textContent)"), std::to_string(page));
    auto more = rows();
    all.insert(all.end(), more.begin(), more.end());
  }
  // The last page keeps its next link, disabled, and a click on it brings
  // nothing; every invoice was shown once. No total is shown.
  EXPECT_EQ(eval(fmt::format("document.querySelector('{}').closest('li').className", kNextLink)), "disabled");
  const size_t searches = portal_.searches().size();
  eval(dispatchClick(kNextLink));
  EXPECT_EQ(eval(R"(document.querySelector("ul.pagination li.active").textContent)"), "3");
  EXPECT_EQ(portal_.searches().size(), searches);
  EXPECT_EQ(all.size(), 25u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 25u);
  EXPECT_EQ(eval(R"(document.querySelector("#totale").textContent)"), "");

  // A page without its next link, the pager still counting every page.
  setInvoices([](auto& k) { k.missingNextOnPage = 1; });
  ASSERT_TRUE(search("fatture/ricevute", "", "01/03/2024", "31/03/2024"));
  EXPECT_EQ(eval(fmt::format("document.querySelectorAll('{}').length", kNextLink)), 0);
  EXPECT_EQ(eval(R"(document.querySelectorAll("ul.pagination li[data-ng-repeat]").length)"), 3);
}

TEST_F(InvoicePages, DetailButtonsDownloadTheInvoiceAndItsMetadata) {
  std::string tmpl = (fs::temp_directory_path() / "vesmo-pages-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  auto list = fakeportal::makeInvoices(3, "01/01/2024", "31/01/2024");
  list[1].invoiceFailures = 1;
  list[2].invoiceDisabled = true;
  setInvoices([&](auto& k) {
    k.sets[InvoiceSet::Ricevute] = list;
    k.fileSize = 100000;
  });
  ASSERT_TRUE(signIn());
  ASSERT_TRUE(allowDownloads(ctx_, *tab_, root_.string()));
  ASSERT_TRUE(search("fatture/ricevute", "", "01/01/2024", "31/01/2024"));
  Json ignored;
  auto openDetail = [&](const Invoice& inv) {
    return browser::run(ctx_, *tab_,
                        {act::Navigate(portal_.origin() + "/cons/cons-web/#/fatture/dettaglio/" + inv.id),
                         act::WaitVisible(kInvoiceButton, browser::By::Query)});
  };
  auto download = [&](const char* button) {
    return waitForNextDownload(ctx_, *tab_, kLimit, root_.string(), act::Evaluate(dispatchClick(button), &ignored));
  };

  // Two invoices: each file and each metadata file lands on disk whole.
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(openDetail(list[i]));
    if (list[i].invoiceFailures > 0) {
      // Cut after it started: the browser gives the download up.
      EXPECT_FALSE(download(kInvoiceButton));
    }
    auto s = download(kInvoiceButton);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_TRUE(readFile(root_ / list[i].fileName) == fakeportal::invoiceBytes(list[i], 100000));
    s = download(kMetadataButton);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(portal_.invoiceCounts(list[i].id).invoiceFiles, 1);
    EXPECT_EQ(portal_.invoiceCounts(list[i].id).invoiceStarts, 1 + list[i].invoiceFailures);
    EXPECT_EQ(portal_.invoiceCounts(list[i].id).metadataFiles, 1);
  }
  // Two metadata files under names of their own.
  std::vector<std::string> meta;
  for (const auto& e : fs::directory_iterator(root_))
    if (e.path().filename().string().starts_with("informazioni_associate")) meta.push_back(readFile(e.path()));
  std::sort(meta.begin(), meta.end());
  std::vector<std::string> want{fakeportal::metadataXml(list[0]), fakeportal::metadataXml(list[1])};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(meta, want);

  // All under one name when asked.
  setInvoices([](auto& k) { k.sameMetadataName = true; });
  auto s = download(kMetadataButton);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(readFile(root_ / fakeportal::kMetadataFileName) == fakeportal::metadataXml(list[1]));

  // A disabled button.
  ASSERT_TRUE(openDetail(list[2]));
  EXPECT_EQ(eval(fmt::format("document.querySelector('{}').disabled", kInvoiceButton)), true);
  EXPECT_EQ(eval(fmt::format("document.querySelector('{}').disabled", kMetadataButton)), false);
}

TEST_F(InvoicePages, NothingWithoutASession) {
  setInvoices([](auto& k) { k.sets[InvoiceSet::Ricevute] = fakeportal::makeInvoices(1, "01/01/2024", "01/01/2024"); });
  ASSERT_TRUE(browser::navigate(ctx_, *tab_, portal_.origin() + "/cons/cons-web/#/fatture/ricevute"));
  auto here = browser::location(ctx_, *tab_);
  ASSERT_TRUE(here);
  EXPECT_TRUE(here->find("/sam/UI/Login") != std::string::npos) << *here;
  for (const char* path : {"/cons/cons-web/dati/elenco?insieme=fatture/ricevute&dal=01/01/2024&al=01/01/2024"
                           "&tipoData=E&pagina=1&origine=cerca",
                           "/cons/cons-web/dati/fattura/1", "/cons/cons-web/dati/fattura/1/file",
                           "/cons/cons-web/dati/fattura/1/metadati"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(eval(fmt::format(R"(fetch("{}").then((r) => r.status))", path)), 401);
  }
  EXPECT_EQ(portal_.invoiceCounts("1").invoiceStarts, 0);
  EXPECT_TRUE(portal_.searches().empty());
}

}  // namespace
}  // namespace vesmo
