// Invoice files written by the printing tests themselves: an ordinary
// invoice with as many lines as a test needs and the text it wants in them.
#pragma once

#include <fmt/format.h>

#include <string>

namespace vesmo::print::test {

// Text as XML element content.
inline std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

struct InvoiceSpec {
  std::string number = "FT 7/2024";
  int lines = 3;
  // Line i (from 1) reads "<linePrefix><i, four digits><lineSuffix>".
  std::string linePrefix = "Articolo-";
  std::string lineSuffix = "-fine";
  std::string sellerName = "Officina Prova S.r.l.";
  std::string reason;         // Causale, when not empty
  std::string extraDocument;  // more elements of DatiGeneraliDocumento, after ImportoTotaleDocumento
  std::string extraBody;      // more elements of the body, after DatiBeniServizi
};

// An FPR12 invoice: every line 2 pieces at 10.125, 20.25 at 22%.
inline std::string invoiceXml(const InvoiceSpec& spec) {
  std::string lines;
  for (int i = 1; i <= spec.lines; ++i) {
    lines += fmt::format(
        "<DettaglioLinee><NumeroLinea>{}</NumeroLinea><Descrizione>{}</Descrizione><Quantita>2.00</Quantita>"
        "<UnitaMisura>pz</UnitaMisura><PrezzoUnitario>10.125</PrezzoUnitario><PrezzoTotale>20.25</PrezzoTotale>"
        "<AliquotaIVA>22.00</AliquotaIVA></DettaglioLinee>\n",
        i, xmlEscape(fmt::format("{}{:04}{}", spec.linePrefix, i, spec.lineSuffix)));
  }
  const std::string taxable = fmt::format("{}.{:02}", spec.lines * 2025 / 100, spec.lines * 2025 % 100);
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>
<p:FatturaElettronica versione="FPR12" xmlns:p="http://ivaservizi.agenziaentrate.gov.it/docs/xsd/fatture/v1.2">
<FatturaElettronicaHeader>
<DatiTrasmissione><IdTrasmittente><IdPaese>IT</IdPaese><IdCodice>01234567890</IdCodice></IdTrasmittente>
<ProgressivoInvio>00001</ProgressivoInvio><FormatoTrasmissione>FPR12</FormatoTrasmissione>
<CodiceDestinatario>ABC1234</CodiceDestinatario></DatiTrasmissione>
<CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>01234567890</IdCodice></IdFiscaleIVA>
<Anagrafica><Denominazione>{}</Denominazione></Anagrafica><RegimeFiscale>RF01</RegimeFiscale></DatiAnagrafici>
<Sede><Indirizzo>Via Roma</Indirizzo><NumeroCivico>1</NumeroCivico><CAP>00100</CAP><Comune>Roma</Comune>
<Provincia>RM</Provincia><Nazione>IT</Nazione></Sede></CedentePrestatore>
<CessionarioCommittente><DatiAnagrafici><CodiceFiscale>RSSMRA80A01H501U</CodiceFiscale>
<Anagrafica><Nome>Mario</Nome><Cognome>Rossi</Cognome></Anagrafica></DatiAnagrafici>
<Sede><Indirizzo>Corso Italia 5</Indirizzo><CAP>20100</CAP><Comune>Milano</Comune><Nazione>IT</Nazione></Sede>
</CessionarioCommittente>
</FatturaElettronicaHeader>
<FatturaElettronicaBody>
<DatiGenerali><DatiGeneraliDocumento><TipoDocumento>TD01</TipoDocumento><Divisa>EUR</Divisa>
<Data>2024-03-15</Data><Numero>{}</Numero><ImportoTotaleDocumento>{}</ImportoTotaleDocumento>{}{}
</DatiGeneraliDocumento></DatiGenerali>
<DatiBeniServizi>
{}<DatiRiepilogo><AliquotaIVA>22.00</AliquotaIVA><ImponibileImporto>{}</ImponibileImporto>
<Imposta>0.00</Imposta></DatiRiepilogo>
</DatiBeniServizi>{}
</FatturaElettronicaBody>
</p:FatturaElettronica>
)",
      xmlEscape(spec.sellerName), xmlEscape(spec.number), taxable, spec.extraDocument,
      spec.reason.empty() ? "" : "<Causale>" + xmlEscape(spec.reason) + "</Causale>", lines, taxable, spec.extraBody);
}

}  // namespace vesmo::print::test
