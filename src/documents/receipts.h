// The daily takings a shop's device sends (corrispettivi), read from their
// XML file: the format DatiCorrispettivi, version COR10. A telematic cash
// register (RT) or a server of several (MC) sends per VAT rate or nature
// what it took, returned and voided since its last send (DatiRT); a vending
// machine (DA) sends its counters (DatiDA).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "documents/decimal.h"

namespace vesmo::documents {

// Limits of what is read, as for invoices: one send is a few kilobytes.
inline constexpr size_t kMaxReceiptsBytes = 5u << 20;
inline constexpr int kMaxReceiptsDepth = 32;

// One Riepilogo: the takings of one VAT rate or nature.
struct ReceiptsRow {
  std::optional<Decimal> rate;          // IVA/AliquotaIVA, percent
  std::optional<Decimal> tax;           // IVA/Imposta
  std::string nature;                   // Natura (N1..N6), when no VAT is charged
  bool ventilation = false;             // VentilazioneIVA = SI: the rate is set later
  Decimal amount;                       // Ammontare
  std::optional<Decimal> partial;       // ImportoParziale
  std::optional<Decimal> returns;       // TotaleAmmontareResi
  std::optional<Decimal> voided;        // TotaleAmmontareAnnulli
  std::optional<Decimal> notCollected;  // the NonRiscosso… amounts together
};

// DatiRT/Totali.
struct ReceiptsTotals {
  std::optional<Decimal> documents;   // NumeroDocCommerciali (a count)
  std::optional<Decimal> cash;        // PagatoContanti
  std::optional<Decimal> electronic;  // PagatoElettronico
};

// DatiDA/Periodo: a vending machine's counters for the period since its
// previous reading.
struct VendingPeriod {
  std::optional<Decimal> sold;       // Venduto
  std::optional<Decimal> collected;  // Incassato
  std::string previousReading;       // DataOraPrelievoPrec
};

struct ReceiptsSend {
  std::string progressive;  // Trasmissione/Progressivo
  std::string deviceType;   // Trasmissione/Dispositivo/Tipo: RT, MC, DA
  std::string deviceId;     // Trasmissione/Dispositivo/IdDispositivo
  std::string vatNumber;    // Trasmissione/PIVAEsercente: IdPaese and IdCodice, when present
  std::string taxCode;      // Trasmissione/CodiceFiscaleEsercente, when present
  std::string readAt;       // DataOraRilevazione, YYYY-MM-DDThh:mm:ss
  std::vector<ReceiptsRow> rows;
  std::optional<ReceiptsTotals> totals;
  std::optional<VendingPeriod> vending;
};

// Reads the send in `xml` with the safety of the invoice reader: text in
// UTF-8 or a declared Western encoding, elements by local name, no
// document type declaration, size and depth limited. A malformed amount
// fails the whole send with its text and place, never becoming 0. Every
// error starts with `name`.
Result<ReceiptsSend> readReceipts(std::string_view xml, const std::string& name);

}  // namespace vesmo::documents
