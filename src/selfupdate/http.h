// A plain HTTP(S) GET over libcurl, bounded by a Context: when the Context
// ends, the transfer is aborted at once and the Context's error is returned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vesmo::selfupdate {

struct HttpRequest {
  std::string url;
  // Extra request headers, "Name: value".
  std::vector<std::string> headers;
  // Schemes curl may use for the request and its redirects: "https", or
  // "http,https" for a release server reached over plain http.
  std::string protocols = "https";
  // A body larger than this aborts the transfer with an error.
  uint64_t maxBody = 0;
};

struct HttpResponse {
  long status = 0;
  // Code and reason phrase, "404 Not Found".
  std::string statusLine;
  std::string contentType;
  std::string body;
};

// Transport failures read `Get "<url>": <reason>`; an ended Context gives
// its own error ("context canceled", "context deadline exceeded") in the
// place of the reason, still recognisable with isCanceled/isDeadlineExceeded.
Result<HttpResponse> httpGet(const ContextPtr& ctx, const HttpRequest& req);

// The reason phrase of a status code ("Not Found"), "" when unknown.
std::string statusText(long code);

// True when both URLs name the same scheme, host and port.
bool sameOrigin(const std::string& a, const std::string& b);

}  // namespace vesmo::selfupdate
