// Fetching one shop's daily takings into the register: the channels that
// have sends (the summary, or the channels asked for), each channel's list
// window by window (three months at most, a short list searched again in
// halves, as the invoice searches are), the detail of every send, the
// register's record, and one result per channel.
//
// The portal is reached through `Fetch`, a GET of a path under the
// services' origin that answers a status and a body: the API client in a
// run, a stand-in in the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "documents/decimal.h"
#include "logger/logger.h"
#include "register/store.h"

namespace vesmo::receipts {

struct Reply {
  int status = 0;
  std::string body;
};
using Fetch = std::function<Result<Reply>(const std::string& path)>;

struct ShopRequest {
  std::string piva;                   // the shop's VAT number
  std::string from, to;               // gg/mm/aaaa, both included
  std::vector<std::string> channels;  // codes; empty: those the summary reports
  bool onlyNew = false;               // sends already recorded are not fetched again
};

struct ChannelResult {
  std::string code;
  int64_t sends = 0;                                                 // in the range
  int64_t recorded = 0;                                              // newly recorded by this run
  documents::Decimal takings = documents::Decimal::fromUnits(0, 2);  // of the range, cancelled sends left out
  int failed = 0;                                                    // sends whose detail or amounts could not be read
};

// The results of the channels with sends, in the table's order (none:
// "nessun corrispettivo"). A send that fails is logged with its reason and
// counted; the others go on. A window whose list fails (a 5xx, an HTML page,
// an empty list with a warning), asked once more, fails the whole shop with
// the portal's text.
Result<std::vector<ChannelResult>> fetchShop(const Fetch& fetch, registro::Store& store, const ShopRequest& req,
                                             const logger::LoggerPtr& log);

}  // namespace vesmo::receipts
