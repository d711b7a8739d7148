// The figures of an electronic invoice file, read from its XML: the
// ordinary format (FatturaElettronica, versions FPR12 and FPA12) and the
// simplified one (FatturaElettronicaSemplificata, FSM10). One file may hold
// several documents of the same two parties (a "lotto"): one Body each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "documents/decimal.h"

namespace vesmo::documents {

// Limits of what is read: the size of the XML text and the depth of its
// elements (the deepest path of the format is about ten).
inline constexpr size_t kMaxInvoiceBytes = 50u << 20;
inline constexpr int kMaxInvoiceDepth = 64;

enum class Format { FPR12, FPA12, FSM10 };
std::string_view formatName(Format f);

// Sede (or StabileOrganizzazione): where a party is.
struct Address {
  std::string street;    // Indirizzo
  std::string number;    // NumeroCivico
  std::string zip;       // CAP
  std::string town;      // Comune
  std::string province;  // Provincia
  std::string country;   // Nazione
  bool empty() const { return street.empty() && town.empty() && zip.empty() && country.empty(); }
};

struct Party {
  std::string vatCountry;  // IdFiscaleIVA/IdPaese
  std::string vatNumber;   // IdFiscaleIVA/IdCodice
  std::string taxCode;     // CodiceFiscale
  std::string name;        // Denominazione, or Nome and Cognome
  Address address;         // Sede
  std::string taxRegime;   // RegimeFiscale (RF01...), the seller's
};

// One row of the VAT summary: a DatiRiepilogo of the ordinary format, a
// DatiBeniServizi of the simplified one.
struct VatRow {
  std::optional<Decimal> rate;     // AliquotaIVA / DatiIVA/Aliquota, percent
  std::string nature;              // Natura (N1..N7.x) when the row bears no VAT
  std::optional<Decimal> taxable;  // ordinary: ImponibileImporto
  std::optional<Decimal> tax;      // Imposta / DatiIVA/Imposta
  std::optional<Decimal> amount;   // simplified: Importo, the amount the tax is part of
};

// A discount (SC) or a surcharge (MG), on a line or on the document.
struct Discount {
  std::string type;                // Tipo: SC or MG
  std::optional<Decimal> percent;  // Percentuale
  std::optional<Decimal> amount;   // Importo
};

// One DettaglioLinee of the ordinary format; in the simplified one each
// DatiBeniServizi is a line with a description and an amount.
struct Line {
  std::string number;                // NumeroLinea
  std::string code;                  // CodiceArticolo: the first CodiceValore
  std::string description;           // Descrizione
  std::optional<Decimal> quantity;   // Quantita
  std::string unit;                  // UnitaMisura
  std::string periodStart;           // DataInizioPeriodo, YYYY-MM-DD
  std::string periodEnd;             // DataFinePeriodo
  std::optional<Decimal> unitPrice;  // PrezzoUnitario
  std::vector<Discount> discounts;   // ScontoMaggiorazione
  std::optional<Decimal> amount;     // PrezzoTotale; simplified: Importo
  std::optional<Decimal> rate;       // AliquotaIVA; simplified: DatiIVA/Aliquota
  std::optional<Decimal> tax;        // simplified: DatiIVA/Imposta
  std::string nature;                // Natura
  bool withholding = false;          // Ritenuta = SI
};

// DatiRitenuta: a withholding tax on the document.
struct Withholding {
  std::string type;               // TipoRitenuta: RT01...
  std::optional<Decimal> amount;  // ImportoRitenuta
  std::optional<Decimal> rate;    // AliquotaRitenuta
  std::string reason;             // CausalePagamento
};

// DatiBollo: the stamp duty.
struct Stamp {
  bool virtualStamp = false;      // BolloVirtuale = SI
  std::optional<Decimal> amount;  // ImportoBollo
};

// DatiCassaPrevidenziale: a social-security fund's contribution.
struct Fund {
  std::string type;                // TipoCassa: TC01...
  std::optional<Decimal> rate;     // AlCassa
  std::optional<Decimal> amount;   // ImportoContributoCassa
  std::optional<Decimal> taxable;  // ImponibileCassa
  std::optional<Decimal> vatRate;  // AliquotaIVA
  std::string nature;              // Natura
  bool withholding = false;        // Ritenuta = SI
};

// One DettaglioPagamento.
struct Installment {
  std::string method;             // ModalitaPagamento: MP01...
  std::string beneficiary;        // Beneficiario
  std::string dueDate;            // DataScadenzaPagamento, YYYY-MM-DD
  std::optional<Decimal> amount;  // ImportoPagamento
  std::string bank;               // IstitutoFinanziario
  std::string iban;               // IBAN
  std::string bic;                // BIC
};

// One DatiPagamento: its terms and its installments.
struct Payment {
  std::string terms;  // CondizioniPagamento: TP01 (instalments), TP02 (whole), TP03 (advance)
  std::vector<Installment> installments;
};

// A document this one refers to: an order, a contract, an agreement, a
// receipt, a linked invoice (DatiOrdineAcquisto, DatiContratto,
// DatiConvenzione, DatiRicezione, DatiFattureCollegate) or a delivery note
// (DatiDDT).
struct Reference {
  enum class Kind { Order, Contract, Agreement, Receipt, LinkedInvoice, DeliveryNote };
  Kind kind = Kind::Order;
  std::string id;                  // IdDocumento; NumeroDDT
  std::string date;                // Data; DataDDT
  std::vector<std::string> lines;  // RiferimentoNumeroLinea
  std::string cup, cig;            // CodiceCUP, CodiceCIG
};

// One Allegati entry. Its content is kept (base64, as the file holds it)
// only when ReadOptions::attachmentData asks: the register has no use for
// it and a file may carry megabytes of it.
struct Attachment {
  std::string name;         // NomeAttachment
  std::string compression;  // AlgoritmoCompressione, e.g. ZIP
  std::string format;       // FormatoAttachment
  std::string description;  // DescrizioneAttachment
  std::string base64;       // Attachment, when asked for
};

struct Body {
  std::string documentType;      // TipoDocumento: TD01 ... TD29
  std::string currency;          // Divisa
  std::string date;              // Data, YYYY-MM-DD
  std::string number;            // Numero
  std::optional<Decimal> total;  // ImportoTotaleDocumento, when present
  std::vector<VatRow> vat;

  // What a reader of the document sees besides the figures the register keeps.
  std::vector<std::string> reasons;  // Causale
  std::optional<Decimal> rounding;   // Arrotondamento
  std::vector<Discount> discounts;   // ScontoMaggiorazione of the document
  std::vector<Withholding> withholdings;
  std::optional<Stamp> stamp;
  std::vector<Fund> funds;
  std::vector<Reference> references;
  std::vector<Line> lines;
  std::vector<Payment> payments;
  std::vector<Attachment> attachments;
};

struct Invoice {
  Format format = Format::FPR12;
  Party seller;               // CedentePrestatore
  Party buyer;                // CessionarioCommittente
  Party intermediary;         // TerzoIntermediarioOSoggettoEmittente, when present
  std::string transmitter;    // DatiTrasmissione/IdTrasmittente: IdPaese and IdCodice
  std::string recipientCode;  // DatiTrasmissione/CodiceDestinatario
  std::vector<Body> bodies;
  // What is wrong in the fields only a reader of the document sees (a
  // quantity that is no number, an unknown Ritenuta value): each names its
  // place. They never fail the reading, since the register keeps none of
  // those fields; printing refuses such a file with them.
  std::vector<std::string> detailErrors;
};

struct ReadOptions {
  bool attachmentData = false;  // keep each Attachment's base64 text
};

// Reads the invoice in `xml` (UTF-8 with or without BOM, or the Western
// single-byte encodings its declaration may name). Elements are matched by
// local name, whatever their prefix. A document type declaration is refused
// outright (so no entity is ever defined, let alone expanded), as are files
// past kMaxInvoiceBytes or kMaxInvoiceDepth. Every error starts with `name`.
Result<Invoice> readInvoice(std::string_view xml, const std::string& name, ReadOptions options = {});

}  // namespace vesmo::documents
