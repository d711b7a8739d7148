// The channels through which a shop's takings reach the portal, in one
// table: a telematic cash register (RT), a server of several registers
// (MC), a vending machine (DA), a fuel pump (CA), and the commercial
// documents issued online through the portal's own procedure (DC). For
// each: its key in the summary reply, and where its list and the detail of
// one send are under the services' REST address.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesmo::receipts {

struct Channel {
  std::string_view code;        // RT, MC, DA, CA, DC: what --canale takes and what is printed
  std::string_view summaryKey;  // its count in the summary reply
  std::string_view name;        // for messages: "registratori telematici"
  // Whether its sends carry cumulative counters, whose takings are the
  // difference between readings (vending machines).
  bool cumulative = false;
  // Whether the portal lists it in the summary list by type (all but DC,
  // whose documents have a search of their own).
  bool listedByType = true;
};

// Every channel, in the order of the output.
std::span<const Channel> channels();
// The channel of that code (case as typed is ignored), or nothing.
const Channel* findChannel(std::string_view code);

// The codes of a --canale value ("RT,da, MC"), each once, in the table's
// order; an unknown one fails naming it; an empty value gives none.
Result<std::vector<std::string>> parseChannels(std::string_view list);

// The summary of [dal, al] (ddMMyyyy) for a VAT number: counts per channel.
std::string summaryPath(std::string_view dal, std::string_view al, std::string_view piva);
// The list of one channel's sends in [dal, al].
std::string listPath(const Channel& c, std::string_view dal, std::string_view al, std::string_view piva);
// The detail of one send (its idInvio, percent-encoded); a "." or ".."
// identifier is refused.
Result<std::string> detailPath(const Channel& c, std::string_view id);

}  // namespace vesmo::receipts
