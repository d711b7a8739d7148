#include "receipts/replies.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vesmo::receipts {
namespace {

const Channel& channel(std::string_view code) { return *findChannel(code); }

std::string amount(const std::optional<Decimal>& d) { return d ? d->str() : "-"; }

std::string line(const Send& s) {
  return fmt::format("{} {} {} {} importo={} ammontare={} imposta={} incassato={} annullato={}{}", s.id, s.readAt,
                     s.device, s.deviceType, amount(s.amount), amount(s.taxable), amount(s.tax), amount(s.collected),
                     s.cancelled ? "sì" : "no", s.fault.empty() ? "" : " guasto=" + s.fault);
}

TEST(ReceiptsChannels, EachChannelHasItsAddresses) {
  struct Case {
    std::string_view code, list, detail;
  } cases[] = {
      {"RT",
       "/cons/cons-services/rs/corrispettivi/sintesi/elenco/dal/01012025/al/31032025/piva/01234567890/"
       "tipoCorrispettivo/RT",
       "/cons/cons-services/rs/corrispettivi/dettaglio/RT12345"},
      {"mc",
       "/cons/cons-services/rs/corrispettivi/sintesi/elenco/dal/01012025/al/31032025/piva/01234567890/"
       "tipoCorrispettivo/MC",
       "/cons/cons-services/rs/corrispettivi/dettaglio/MC12345"},
      {"DA",
       "/cons/cons-services/rs/corrispettivi/sintesi/elenco/dal/01012025/al/31032025/piva/01234567890/"
       "tipoCorrispettivo/DA",
       "/cons/cons-services/rs/corrispettivi/dettaglio/DA12345"},
      {"CA",
       "/cons/cons-services/rs/corrispettivi/sintesi/elenco/dal/01012025/al/31032025/piva/01234567890/"
       "tipoCorrispettivo/CA",
       "/cons/cons-services/rs/corrispettivi/dettagliocarburanti/CA12345"},
      {"DC", "/cons/cons-services/rs/corrispettivi/dc/ricerca/dal/01012025/al/31032025/piva/01234567890",
       "/cons/cons-services/rs/corrispettivi/dc/dettaglio/12345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Channel* ch = findChannel(c.code);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(listPath(*ch, "01012025", "31032025", "01234567890"), c.list);
    EXPECT_EQ(detailPath(*ch, "12345").value(), c.detail);
  }
  EXPECT_EQ(findChannel("XX"), nullptr);
  EXPECT_EQ(summaryPath("01012025", "31032025", "01234567890"),
            "/cons/cons-services/rs/corrispettivi/sintesi/dal/01012025/al/31032025/piva/01234567890");
  // An identifier cannot move the address up or out of its segment.
  EXPECT_FALSE(detailPath(channel("DC"), ".."));
  EXPECT_FALSE(detailPath(channel("RT"), ""));
  EXPECT_EQ(detailPath(channel("DC"), "a/../b?x").value(),
            "/cons/cons-services/rs/corrispettivi/dc/dettaglio/a%2F..%2Fb%3Fx");
}

TEST(ReceiptsReplies, SummaryCountsOnlyChannelsWithSends) {
  auto s = parseSummary(
      R"({"registratoriInvii": 92, "multicassaInvii": 0, "distributoriInvii": "3", "documentiCommerciali": null,
          "altro": 7})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(*s, (std::map<std::string, int64_t>{{"DA", 3}, {"RT", 92}}));
  for (std::string_view bad : {R"({"registratoriInvii": "molti"})", R"({"registratoriInvii": 1.5})", "[]", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseSummary(bad));
  }
}

TEST(ReceiptsReplies, ListsReadEverySendAndItsAmountsExactly) {
  auto rt = parseList(channel("RT"), R"({"corrispettivi": [
      {"idInvio": "1001", "timeRilevazione": "30/03/2025 20:00", "dataAccoglienzaFile": "30/03/2025",
       "matricolaDispositivo": "96SRT001234", "tipoDispositivo": "RT", "importo": "+000000001254,00",
       "ammontareTotale": "+000000001027,91", "impostaTotale": "+000000000226,14", "dettaglio": true},
      {"idInvio": 1002, "timeRilevazione": "2025-03-31T20:00:05.123+02:00", "matricolaDispositivo": "96SRT001234",
       "importo": "-000000000012,30"},
      {"idInvio": "1003", "timeRilevazione": "31/03/2025 21:00", "importo": "N/D"},
      {"idInvio": "1004", "timeRilevazione": "ieri", "importo": "1,00"},
      {"idInvio": "1005", "timeRilevazione": "31/03/2025 22:00", "importo": 10.5}
    ], "totaleCorrispettivi": 5})");
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_EQ(rt->total, 5);
  std::vector<std::string> lines;
  for (const Send& s : rt->sends) lines.push_back(line(s));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "1001 2025-03-30T20:00:00 96SRT001234 RT importo=1254.00 ammontare=1027.91 imposta=226.14 "
                       "incassato=- annullato=no",
                       "1002 2025-03-31T20:00:05 96SRT001234  importo=-12.30 ammontare=- imposta=- incassato=- "
                       "annullato=no",
                       "1003 2025-03-31T21:00:00   importo=- ammontare=- imposta=- incassato=- annullato=no "
                       "guasto=importo: importo non valido \"N/D\": non è un numero",
                       "1004    importo=1.00 ammontare=- imposta=- incassato=- annullato=no guasto=ora di "
                       "rilevazione non valida: \"ieri\"",
                       "1005 2025-03-31T22:00:00   importo=10.5 ammontare=- imposta=- incassato=- annullato=no",
                   }));

  auto ca = parseList(channel("CA"), R"({"corrispettivi": [
      {"idInvio": "7", "timeRilevazione": "30/03/2025 20:00", "importo": "+000000000050,00", "statoIdInvio": 1},
      {"idInvio": "8", "timeRilevazione": "30/03/2025 21:00", "importo": "+000000000060,00", "statoIdInvio": "0"}],
      "totaleCorrispettivi": 2})");
  ASSERT_TRUE(ca) << ca.error().message();
  EXPECT_TRUE(ca->sends[0].cancelled);
  EXPECT_FALSE(ca->sends[1].cancelled);

  auto da = parseList(channel("DA"), R"({"corrispettivi": [{"idInvio": "9", "timeRilevazione": "30/03/2025 06:00",
      "modalitaRilevazione": "P", "totaleIncassato": "+000000012300,00"}]})");
  ASSERT_TRUE(da) << da.error().message();
  EXPECT_EQ(amount(da->sends[0].collected), "12300.00");
  EXPECT_EQ(da->sends[0].readingMode, "P");
  EXPECT_FALSE(da->total);

  auto dc = parseList(channel("DC"), R"({"elenco": [{"idDocumento": "DC-1", "dataOra": "2025-03-30T10:00:00",
      "importo": "12.20"}], "totaleElementi": 1})");
  ASSERT_TRUE(dc) << dc.error().message();
  EXPECT_EQ(dc->sends[0].id, "DC-1");
  EXPECT_EQ(dc->total, 1);
}

TEST(ReceiptsReplies, AnEmptyListWithAWarningIsATroubleNotNothing) {
  auto l = parseList(channel("RT"), R"({"corrispettivi": [], "totaleCorrispettivi": 0, "messages": [
      {"severity": "INFO", "message": "Ricerca eseguita"},
      {"severity": "WARNING", "message": "Dati momentaneamente non disponibili."}]})");
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_TRUE(l->sends.empty());
  EXPECT_EQ(l->troubles, std::vector<std::string>{"Dati momentaneamente non disponibili."});
}

TEST(ReceiptsReplies, ListsOfTheWrongShapeFailWhole) {
  for (std::string_view bad : {R"({"corrispettivi": {}})", R"({"corrispettivi": [3]})",
                               R"({"corrispettivi": [], "totaleCorrispettivi": "tanti"})",
                               R"({"corrispettivi": [{"idInvio": {"a": 1}}]})", "<html>sessione scaduta</html>"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseList(channel("RT"), bad));
  }
}

TEST(ReceiptsReplies, DetailRowsPerRateOrNature) {
  auto rows = parseDetail(channel("RT"), R"({"datiContabiliRT_MC": [
      {"aliquota": "22,00", "imponibile": "1027,91", "imposta": "226,14", "resi": "12,30", "annullato": "0,00"},
      {"natura": "N4", "imponibile": 100, "imposta": 0},
      {"ventilazione": "SI", "imponibile": "40.00"}]})");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].rate->str(), "22.00");
  EXPECT_EQ((*rows)[0].taxable.str(), "1027.91");
  EXPECT_EQ((*rows)[0].returns.str(), "12.30");
  EXPECT_EQ((*rows)[1].nature, "N4");
  EXPECT_EQ((*rows)[1].taxable.str(), "100");
  EXPECT_TRUE((*rows)[2].ventilation);

  auto da = parseDetail(channel("DA"), R"({"datiContabiliDA": {"aliquota": "10,00", "imponibile": "90,00",
      "imposta": "9,00"}})");
  ASSERT_TRUE(da) << da.error().message();
  ASSERT_EQ(da->size(), 1u);
  EXPECT_EQ((*da)[0].tax.str(), "9.00");

  struct Case {
    std::string_view body, why;
  } bad[] = {
      {R"({"datiContabiliRT_MC": [{"aliquota": "22,00", "imponibile": "1.027,91"}]})", "riga 1: imponibile"},
      {R"({"datiContabiliRT_MC": [{"imponibile": "1,00"}]})", "né aliquota"},
      {R"({"datiContabiliRT_MC": [{"aliquota": "22,00"}]})", "manca l'imponibile"},
      {R"({"datiContabiliRT_MC": "tutto"})", "attesa una lista"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto r = parseDetail(channel("RT"), c.body);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.why), std::string::npos) << r.error().message();
  }
}

TEST(ReceiptsReplies, TimesInEitherForm) {
  struct Case {
    std::string_view text, iso;
  } cases[] = {
      {"30/03/2025 20:00", "2025-03-30T20:00:00"},
      {"30/03/2025 20:00:59", "2025-03-30T20:00:59"},
      {"2025-03-30T20:00:00", "2025-03-30T20:00:00"},
      {"2025-03-30 20:00:00.5Z", "2025-03-30T20:00:00"},
      {"30/03/2025", ""},
      {"30-03-2025 20:00", ""},
      {"30/03/2025 20:00:5", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isoTime(c.text).value_or(""), c.iso);
  }
}

}  // namespace
}  // namespace vesmo::receipts
