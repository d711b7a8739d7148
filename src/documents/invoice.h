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

struct Party {
  std::string vatCountry;  // IdFiscaleIVA/IdPaese
  std::string vatNumber;   // IdFiscaleIVA/IdCodice
  std::string taxCode;     // CodiceFiscale
  std::string name;        // Denominazione, or Nome and Cognome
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

struct Body {
  std::string documentType;      // TipoDocumento: TD01 ... TD29
  std::string currency;          // Divisa
  std::string date;              // Data, YYYY-MM-DD
  std::string number;            // Numero
  std::optional<Decimal> total;  // ImportoTotaleDocumento, when present
  std::vector<VatRow> vat;
};

struct Invoice {
  Format format = Format::FPR12;
  Party seller;  // CedentePrestatore
  Party buyer;   // CessionarioCommittente
  std::vector<Body> bodies;
};

// Reads the invoice in `xml` (UTF-8 with or without BOM, or the Western
// single-byte encodings its declaration may name). Elements are matched by
// local name, whatever their prefix. A document type declaration is refused
// outright (so no entity is ever defined, let alone expanded), as are files
// past kMaxInvoiceBytes or kMaxInvoiceDepth. Every error starts with `name`.
Result<Invoice> readInvoice(std::string_view xml, const std::string& name);

}  // namespace vesmo::documents
