// The client of the portal's REST services. Requests never leave the program
// directly: each one is a synchronous request that a script runs inside the
// signed-in page of the services host, so that the browser adds the portal's
// session cookies itself. The program adds the two values the portal's web
// application keeps in the page: the token ("x-token") and the B2B cookie
// value ("x-b2bcookie").
//
// This header holds ApiClient, the operations that talk to the page, and the
// records they give; the invoice-list reply and the pure pieces (addresses,
// dates, file names) are in api_reply.h, a file reply and its saving in
// api_file.h.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "invoices/api_file.h"
#include "invoices/step_limit.h"
#include "portal/session.h"

namespace vesmo {

// How long fetchAuthHeaders looks for the two values, and how often.
inline constexpr std::chrono::seconds kAuthHeadersTimeout{20};
inline constexpr std::chrono::milliseconds kAuthHeadersTick{350};

// The two authorisation values; an empty one is not sent. JSON "xToken" and
// "xB2BCookie" in the page's answer.
struct authHeaders {
  std::string XToken;
  std::string XB2BCookie;
};

// What the list script gives: the HTTP status and the response text.
struct apiResponse {
  int Status = 0;    // "status"
  std::string Body;  // "body"
};

// The files a file request starts in the page besides its own, each asked
// for once and kept there until a later request for it takes the reply:
// `Then` follows the file asked for, and each of `Later` (a [file, then]
// pair), only once that file has come whole (status 200, not empty). The
// addresses are complete; an empty `then` starts nothing.
struct apiFilesAhead {
  std::string Then;
  std::vector<std::pair<std::string, std::string>> Later;
};

// A reply the page received for a request started ahead, taken out of the
// page before it loads again, with the values it was made with.
struct apiKeptFile {
  std::string URL;
  std::string XToken;
  std::string XB2BCookie;
  apiFileResponse Reply;
};

// The portal API client, working in the signed-in page of the services host
// of a portal session. Errors are returned, never logged. Each request and
// each reload of the page has `stepLimit` of its own (withinStepLimit),
// inside the session's limit.
class ApiClient {
 public:
  explicit ApiClient(Vesmo& session, Duration stepLimit = kInvoiceStepTimeout)
      : session(session), stepLimit(stepLimit) {}

  // The token and the B2B value from the page, looked for every `tick` until
  // one shows up or `limit` has passed (no error then: both may be empty);
  // a B2B value the page cannot read comes from the browser's cookie store.
  Result<authHeaders> fetchAuthHeaders(Duration limit = kAuthHeadersTimeout, Duration tick = kAuthHeadersTick);
  // One GET of a JSON address: status and body, whatever the status.
  Result<apiResponse> fetchFattureByAPI(const std::string& token, const std::string& b2b, const std::string& url);
  // A POST of `body` (of type `contentType`) to `url` from inside the page,
  // with the page's two values: its status and text.
  Result<apiResponse> postByAPI(const std::string& token, const std::string& b2b, const std::string& url,
                                const std::string& contentType, const std::string& body);
  // One GET of a file: status, bytes and Content-Disposition.
  Result<apiFileResponse> fetchFileByAPI(const std::string& token, const std::string& b2b, const std::string& url);
  // The reply for url (kept in the page from an earlier start, else asked
  // for now), first, then (if gather) the replies of requests started
  // earlier that have come back meanwhile; starts the requests of `ahead`
  // (apiFilesAhead). An empty url waits for every request kept in the page
  // and gives all their replies, so that a reload loses none.
  Result<std::vector<apiKeptFile>> fetchFilesByAPI(const std::string& token, const std::string& b2b,
                                                   const std::string& url, const apiFilesAhead& ahead = {},
                                                   bool gather = true);
  Result<std::vector<apiKeptFile>> takeKeptAPIFiles();
  // One file of one invoice into folder (saveFatturaAPIFile); gives its path.
  Result<std::string> downloadFatturaAPIFile(const std::string& token, const std::string& b2b,
                                             const std::string& folder, const std::string& id, const std::string& kind,
                                             const std::string& suffix);
  // Loads the portal page `url` from the server and waits for its body.
  Status keepAliveFattureAPISession(const std::string& url);

 private:
  Vesmo& session;
  Duration stepLimit;
};

}  // namespace vesmo
