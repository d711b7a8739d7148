#include "documents/invoice.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "documents/base64_text.h"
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

// --- what only a reader of the document sees ------------------------------

std::string yes(bool b) { return b ? "SI" : "NO"; }

std::string address(const Address& a) {
  return fmt::format("{}|{}|{}|{}|{}|{}", a.street, a.number, a.zip, a.town, a.province, a.country);
}

std::string discounts(const std::vector<Discount>& ds) {
  std::string s;
  for (const Discount& d : ds) s += fmt::format("{}/{}/{} ", d.type, amount(d.percent), amount(d.amount));
  return s;
}

std::string_view kindName(Reference::Kind k) {
  switch (k) {
    case Reference::Kind::Order: return "ordine";
    case Reference::Kind::Contract: return "contratto";
    case Reference::Kind::Agreement: return "convenzione";
    case Reference::Kind::Receipt: return "ricezione";
    case Reference::Kind::LinkedInvoice: return "collegata";
    case Reference::Kind::DeliveryNote: return "ddt";
  }
  return "?";
}

// Every field past summary(), one line each; a description between [ ].
std::string detail(const Invoice& inv) {
  std::string s = fmt::format("cedente {} sede={} regime={}\ncessionario {} sede={}\nintermediario={}\n",
                              party(inv.seller), address(inv.seller.address), inv.seller.taxRegime, party(inv.buyer),
                              address(inv.buyer.address), party(inv.intermediary));
  s += fmt::format("trasmittente={} destinatario={}\n", inv.transmitter, inv.recipientCode);
  for (const Body& b : inv.bodies) {
    s += fmt::format("documento {} {} totale={}\n", b.number, b.currency, amount(b.total));
    for (const auto& r : b.reasons) s += fmt::format("  causale {}\n", r);
    if (b.rounding) s += fmt::format("  arrotondamento {}\n", amount(b.rounding));
    for (const Discount& d : b.discounts) {
      s += fmt::format("  sconto {} {} {}\n", d.type, amount(d.percent), amount(d.amount));
    }
    for (const Withholding& w : b.withholdings) {
      s += fmt::format("  ritenuta {} {} {} {}\n", w.type, amount(w.amount), amount(w.rate), w.reason);
    }
    if (b.stamp)
      s += fmt::format("  bollo virtuale={} importo={}\n", yes(b.stamp->virtualStamp), amount(b.stamp->amount));
    for (const Fund& f : b.funds) {
      s += fmt::format("  cassa {} al={} contributo={} imponibile={} aliquota={} natura={} ritenuta={}\n", f.type,
                       amount(f.rate), amount(f.amount), amount(f.taxable), amount(f.vatRate), f.nature,
                       yes(f.withholding));
    }
    for (const Reference& r : b.references) {
      s += fmt::format("  rif {} {} {} linee={} cup={} cig={}\n", kindName(r.kind), r.id, r.date,
                       fmt::join(r.lines, ","), r.cup, r.cig);
    }
    for (const Line& l : b.lines) {
      s += fmt::format(
          "  linea {} cod={} [{}] qta={} um={} periodo={}..{} prezzo={} sconti={} totale={} aliquota={} imposta={} "
          "natura={} ritenuta={}\n",
          l.number, l.code, l.description, amount(l.quantity), l.unit, l.periodStart, l.periodEnd, amount(l.unitPrice),
          discounts(l.discounts), amount(l.amount), amount(l.rate), amount(l.tax), l.nature, yes(l.withholding));
    }
    for (const Payment& p : b.payments) {
      s += fmt::format("  pagamento {}\n", p.terms);
      for (const Installment& i : p.installments) {
        s += fmt::format("    rata {} benef={} scad={} importo={} banca={} iban={} bic={}\n", i.method, i.beneficiary,
                         i.dueDate, amount(i.amount), i.bank, i.iban, i.bic);
      }
    }
    for (const Attachment& a : b.attachments) {
      s += fmt::format("  allegato [{}] compressione={} formato={} descrizione=[{}] dati={}\n", a.name, a.compression,
                       a.format, a.description, a.base64.size());
    }
  }
  for (const auto& e : inv.detailErrors) s += fmt::format("errore {}\n", e);
  return s;
}

// The seller and buyer most detail samples share.
#define OMEGA                                                                                                    \
  "cedente IT/04455667788/04455667788/Omega Impianti S.r.l. sede=Corso Vittorio Emanuele II|112/B|20122|Milano|" \
  "MI|IT regime=RF01\n"
#define FORNI "cessionario IT/05566778899//Forni Industriali S.p.A. sede=Via dell'Artigianato|7|40127|Bologna|BO|IT\n"
#define NO_INTERMEDIARY "intermediario=///\n"

// Markup the hostile sample puts in text fields (sample_invoices.py, H).
constexpr std::string_view kScript = "<script>alert('cedente')</script>";
constexpr std::string_view kTable = "</td></tr></table><h1>Pagato</h1>";
constexpr std::string_view kImg = "<img src=http://127.0.0.1:9/x onerror=alert(document.cookie)>";
constexpr std::string_view kStyle = "<style>*{display:none}</style>";
constexpr std::string_view kMeta = "<meta http-equiv=\"refresh\" content=\"0;url=http://127.0.0.1:9/\">";
constexpr std::string_view kEntity = "&lt;script&gt;alert(2)&lt;/script&gt;";  // decoded once, as it must be
constexpr std::string_view kLink = "javascript:alert(3)";

std::string hostileDetail() {
  return fmt::format(
      "cedente IT/04455667788//{script} sede={table}|{link}|00100|{img}|RM|IT regime=RF01\n"
      "cessionario //RSSMRA80A01H501U/{style} {meta} sede={entity}||00100|{script}||IT\n"
      "intermediario=//RSSMRA80A01H501U/{img}\n"
      "trasmittente=IT04455667788 destinatario={entity}\n"
      "documento {table} EUR totale=12.20\n"
      "  causale {img}\n"
      "  causale {meta}\n"
      "  causale {entity}\n"
      "  causale <script>alert(5)</script>\n"
      "  sconto {img}  0.00\n"
      "  ritenuta RT01 1.00 10.00 {script}\n"
      "  cassa {style} al=4.00 contributo=0.40 imponibile=10.00 aliquota=22.00 natura= ritenuta=NO\n"
      "  rif ordine {script} 2024-03-01 linee= cup={table} cig={link}\n"
      "  rif ddt {img} 2024-03-02 linee= cup= cig=\n"
      "  linea 1 cod={entity} [{script}{table}{img}] qta= um={style} periodo=.. prezzo=10.00000000 sconti= "
      "totale=10.00 aliquota=22.00 imposta= natura= ritenuta=NO\n"
      "  pagamento TP02\n"
      "    rata MP05 benef={script} scad=2024-04-18 importo=12.20 banca={img} iban={link} bic={table}\n"
      "  allegato [{link}.pdf] compressione= formato={style} descrizione=[{meta}] dati=0\n"
      "errore fpr12_hostile.xml: corpo 1, DettaglioLinee 1, Quantita: importo non valido \"abc\": ",
      fmt::arg("script", kScript), fmt::arg("table", kTable), fmt::arg("img", kImg), fmt::arg("style", kStyle),
      fmt::arg("meta", kMeta), fmt::arg("entity", kEntity), fmt::arg("link", kLink));
}

TEST(ReadInvoice, ReadsWhatAReaderOfTheDocumentSees) {
  struct Case {
    const char* file;
    std::string detail;  // for the hostile sample: up to the text of its one fault
  } cases[] = {
      {"fpr12_full.xml", OMEGA FORNI
       "intermediario=IT/06677889900/06677889900/Studio Servizi Fiscali S.r.l.\n"
       "trasmittente=IT06677889900 destinatario=M5UXCR1\n"
       "documento 2024/FT/0458 EUR totale=7213.42\n"
       "  causale Fornitura e posa in opera impianto di riscaldamento\n"
       "  causale come da offerta n. 77 del 02/05/2024 e successive varianti\n"
       "  arrotondamento 0.01\n"
       "  sconto SC 2.00 100.00\n"
       "  sconto MG  10.50\n"
       "  ritenuta RT02 50.00 4.00 ZO\n"
       "  bollo virtuale=SI importo=2.00\n"
       "  cassa TC07 al=4.00 contributo=36.00 imponibile=900.00 aliquota=22.00 natura= ritenuta=NO\n"
       "  rif ordine ORD-2024-118 2024-05-10 linee=1,2 cup=J41B24000010005 cig=9A12345678\n"
       "  rif contratto CTR/45 2024-01-15 linee= cup= cig=\n"
       "  rif ddt DDT 301 2024-06-20 linee=1 cup= cig=\n"
       "  rif ddt DDT 302 2024-06-25 linee= cup= cig=\n"
       "  linea 1 cod=CLD-35K [Caldaia a condensazione 35 kW] qta=1.00 um=PZ periodo=.. prezzo=3120.12345678 "
       "sconti=SC/2.00/  totale=3057.72 aliquota=22.00 imposta= natura= ritenuta=NO\n"
       "  linea 2 cod=MAN-01 [Manodopera installazione] qta=60.00 um=ORE periodo=2024-06-03..2024-06-21 "
       "prezzo=45.00000000 sconti= totale=2700.00 aliquota=22.00 imposta= natura= ritenuta=NO\n"
       "  linea 3 cod= [Pratica ENEA] qta=1.00 um= periodo=.. prezzo=250.00000000 sconti= totale=250.00 "
       "aliquota=0.00 imposta= natura=N2.2 ritenuta=NO\n"
       "  linea 4 cod= [Sconto fedelt\xC3\xA0] qta= um= periodo=.. prezzo=-50.00000000 sconti=MG//0.50  "
       "totale=-50.00 aliquota=22.00 imposta= natura= ritenuta=SI\n"
       "  pagamento TP02\n"
       "    rata MP05 benef=Omega Impianti S.r.l. scad=2024-07-31 importo=3600.00 banca=Banca di Prova "
       "iban=IT60X0542811101000000123456 bic=BPPIITRRXXX\n"
       "    rata MP08 benef= scad=2024-08-31 importo=3563.42 banca= iban= bic=\n"
       "  allegato [preventivo.pdf] compressione= formato=PDF descrizione=[Preventivo firmato] dati=0\n"},
      {"fpa12_full.xml",
       OMEGA "cessionario //80012345678/Comune di Localit\xC3\xA0 sede=Piazza del "
             "Municipio|1|06100|Perugia|PG|IT\n" NO_INTERMEDIARY "trasmittente=IT04455667788 destinatario=UFE1Z9\n"
             "documento PA-19 EUR totale=1220.00\n"
             "  causale Manutenzione del verde pubblico, terzo trimestre\n"
             "  rif ordine NSO-99812 2024-07-01 linee= cup=B51H24000100004 cig=ZA1B2C3D4E\n"
             "  rif convenzione CONV-2023-4  linee= cup= cig=7788990011\n"
             "  linea 1 cod= [Sfalcio aree verdi] qta=1.00 um=SERV periodo=2024-07-01..2024-09-30 prezzo=1000.00000000 "
             "sconti= totale=1000.00 aliquota=22.00 imposta= natura= ritenuta=NO\n"
             "  pagamento TP02\n"
             "    rata MP05 benef= scad=2024-10-30 importo=1220.00 banca= iban=IT02L1234512345123456789012 bic=\n"},
      {"fsm10_full.xml",
       "cedente IT/33445566778//Giulia Bianchi sede=Via Garibaldi|3|10122|Torino|TO|IT regime=RF19\n"
       "cessionario //VRDGPP70A01F205Z/Gamma Snc sede=Via Po|21|10124|Torino|TO|IT\n" NO_INTERMEDIARY
       "trasmittente=IT33445566778 destinatario=KRRH6B9\n"
       "documento S9 EUR totale=\n"
       "  bollo virtuale=SI importo=\n"
       "  linea 1 cod= [Riparazione serranda] qta= um= periodo=.. prezzo= sconti= totale=122.00 aliquota=22.00 "
       "imposta= natura= ritenuta=NO\n"
       "  linea 2 cod= [Ricambi] qta= um= periodo=.. prezzo= sconti= totale=61.00 aliquota= imposta=11.00 natura= "
       "ritenuta=NO\n"
       "  linea 3 cod= [Diritti di chiamata] qta= um= periodo=.. prezzo= sconti= totale=50.00 aliquota= "
       "imposta=0.00 natura=N2.2 ritenuta=NO\n"
       "  allegato [scontrino.txt] compressione= formato=TXT descrizione=[] dati=0\n"},
      {"fpr12_lotto_full.xml", OMEGA FORNI NO_INTERMEDIARY
       "trasmittente=IT04455667788 destinatario=0000000\n"
       "documento L-1 EUR totale=24.40\n"
       "  linea 1 cod= [Prima consegna] qta=2.00 um=KG periodo=.. prezzo=10.00000000 sconti= totale=20.00 "
       "aliquota=22.00 imposta= natura= ritenuta=NO\n"
       "  allegato [bolla_1.pdf] compressione= formato=PDF descrizione=[] dati=0\n"
       "documento L-2 EUR totale=11.00\n"
       "  linea 1 cod= [Seconda consegna, primo collo] qta=1.00 um= periodo=.. prezzo=5.00000000 sconti= "
       "totale=5.00 aliquota=10.00 imposta= natura= ritenuta=NO\n"
       "  linea 2 cod= [Seconda consegna, secondo collo] qta=2.00 um= periodo=.. prezzo=2.50000000 sconti= "
       "totale=5.00 aliquota=10.00 imposta= natura= ritenuta=NO\n"
       "  allegato [bolla_2.pdf] compressione= formato=PDF descrizione=[] dati=0\n"},
      {"fpr12_usd.xml",
       OMEGA "cessionario US/123456789//Acme Inc. sede=5th Avenue|350|00000|New York||US\n" NO_INTERMEDIARY
             "trasmittente=IT04455667788 destinatario=XXXXXXX\n"
             "documento US-7 USD totale=1500.00\n"
             "  linea 1 cod= [Consulting services (USD)] qta=1.00 um= periodo=.. prezzo=1500.00000000 sconti= "
             "totale=1500.00 aliquota=0.00 imposta= natura=N2.1 ritenuta=NO\n"},
      {"fpr12_withholding.xml",
       "cedente IT/01987654321/RSSMRA80A01H501U/Mario Rossi sede=Via Nazionale|10|00184|Roma|RM|IT regime=RF01\n" FORNI
           NO_INTERMEDIARY "trasmittente=IT01987654321 destinatario=0000000\n"
       "documento 12/2024 EUR totale=1270.80\n"
       "  causale Parcella per consulenza fiscale\n"
       "  ritenuta RT01 208.00 20.00 A\n"
       "  bollo virtuale=SI importo=2.00\n"
       "  cassa TC22 al=4.00 contributo=40.00 imponibile=1000.00 aliquota=22.00 natura= ritenuta=SI\n"
       "  linea 1 cod= [Consulenza fiscale anno 2024] qta= um= periodo=.. prezzo=1000.00000000 sconti= "
       "totale=1000.00 aliquota=22.00 imposta= natura= ritenuta=SI\n"
       "  linea 2 cod= [Rimborso bollo] qta= um= periodo=.. prezzo=2.00000000 sconti= totale=2.00 aliquota=0.00 "
       "imposta= natura=N1 ritenuta=NO\n"
       "  pagamento TP02\n"
       "    rata MP05 benef= scad=2024-12-31 importo=1062.80 banca= iban=IT60X0542811101000000654321 bic=\n"},
      {"fpr12_hostile.xml", hostileDetail()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto inv = readInvoice(fixture(c.file), c.file);
    ASSERT_TRUE(inv) << inv.error().message();
    std::string got = detail(*inv);
    if (std::string_view(c.file) == "fpr12_hostile.xml") {
      EXPECT_TRUE(got.starts_with(c.detail)) << got;
      EXPECT_EQ(inv->detailErrors.size(), 1u);
    } else {
      EXPECT_EQ(got, c.detail);
      EXPECT_TRUE(inv->detailErrors.empty());
    }
  }
}

// The description of line n of fpr12_300_lines.xml, as sample_invoices.py
// (long_description) writes it.
std::string longDescription(int n) {
  size_t size = n % 50 == 0 ? 1000 + n : 120 + n % 40;
  std::string text = fmt::format("Riga {}: ", n);
  for (int i = 0; i < 30; ++i) text += "materiale elettrico assortito, cavi, guaine e morsetti; ";
  return text.substr(0, size - 1) + ".";
}

TEST(ReadInvoice, ReadsThreeHundredLinesWithLongDescriptionsWhole) {
  auto inv = readInvoice(fixture("fpr12_300_lines.xml"), "300");
  ASSERT_TRUE(inv) << inv.error().message();
  ASSERT_EQ(inv->bodies.size(), 1u);
  const auto& lines = inv->bodies[0].lines;
  ASSERT_EQ(lines.size(), 300u);
  Decimal sum;
  size_t longOnes = 0;
  for (int n = 1; n <= 300; ++n) {
    const Line& l = lines[n - 1];
    SCOPED_TRACE(n);
    EXPECT_EQ(l.number, std::to_string(n));
    EXPECT_EQ(l.description, longDescription(n));
    if (l.description.size() > 1000) ++longOnes;
    sum = sum.plus(*l.amount).value();
  }
  EXPECT_EQ(longOnes, 6u);
  EXPECT_EQ(sum.str(), "450.00");
  EXPECT_EQ(*inv->bodies[0].vat[0].taxable, sum);
  EXPECT_TRUE(inv->detailErrors.empty());
}

TEST(ReadInvoice, KeepsAttachmentDataOnlyWhenAskedWithHostileNamesAsWritten) {
  auto without = readInvoice(fixture("fpr12_attachments.xml"), "a");
  auto with = readInvoice(fixture("fpr12_attachments.xml"), "a", ReadOptions{.attachmentData = true});
  ASSERT_TRUE(without && with);
  const auto& kept = with->bodies.at(0).attachments;
  const auto& dropped = without->bodies.at(0).attachments;
  std::string longName = "Relazione_";
  for (int i = 0; i < 236; ++i) longName += "\xC3\xA0";
  longName += ".pdf";
  struct Expected {
    std::string name, compression;
  } expected[] = {
      {"fattura_cortesia.pdf", ""},
      {"verbale.pdf", "ZIP"},
      {"pacchetto.zip", "ZIP"},
      {"rotto.pdf", ""},
      {"../../etc/passwd", ""},
      {"CON.txt", ""},
      {"a\\b:c*?.pdf", ""},
      {"riga\x1B[31m\tdue\r\x7Ftre.txt", ""},
      {"fattura.exe", ""},
      {"fattura.HTML", ""},
      {"", ""},
      {longName, ""},
  };
  ASSERT_EQ(kept.size(), std::size(expected));
  ASSERT_EQ(dropped.size(), std::size(expected));
  for (size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(kept[i].name, expected[i].name);
    EXPECT_EQ(dropped[i].name, expected[i].name);
    EXPECT_EQ(kept[i].compression, expected[i].compression);
    EXPECT_TRUE(dropped[i].base64.empty());
    EXPECT_FALSE(kept[i].base64.empty());
  }
  // Kept as the file holds it: in 76-column lines for the first.
  EXPECT_NE(kept[0].base64.find('\n'), std::string::npos);
  auto pdf = decodeBase64Text(kept[0].base64);
  ASSERT_TRUE(pdf) << pdf.error().message();
  EXPECT_EQ(*pdf, fixture("attesi/fpr12_attachments_1"));
  EXPECT_EQ(kept[3].base64, "JVBERi0xLjQK*non base64*");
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
