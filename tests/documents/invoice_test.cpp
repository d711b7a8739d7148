#include "documents/invoice.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "documents/signed_file.h"
#include "test_support.h"

namespace vesmo::documents {
namespace {

using test::fixture;

std::string amount(const std::optional<Decimal>& d) { return d ? d->text() : ""; }

std::string party(const Party& p) { return fmt::format("{}/{}/{}/{}", p.vatCountry, p.vatNumber, p.taxCode, p.name); }

// Everything read, one line per document and per VAT row; amounts as
// written in the file.
std::string summary(const Invoice& inv) {
  std::string s = fmt::format("{} cedente={} cessionario={}\n", formatName(inv.format), party(inv.seller),
                              party(inv.buyer));
  for (const Body& b : inv.bodies) {
    s += fmt::format("{} {} {} {} totale={}\n", b.documentType, b.currency, b.date, b.number, amount(b.total));
    for (const VatRow& r : b.vat) {
      s += fmt::format("  aliquota={} natura={} imponibile={} imposta={} importo={}\n", amount(r.rate), r.nature,
                       amount(r.taxable), amount(r.tax), amount(r.amount));
    }
  }
  return s;
}

struct Sample {
  const char* file;
  const char* summary;
};

// What sample_invoices.py wrote into each sample.
const Sample kSamples[] = {
    {"fpr12_td01.xml",
     "FPR12 cedente=IT/01234567890/01234567890/Alfa Servizi S.r.l. cessionario=//RSSMRA80A01H501U/Mario Rossi\n"
     "TD01 EUR 2024-03-15 FT 1/2024 totale=1234.56\n"
     "  aliquota=22.00 natura= imponibile=1000.00 imposta=220.00 importo=\n"
     "  aliquota=0.00 natura=N4 imponibile=14.56 imposta=0.00 importo=\n"},
    {"fpa12_bom_ns2.xml",  // UTF-8 with BOM, ns2: prefix, an escaped ampersand
     "FPA12 cedente=IT/09876543210//Beta & Figli S.p.A. cessionario=//80012345678/Comune di Localit\xC3\xA0\n"
     "TD04 EUR 2024-02-29 NC-7 totale=61.00\n"
     "  aliquota=22.00 natura= imponibile=50.00 imposta=11.00 importo=\n"},
    {"fpr12_lotto_ns3.xml",  // three documents in one file, ns3: prefix
     "FPR12 cedente=IT/01234567890/01234567890/Alfa Servizi S.r.l. cessionario=DE/123456789//Delta GmbH\n"
     "TD01 EUR 2024-01-31 101 totale=122.00\n"
     "  aliquota=22.00 natura= imponibile=100.00 imposta=22.00 importo=\n"
     "TD24 EUR 2024-01-31 102 totale=\n"
     "  aliquota=22.00 natura= imponibile=0.10 imposta=0.02 importo=\n"
     "  aliquota=22.00 natura= imponibile=0.20 imposta=0.04 importo=\n"
     "  aliquota=22.00 natura= imponibile=-10.50 imposta=-2.31 importo=\n"
     "TD29 EUR 2024-02-01 103 totale=5.5\n"
     "  aliquota=10.00 natura= imponibile=5.00 imposta=0.50 importo=\n"},
    {"fpr12_default_ns_latin1.xml",  // default namespace, ISO-8859-1
     "FPR12 cedente=IT/11223344556//Societ\xC3\xA0 Agricola Sant'Anna cessionario=IT/66554433221//Ristorante "
     "Pi\xC3\xB9 Bello\n"
     "TD01 EUR 2023-12-31 2023/999 totale=110.00\n"
     "  aliquota=10.00 natura= imponibile=100.00 imposta=10.00 importo=\n"},
    {"fpr12_cp1252.xml",  // windows-1252: è at 0xE8, € at 0x80
     "FPR12 cedente=IT/22334455667//Caff\xC3\xA8 \xE2\x82\xACuro S.n.c. cessionario=//DLLNCC85M10D612X/Niccol\xC3\xB2 "
     "Dell'Orto\n"
     "TD01 EUR 2024-05-01 A/12 totale=2.44\n"
     "  aliquota=22.00 natura= imponibile=2.00 imposta=0.44 importo=\n"},
    {"fpr12_prefix_everywhere.xml",  // b: on every element, no XML declaration
     "FPR12 cedente=IT/01234567890/01234567890/Alfa Servizi S.r.l. cessionario=//RSSMRA80A01H501U/Mario Rossi\n"
     "TD06 EUR 2024-07-10 P-3 totale=12.20\n"
     "  aliquota=22.00 natura= imponibile=10.00 imposta=2.20 importo=\n"},
    {"fsm10.xml",  // simplified: its own shape of parties and rows
     "FSM10 cedente=IT/33445566778//Giulia Bianchi cessionario=//VRDGPP70A01F205Z/Gamma Snc\n"
     "TD07 EUR 2024-04-02 S1 totale=\n"
     "  aliquota=22.00 natura= imponibile= imposta= importo=122.00\n"
     "  aliquota= natura=N2.2 imponibile= imposta=0.00 importo=50.00\n"
     "TD08 EUR 2024-04-03 S2 totale=\n"
     "  aliquota= natura= imponibile= imposta=4.40 importo=24.40\n"},
    {"large.xml",
     "FPR12 cedente=IT/01234567890/01234567890/Alfa Servizi S.r.l. cessionario=//RSSMRA80A01H501U/Mario Rossi\n"
     "TD01 EUR 2024-03-16 FT 2/2024 totale=146.40\n"
     "  aliquota=22.00 natura= imponibile=120.00 imposta=26.40 importo=\n"},
};

TEST(ReadInvoice, ReadsEveryKindOfSample) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    auto inv = readInvoice(fixture(s.file), s.file);
    ASSERT_TRUE(inv) << inv.error().message();
    EXPECT_EQ(summary(*inv), s.summary);
  }
}

TEST(ReadInvoice, ReadsTheDocumentOfSignedFilesAlike) {
  struct Case {
    const char *signedFile, *plainFile;
  } cases[] = {
      {"fpr12_td01.xml.p7m", "fpr12_td01.xml"},     {"fpr12_td01.xml.p7m.p7m", "fpr12_td01.xml"},
      {"fpr12_td01.ber.p7m", "fpr12_td01.xml"},     {"fpr12_td01.b64lines.p7m", "fpr12_td01.xml"},
      {"fpr12_cp1252.xml.p7m", "fpr12_cp1252.xml"}, {"fsm10.xml.p7m", "fsm10.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signedFile);
    auto xml = extractSigned(fixture(c.signedFile), c.signedFile);
    ASSERT_TRUE(xml) << xml.error().message();
    auto inv = readInvoice(xml->xml, c.signedFile);
    ASSERT_TRUE(inv) << inv.error().message();
    auto plain = readInvoice(fixture(c.plainFile), c.plainFile);
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(summary(*inv), summary(*plain));
  }
}

TEST(ReadInvoice, SumsTheRowsExactly) {
  auto inv = readInvoice(fixture("fpr12_lotto_ns3.xml"), "lotto");
  ASSERT_TRUE(inv) << inv.error().message();
  ASSERT_EQ(inv->bodies.size(), 3u);
  Decimal taxable, tax;
  for (const VatRow& r : inv->bodies[1].vat) {
    taxable = taxable.plus(*r.taxable).value();
    tax = tax.plus(*r.tax).value();
  }
  // 0.10 + 0.20 - 10.50 and 0.02 + 0.04 - 2.31, to the cent.
  EXPECT_EQ(taxable.str(), "-10.20");
  EXPECT_EQ(tax.str(), "-2.25");
  EXPECT_EQ(*inv->bodies[2].total, Decimal::parse("5.50").value());
}

// A small invoice; each case below changes one thing in it.
constexpr std::string_view kSmall =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<p:FatturaElettronica versione=\"FPR12\" "
    "xmlns:p=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2\">"
    "<FatturaElettronicaHeader><CedentePrestatore><DatiAnagrafici><Anagrafica><Denominazione>A</Denominazione>"
    "</Anagrafica></DatiAnagrafici></CedentePrestatore><CessionarioCommittente/></FatturaElettronicaHeader>"
    "<FatturaElettronicaBody><DatiGenerali><DatiGeneraliDocumento><TipoDocumento>TD01</TipoDocumento>"
    "<Divisa>EUR</Divisa><Data>2024-01-01</Data><Numero>1</Numero></DatiGeneraliDocumento></DatiGenerali>"
    "<DatiBeniServizi><DatiRiepilogo><AliquotaIVA>22.00</AliquotaIVA><ImponibileImporto>10.00</ImponibileImporto>"
    "<Imposta>2.20</Imposta></DatiRiepilogo></DatiBeniServizi></FatturaElettronicaBody></p:FatturaElettronica>";

std::string smallWith(std::string_view from, std::string_view to) {
  std::string s(kSmall);
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// kSmall without the element from `open` to `close`.
std::string smallWithout(std::string_view open, std::string_view close) {
  std::string s(kSmall);
  size_t from = s.find(open), to = s.find(close);
  EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << open;
  return from == std::string::npos || to == std::string::npos ? s : s.erase(from, to + close.size() - from);
}

// Elements `depth` deep, the root included.
std::string nested(int depth) {
  std::string s = "<p:FatturaElettronica versione=\"FPR12\" xmlns:p=\"x\">";
  for (int i = 1; i < depth; ++i) s += "<a>";
  for (int i = 1; i < depth; ++i) s += "</a>";
  return s + "</p:FatturaElettronica>";
}

TEST(ReadInvoice, RefusesBadAndHostileFilesNamingThemAndTheFault) {
  ASSERT_TRUE(readInvoice(kSmall, "small.xml"));
  struct Case {
    const char* what;
    std::string xml;
    std::string_view error;
  } cases[] = {
      {"entity bomb", fixture("doctype_bomb.xml"), "dichiarazione DOCTYPE"},
      {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
       "dichiarazione DOCTYPE"},
      {"too deep", nested(kMaxInvoiceDepth + 1), "annidati oltre 64 livelli"},
      {"not well-formed", smallWith("</Numero>", "</Numer>"), "XML non valido: "},
      {"not an invoice", "<html><body/></html>", "non è una fattura elettronica (elemento radice \"html\")"},
      {"unknown version", smallWith("FPR12", "FPR13"), "versione \"FPR13\" non riconosciuta per FatturaElettronica"},
      {"simplified version on the ordinary root", smallWith("FPR12", "FSM10"), "versione \"FSM10\" non riconosciuta"},
      {"no header", smallWithout("<FatturaElettronicaHeader>", "</FatturaElettronicaHeader>"),
       "manca l'elemento FatturaElettronicaHeader"},
      {"no seller", smallWithout("<CedentePrestatore>", "</CedentePrestatore>"),
       "manca l'elemento FatturaElettronicaHeader/CedentePrestatore"},
      {"no buyer", smallWith("<CessionarioCommittente/>", ""),
       "manca l'elemento FatturaElettronicaHeader/CessionarioCommittente"},
      {"no document", smallWithout("<FatturaElettronicaBody>", "</FatturaElettronicaBody>"),
       "manca l'elemento FatturaElettronicaBody"},
      {"no document data", smallWithout("<DatiGenerali>", "</DatiGenerali>"),
       "corpo 1: manca l'elemento DatiGenerali/DatiGeneraliDocumento"},
      {"amount with a comma", smallWith("10.00", "10,00"),
       "corpo 1, DatiRiepilogo 1, ImponibileImporto: importo non valido \"10,00\": la virgola"},
      {"rate that is no number", smallWith("22.00", "ventidue"), "AliquotaIVA: importo non valido \"ventidue\""},
      {"no such day", smallWith("2024-01-01", "2023-02-29"), "corpo 1: Data non valida: \"2023-02-29\""},
      {"date in another form", smallWith("2024-01-01", "01/01/2024"), "Data non valida: \"01/01/2024\""},
      {"document type", smallWith("TD01", "FATTURA"), "corpo 1: TipoDocumento non valido: \"FATTURA\""},
      {"no number", smallWith("<Numero>1</Numero>", ""), "corpo 1: manca il Numero del documento"},
      {"bytes that are not UTF-8", smallWith(">A<", ">\xE8<"), "testo non valido in UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = readInvoice(c.xml, "f.xml");
    EXPECT_TRUE(test::failsWith(r, c.error));
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with("f.xml: ")) << r.error().message();
    }
  }
}

TEST(ReadInvoice, DepthUpToTheLimitIsRead) {
  // Past the depth check, it fails only for being no invoice.
  EXPECT_TRUE(test::failsWith(readInvoice(nested(kMaxInvoiceDepth), "f.xml"),
                              "manca l'elemento FatturaElettronicaHeader"));
}

TEST(ReadInvoice, ExpandsNoEntityButThePredefinedOnes) {
  auto inv = readInvoice(smallWith("<Denominazione>A</Denominazione>",
                                   "<Denominazione>&amp;&lt;&#233; &foo; &#x20AC;</Denominazione>"),
                         "f.xml");
  ASSERT_TRUE(inv) << inv.error().message();
  EXPECT_EQ(inv->seller.name, "&<\xC3\xA9 &foo; \xE2\x82\xAC");
}

TEST(ReadInvoice, RefusesAFilePastTheSizeLimit) {
  std::string big(kSmall);
  big.resize(kMaxInvoiceBytes + 1, ' ');
  EXPECT_TRUE(test::failsWith(readInvoice(big, "f.xml"), "f.xml: file XML troppo grande"));
}

}  // namespace
}  // namespace vesmo::documents
