// `vesmo corrispettivi`: the daily takings of one shop (a VAT number) in a
// date range, through the signed-in session's REST services, into the
// register of the work directory; one line per channel with sends on the
// output.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "documents/decimal.h"
#include "portal/session.h"
#include "receipts/run.h"

namespace vesmo::receipts {

// The time limit of the browser session of a fetch of daily takings.
inline constexpr std::chrono::seconds kReceiptsTimeout{7200};

// The shop's VAT number: `piva` when given (eleven digits), else the
// working user's code when it is one (the delegating subject's, else the
// appointing subject's, else the signed-in user's), else an error that asks
// for --piva. Checked before any browser starts.
Result<std::string> shopVatNumber(const std::string& piva, const Vesmo& session);

// One line per channel: code, sends in the range, sends newly recorded,
// takings (exact, with a dot), tab-separated; `key` first when not empty (a
// run over several clients).
std::string channelLine(const ChannelResult& r, const std::string& key = "");

// Signs in (unless the session is), chooses the working user, and fetches
// the shop's takings of session.SearchParams' range into the register of
// session.DownloadParams.WorkDir; writes the lines to `out`. A shop
// without sends is a warning in the log and nothing printed.
Status Corrispettivi(Vesmo& session, ShopRequest req, std::FILE* out);

}  // namespace vesmo::receipts
