// The replies of the portal's REST services for daily takings, read: the
// summary (sends per channel), a channel's list of sends, the detail of one
// send. Amounts come as the portal writes them ("+000000001254,00", or
// with a point, or as JSON numbers) and are read exactly; one that cannot
// be read fails that send alone, with its text, and never becomes 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "documents/decimal.h"
#include "receipts/channels.h"

namespace vesmo::receipts {

using documents::Decimal;

// Sends per channel code, for the channels the summary names; a channel it
// leaves out or counts as 0 is absent.
Result<std::map<std::string, int64_t>> parseSummary(std::string_view body);

// One send of a list.
struct Send {
  std::string id;                    // idInvio (DC: the document's identifier)
  std::string readAt;                // timeRilevazione as YYYY-MM-DDThh:mm:ss
  std::string receivedAt;            // dataAccoglienzaFile, as the portal writes it
  std::string device;                // matricolaDispositivo
  std::string deviceType;            // tipoDispositivo
  std::optional<Decimal> amount;     // importo: the takings the send reports
  std::optional<Decimal> taxable;    // ammontareTotale
  std::optional<Decimal> tax;        // impostaTotale
  std::optional<Decimal> collected;  // DA: totaleIncassato, a cumulative counter
  std::string readingMode;           // DA: modalitaRilevazione
  bool cancelled = false;            // CA: statoIdInvio 1
  // Why this send cannot be used (an amount or a time that cannot be
  // read): the send fails with it, the others go on.
  std::string fault;
};

struct SendList {
  std::vector<Send> sends;
  std::optional<int64_t> total;  // totaleCorrispettivi / totaleElementi
  // The portal's messages of severity WARNING or worse: with them an empty
  // list is a failure, not "no sends".
  std::vector<std::string> troubles;
};

// A channel's list: {"corrispettivi": [...], "totaleCorrispettivi": n}, or
// for DC {"elenco": [...], "totaleElementi": n}; "messages" as in every
// reply. A reply that is no object, or a field of the wrong kind, fails it
// whole.
Result<SendList> parseList(const Channel& c, std::string_view body);

// One row of a send's detail: one VAT rate or nature.
struct DetailRow {
  std::optional<Decimal> rate;  // aliquota, percent
  std::string nature;           // natura
  bool ventilation = false;     // ventilazione
  Decimal taxable;              // imponibile
  Decimal tax;                  // imposta
  Decimal returns;              // resi
  Decimal voided;               // annullato
};

// The detail of one send: datiContabiliRT_MC[] (RT, MC), datiContabiliDA
// (DA, one row or several), the fuel detail (CA), listaAliquota[] (DC).
Result<std::vector<DetailRow>> parseDetail(const Channel& c, std::string_view body);

// A time as the lists write it, "30/03/2025 20:00[:ss]" or ISO
// "2025-03-30T20:00:00[.fff][zone]", as YYYY-MM-DDThh:mm:ss; nothing when it
// is neither.
std::optional<std::string> isoTime(std::string_view text);

// An amount of a reply: a string with a comma or a point, or a number.
Result<Decimal> replyAmount(const nlohmann::json& v);

}  // namespace vesmo::receipts
