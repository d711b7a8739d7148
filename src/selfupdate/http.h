// A plain HTTP(S) GET over libcurl, bounded by a Context: when the Context
// ends, the transfer is aborted at once and the Context's error is returned.
#pragma once

#include <cstdint>
#include <optional>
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
  // Longest wait for the connection (TCP and TLS) to be set up; zero: no
  // limit of our own.
  Duration connectTimeout{};
  // Longest time without a byte from the server (headers or body) before
  // the transfer is given up as stalled; zero: no limit.
  Duration stallTimeout{};
};

struct HttpResponse {
  long status = 0;
  // Code and reason phrase, "404 Not Found".
  std::string statusLine;
  std::string contentType;
  std::string body;
};

// Transport failures read `Get "<url>": <reason>`; a stalled transfer gives
// the reason "no data received for <stallTimeout>, the transfer stalled",
// one that cannot connect in time "no connection within <connectTimeout>";
// an ended Context gives
// its own error ("context canceled", "context deadline exceeded") in the
// place of the reason, still recognisable with isCanceled/isDeadlineExceeded.
Result<HttpResponse> httpGet(const ContextPtr& ctx, const HttpRequest& req);

// The reason phrase of a status code ("Not Found"), "" when unknown.
std::string statusText(long code);

// The parts of a URL as the HTTP transport itself reads them (the port only
// when the URL names one); nullopt when the transport does not accept the
// URL. Fails only when there is no transport to ask.
struct UrlParts {
  std::string scheme, host, port, path, user, query, fragment;
};
Result<std::optional<UrlParts>> parseUrl(const std::string& url);

// True when both URLs name the same scheme, host and port.
bool sameOrigin(const std::string& a, const std::string& b);

}  // namespace vesmo::selfupdate
