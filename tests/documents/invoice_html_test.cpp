// The page of a printed invoice, without a browser: escaping, Italian
// numbers and dates, and what the page holds and refuses.
#include "documents/invoice_html.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "documents/html_text.h"

namespace vesmo::documents {
namespace {

Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d) << text;
  return d ? *d : Decimal();
}

size_t count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST(EscapeHtml, TextIsSafeInElementsAndQuotedAttributes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Caffè & tè", "Caffè &amp; tè"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"&lt; already", "&amp;lt; already"},
      {"a\nb\tc", "a\nb\tc"},
      {std::string("nul\0here", 8), "nul\xEF\xBF\xBDhere"},
      {"esc\x1b[31m", "esc\xEF\xBF\xBD[31m"},
      {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
      {"\xC2\x85", "\xEF\xBF\xBD"},            // C1 control
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},        // non-character
      {"\xE2\x82\xAC 10", "\xE2\x82\xAC 10"},  // euro sign kept
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHtml(c.in), c.out) << c.in;
}

TEST(ItalianNumber, CommaForDecimalsPointsForThousands) {
  struct Case {
    const char* in;
    int minDecimals;
    const char* out;
  } cases[] = {
      {"1234.56", 2, "1.234,56"},
      {"0.5", 2, "0,50"},
      {"100", 2, "100,00"},
      {"999.999", 2, "999,999"},
      {"1000", 0, "1.000"},
      {"-1234567.8", 2, "-1.234.567,80"},
      {"12.00000000", 0, "12,00000000"},
      {"-0.00", 2, "0,00"},
      {"0", 0, "0"},
      {"123456789012.34", 2, "123.456.789.012,34"},
      {"-5", 0, "-5"},
      {"0.00000001", 2, "0,00000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(italianNumber(dec(c.in), c.minDecimals), c.out) << c.in;
}

TEST(ItalianDate, DayMonthYearOrAsWritten) {
  EXPECT_EQ(italianDate("2024-01-15"), "15/01/2024");
  EXPECT_EQ(italianDate("2024-1-15"), "2024-1-15");
  EXPECT_EQ(italianDate(""), "");
  EXPECT_EQ(italianDate("2024-01-1x"), "2024-01-1x");
}

// An invoice of two documents whose every text field holds markup.
Invoice hostileInvoice() {
  const std::string evil = "<img src=\"http://127.0.0.1:9/x\" onerror=\"alert(1)\">\"'&";
  Invoice inv;
  inv.seller.name = "Venditore " + evil;
  inv.seller.vatCountry = "IT";
  inv.seller.vatNumber = "01234567890" + evil;
  inv.seller.address = Address{"Via <b>", "1" + evil, "00100", "Roma" + evil, "RM", "IT"};
  inv.buyer.name = "</div></section><script>document.title='x'</script>";
  inv.buyer.taxCode = evil;
  inv.intermediary.name = "Intermediario " + evil;
  inv.transmitter = "IT" + evil;
  Body b;
  b.documentType = "TD01";
  b.currency = "EUR";
  b.date = "2024-03-15";
  b.number = "FT<1>";
  b.total = dec("1234.56");
  b.reasons = {"Causale " + evil};
  Line l;
  l.number = "1";
  l.description = "Descrizione " + evil;
  l.unit = evil;
  l.quantity = dec("2.50");
  l.unitPrice = dec("493.824");
  l.amount = dec("1234.56");
  l.rate = dec("22.00");
  b.lines.push_back(l);
  b.vat.push_back(VatRow{dec("22.00"), "", dec("1011.93"), dec("222.63"), std::nullopt});
  b.attachments.push_back(Attachment{"allegato" + evil + ".pdf", "", "PDF", evil, ""});
  Payment p{"TP02", {Installment{"MP05", evil, "2024-04-15", dec("1234.56"), evil, "IT60X0542811101000000123456", ""}}};
  b.payments.push_back(p);
  b.references.push_back(Reference{Reference::Kind::Order, evil, "2024-03-01", {evil}, evil, evil});
  inv.bodies = {b, b};
  inv.bodies[1].number = "FT<2>";
  return inv;
}

TEST(InvoiceHtml, EveryTextOfTheFileIsEscaped) {
  auto html = invoiceHtml(hostileInvoice());
  ASSERT_TRUE(html) << html.error().message();
  // Our own markup only: no element, attribute or script of the file's.
  for (const char* raw : {"<img", "onerror=\"", "<script", "</section><script", "Via <b>", "'x'"}) {
    EXPECT_EQ(html->find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(html->find("&lt;img src=&quot;http://127.0.0.1:9/x&quot; onerror=&quot;alert(1)&quot;&gt;&quot;&#39;&amp;"),
            std::string::npos);
  EXPECT_NE(html->find("&lt;/div&gt;&lt;/section&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(html->find("<title>TD01 FT&lt;1&gt; del 15/03/2024</title>"), std::string::npos);
}

TEST(InvoiceHtml, LoadsNothingAndRunsNothing) {
  auto html = invoiceHtml(hostileInvoice());
  ASSERT_TRUE(html);
  EXPECT_NE(html->find(fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">",
                                   escapeHtml(kInvoicePagePolicy))),
            std::string::npos);
  EXPECT_EQ(std::string(kInvoicePagePolicy), "default-src 'none'; style-src 'unsafe-inline'");
  // Nothing of ours refers to anything outside the page.
  for (const char* outside : {"src=\"", "href=\"", "url(", "@import", "<link", "<base", "<iframe"}) {
    EXPECT_EQ(html->find(outside), std::string::npos) << outside;
  }
}

TEST(InvoiceHtml, EachDocumentIsASectionOfItsOwn) {
  auto html = invoiceHtml(hostileInvoice());
  ASSERT_TRUE(html);
  EXPECT_EQ(count(*html, "<section class=\"doc\">"), 2u);
  EXPECT_NE(html->find(".doc + .doc { break-before: page; }"), std::string::npos);
  EXPECT_NE(html->find("Documento</td><td>2 di 2 del file"), std::string::npos);
}

TEST(InvoiceHtml, FiguresInTheItalianWay) {
  auto html = invoiceHtml(hostileInvoice());
  ASSERT_TRUE(html);
  for (const char* figure : {">1.234,56 EUR<", ">2,50<", ">493,824<", ">22,00%<", ">1.011,93<", ">222,63<",
                             ">15/04/2024<", ">MP05 Bonifico<", ">TD01 Fattura<", "TP02 Pagamento completo"}) {
    EXPECT_NE(html->find(figure), std::string::npos) << figure;
  }
}

TEST(InvoiceHtml, AnInvoiceWithFaultsInItsDetailIsNotPrinted) {
  Invoice inv = hostileInvoice();
  inv.detailErrors = {"f.xml: corpo 1, DettaglioLinee 1, Quantita: importo non valido \"2,5\"",
                      "f.xml: corpo 2, DatiBollo, BolloVirtuale: valore non valido \"NO\""};
  auto html = invoiceHtml(inv);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(), "fattura non stampabile: " + inv.detailErrors[0] + "; " + inv.detailErrors[1]);
}

}  // namespace
}  // namespace vesmo::documents
