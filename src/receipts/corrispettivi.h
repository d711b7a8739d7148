// `vesmo corrispettivi`: the daily takings of one shop (a VAT number) in a
// date range, through the signed-in session's REST services, into the
// register of the work directory; one line per channel with sends on the
// output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "documents/decimal.h"
#include "invoices/api_client.h"
#include "portal/clients.h"
#include "portal/clients_run.h"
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

// Signs in (unless the session is) in a browser of `timeout`, chooses the
// working user, opens the portal's main page and calls `work` with the
// page's REST client, its two values and the services' origin; a failure
// leaves the snapshot of `operation`. The browser is closed after, unless
// the session was signed in before (a run over clients). The wait for the
// home page after the working user's choice looks every `redirectTick`.
using ServicesWork = std::function<Status(ApiClient&, const authHeaders&, const std::string& origin)>;
Status inServices(Vesmo& session, Duration timeout, const char* operation, const ServicesWork& work,
                  Duration redirectTick = kRedirectTick);

// One line per channel: code, sends in the range, sends newly recorded,
// takings (exact, with a dot), tab-separated; `key` first when not empty (a
// run over several clients).
std::string channelLine(const ChannelResult& r, const std::string& key = "");

// Signs in (unless the session is), chooses the working user, and fetches
// the shop's takings of session.SearchParams' range into the register of
// session.DownloadParams.WorkDir; writes the lines to `out`. A shop
// without sends is a warning in the log and nothing printed.
Status Corrispettivi(Vesmo& session, ShopRequest req, std::FILE* out);

// The same without printing: the channels' results (none: no sends, a
// warning in the log).
Result<std::vector<ChannelResult>> fetchCorrispettivi(Vesmo& session, ShopRequest req);

// One client of a run over a clients file: its shop (the file's piva,
// else its working user's VAT number) fetched as above, in the run's
// signed-in browser. Ok with one line per channel (channelLine without the
// key); NessunCorrispettivo without sends; Errore when the shop failed, or
// some of its sends (its lines kept).
ClientOutcome corrispettiviForClient(Vesmo& session, ShopRequest req, const Cliente& c);

}  // namespace vesmo::receipts
