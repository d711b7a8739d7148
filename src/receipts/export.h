// `vesmo registro --corrispettivi`: the daily takings in the register, as a
// table or a CSV, xlsx or JSON file written as the invoices' exports are
// (one line per VAT rate or nature of each send, or one per send with its
// rows in JSON), or with --totali the figures per VAT rate or nature of the
// range that a practice copies into the VAT return.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "logger/logger.h"
#include "register/export.h"
#include "register/registro.h"

namespace vesmo::receipts {

// The columns of the sends' lines and of the totals' lines.
const std::vector<registro::Column>& sendColumns();
const std::vector<registro::Column>& totalColumns();

// A send of the JSON export: cliente, canale, dispositivo, idInvio, data
// (gg/mm/aaaa), ora, annullato, incasso, fonte and its righe, each with
// aliquota, natura or ventilazione, then imponibile, imposta, resi,
// annulli; amounts as exact decimal strings with a point.
json::Value sendObject(const registro::ReceiptsSendRecord& send, const std::optional<documents::Decimal>& takings);

// The request of registro (its --cliente, --dalladata, --alladata,
// --output, --workdir; --tipologia and --righe are the invoices' and are
// refused) and whether the totals are asked for. The range is the reading's
// day. Prints the table, or writes the file and prints its path.
Status RegistroCorrispettivi(const registro::RegistroRequest& r, bool totals, std::FILE* out,
                             const logger::LoggerPtr& log);

}  // namespace vesmo::receipts
