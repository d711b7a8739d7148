/*
 * Tests readReceipts on XML sends built in memory, without fixture files. send() wraps a data
 * fragment in a common envelope, readReceipts parses it, and summary() flattens the result into
 * one text, so a single comparison covers the header, the rows and the optional blocks. Bad input
 * is checked through the error message instead: a telling piece of it, plus the file name it has
 * to begin with.
 */
#include "documents/receipts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_support.h"

namespace vesmo::documents {
namespace {

// An absent value prints as "-" and a present zero as its own text, so 0.00 in the input and a
// missing element give different summaries.
std::string amount(const std::optional<Decimal>& d) { return d ? d->text() : "-"; }

// Everything read: the send on one line, then one line per row.
std::string summary(const ReceiptsSend& s) {
  std::string out = fmt::format("{} {} {} piva={} cf={} {}", s.deviceType, s.deviceId, s.progressive, s.vatNumber,
                                s.taxCode, s.readAt);
  // Totals and vending counters add nothing when absent, which is how a day without sales comes
  // down to the header alone.
  if (s.totals) {
    out += fmt::format(" doc={} contanti={} elettronico={}", amount(s.totals->documents), amount(s.totals->cash),
                       amount(s.totals->electronic));
  }
  if (s.vending) {
    out += fmt::format(" venduto={} incassato={} prec={}", amount(s.vending->sold), amount(s.vending->collected),
                       s.vending->previousReading);
  }
  for (const ReceiptsRow& r : s.rows) {
    // The row's own amount is the one figure printed without a fallback, since a row lacking it is
    // refused by the reader. Nature is a plain string, so empty stands for absent.
    out += fmt::format(
        "\n  aliquota={} imposta={} natura={} ventilazione={} ammontare={} parziale={} resi={} "
        "annulli={} nonriscosso={}",
        amount(r.rate), amount(r.tax), r.nature.empty() ? "-" : r.nature, r.ventilation ? "SI" : "NO", r.amount.text(),
        amount(r.partial), amount(r.returns), amount(r.voided), amount(r.notCollected));
  }
  return out;
}

// A COR10 send of a cash register with `data` as its DatiRT (or DatiDA),
// its elements under the format's namespace with a prefix of the sender's.
std::string send(std::string_view data, std::string_view transmission = "") {
  // `transmission` lands inside Trasmissione, after the device, and `data` after the reading time.
  // Only the root carries the prefix. fmt does not scan its arguments for placeholders, so braces
  // inside a fragment would come through as they are.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ns3:DatiCorrispettivi xmlns:ns3=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/corrispettivi/dati/v1.0\" "
      "versione=\"COR10\"><Trasmissione><Progressivo>37</Progressivo><Formato>COR10</Formato><Dispositivo>"
      "<Tipo>RT</Tipo><IdDispositivo>96SRT001234</IdDispositivo></Dispositivo>{}</Trasmissione>"
      "<DataOraRilevazione>2025-03-30T20:00:00</DataOraRilevazione>{}</ns3:DatiCorrispettivi>",
      transmission, data);
}

constexpr std::string_view kTwoRates =
    "<DatiRT><Riepilogo><IVA><AliquotaIVA>22.00</AliquotaIVA><Imposta>226.14</Imposta></IVA>"
    "<Ammontare>1027.91</Ammontare><ImportoParziale>1027.91</ImportoParziale>"
    "<TotaleAmmontareResi>12.30</TotaleAmmontareResi><TotaleAmmontareAnnulli>5.00</TotaleAmmontareAnnulli>"
    "<NonRiscossoServizi>1.00</NonRiscossoServizi><NonRiscossoOmaggio>0.50</NonRiscossoOmaggio></Riepilogo>"
    "<Riepilogo><IVA><AliquotaIVA>10.00</AliquotaIVA><Imposta>0.00</Imposta></IVA><Ammontare>0.00</Ammontare>"
    "</Riepilogo><Riepilogo><Natura>N4</Natura><Ammontare>100.00</Ammontare></Riepilogo>"
    "<Riepilogo><VentilazioneIVA>SI</VentilazioneIVA><Ammontare>40.00</Ammontare></Riepilogo>"
    "<Totali><NumeroDocCommerciali>58</NumeroDocCommerciali><PagatoContanti>700.00</PagatoContanti>"
    "<PagatoElettronico>694.05</PagatoElettronico></Totali></DatiRT>";

// The uncollected figure is a sum: NonRiscossoServizi 1.00 and NonRiscossoOmaggio 0.50 come out as
// nonriscosso=1.50, while a row with neither shows "-". The VAT number joins country and code, IT
// and 01234567890. An empty DatiRT is a good send with no rows, unlike a send with no data element
// at all, which the next test expects to be refused.
TEST(Receipts, ReadsEachKindOfSend) {
  struct Case {
    const char* what;
    std::string xml;
    const char* summary;
  } cases[] = {
      {"a register's day in rates, a nature and ventilation", send(kTwoRates),
       "RT 96SRT001234 37 piva= cf= 2025-03-30T20:00:00 doc=58 contanti=700.00 elettronico=694.05\n"
       "  aliquota=22.00 imposta=226.14 natura=- ventilazione=NO ammontare=1027.91 parziale=1027.91 resi=12.30 "
       "annulli=5.00 nonriscosso=1.50\n"
       "  aliquota=10.00 imposta=0.00 natura=- ventilazione=NO ammontare=0.00 parziale=- resi=- annulli=- "
       "nonriscosso=-\n"
       "  aliquota=- imposta=- natura=N4 ventilazione=NO ammontare=100.00 parziale=- resi=- annulli=- "
       "nonriscosso=-\n"
       "  aliquota=- imposta=- natura=- ventilazione=SI ammontare=40.00 parziale=- resi=- annulli=- nonriscosso=-"},
      {"the shop's identifiers",
       send("<DatiRT><Riepilogo><Natura>N2</Natura><Ammontare>1.00</Ammontare></Riepilogo></DatiRT>",
            "<CodiceFiscaleEsercente>01234567890</CodiceFiscaleEsercente>"
            "<PIVAEsercente><IdPaese>IT</IdPaese><IdCodice>01234567890</IdCodice></PIVAEsercente>"),
       "RT 96SRT001234 37 piva=IT01234567890 cf=01234567890 2025-03-30T20:00:00\n"
       "  aliquota=- imposta=- natura=N2 ventilazione=NO ammontare=1.00 parziale=- resi=- annulli=- nonriscosso=-"},
      {"a vending machine's counters",
       send("<DatiDA><Periodo><Venduto>120.50</Venduto><VendutoContante>120.50</VendutoContante>"
            "<Incassato>118.00</Incassato><DataOraPrelievoPrec>2025-03-29T20:00:00</DataOraPrelievoPrec>"
            "</Periodo></DatiDA>"),
       "RT 96SRT001234 37 piva= cf= 2025-03-30T20:00:00 venduto=120.50 incassato=118.00 prec=2025-03-29T20:00:00"},
      {"a day without sales", send("<DatiRT></DatiRT>"), "RT 96SRT001234 37 piva= cf= 2025-03-30T20:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = readReceipts(c.xml, "corr.xml");
    // ASSERT leaves the whole test on failure, because *r below needs a value; the remaining cases
    // then do not run.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(summary(*r), c.summary);
  }
}

// Faults are placed by row and element, with rows counted from 1. The comma case spells the
// message out from its start; the others give only the part that tells them apart. The version and
// DOCTYPE cases have an empty root, so their errors must win over those for missing elements. The
// bad reading time is written out by hand because send() fixes a good one.
TEST(Receipts, RefusesWhatItCannotReadWithItsPlace) {
  // A template filled once per amount. It is a run-time string, which fmt cannot check while
  // compiling, hence fmt::runtime below.
  const std::string rt =
      "<DatiRT><Riepilogo><IVA><AliquotaIVA>22.00</AliquotaIVA><Imposta>2.20</Imposta></IVA>"
      "<Ammontare>{}</Ammontare></Riepilogo></DatiRT>";
  // Forty nested elements, past the 32 levels allowed even without those of the envelope. They are
  // closed again, so the XML is well formed and depth is what stops it.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  struct Case {
    const char* what;
    // The oversized input is nothing but spaces, one byte past the limit: the error has to name
    // the size, not the invalid XML.
    std::string xml;
    const char* why;
  } cases[] = {
      {"an amount with a comma", send(fmt::format(fmt::runtime(rt), "10,00")),
       "corr.xml: Riepilogo 1, Ammontare: importo non valido \"10,00\""},
      {"an amount that is no number", send(fmt::format(fmt::runtime(rt), "N/D")), "Riepilogo 1, Ammontare"},
      {"an empty amount", send(fmt::format(fmt::runtime(rt), "")), "nessuna cifra"},
      {"a bad count", send("<DatiRT><Totali><NumeroDocCommerciali>tre</NumeroDocCommerciali></Totali></DatiRT>"),
       "Totali, NumeroDocCommerciali"},
      {"a row without amount", send("<DatiRT><Riepilogo><Natura>N4</Natura></Riepilogo></DatiRT>"),
       "Riepilogo 1: manca l'elemento Ammontare"},
      {"a row of no rate", send("<DatiRT><Riepilogo><Ammontare>1.00</Ammontare></Riepilogo></DatiRT>"),
       "né IVA, né Natura"},
      {"no data", send(""), "manca l'elemento DatiRT o DatiDA"},
      {"a reading time that is none",
       "<DatiCorrispettivi versione=\"COR10\"><Trasmissione><Dispositivo><IdDispositivo>X</IdDispositivo>"
       "</Dispositivo></Trasmissione><DataOraRilevazione>30/03/2025</DataOraRilevazione><DatiRT/>"
       "</DatiCorrispettivi>",
       "DataOraRilevazione \"30/03/2025\" non è una data e ora"},
      {"another version", "<DatiCorrispettivi versione=\"COR20\"/>", "versione \"COR20\" non riconosciuta"},
      {"an invoice", "<FatturaElettronica versione=\"FPR12\"/>", "non è un file di corrispettivi"},
      {"a document type declaration", "<!DOCTYPE d [<!ENTITY x \"y\">]><DatiCorrispettivi versione=\"COR10\"/>",
       "DOCTYPE, che nessun file di corrispettivi ha: rifiutato"},
      {"too deep", send(deep), "elementi annidati oltre 32 livelli"},
      {"too large", std::string(kMaxReceiptsBytes + 1, ' '), "file XML troppo grande"},
      {"not XML", "corrispettivi", "XML non valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = readReceipts(c.xml, "corr.xml");
    EXPECT_TRUE(test::failsWith(r, c.why));
    // After an unexpected success there is no error to read, and the line above has already
    // recorded the failure.
    if (!r) {
      EXPECT_TRUE(r.error().message().starts_with("corr.xml: ")) << r.error().message();
    }
  }
}

}  // namespace
}  // namespace vesmo::documents
