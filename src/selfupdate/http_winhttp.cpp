// HTTP(S) GET through WinHTTP: the system's proxy settings and certificate
// store, as every Windows program uses them. Redirects are followed here,
// not by WinHTTP, so that headers of our own (the access token) go to the
// original origin only and a scheme outside req.protocols is never used.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/duration.h"
#include "platform/windows_text.h"
#include "selfupdate/http.h"

namespace vesmo::selfupdate {

namespace {

using os::win::utf8;
using os::win::wide;

Error transportError(const std::string& url, std::string_view reason) {
  return Error(fmt::format("Get {}: {}", quote(url), reason));
}

// A URL as WinHTTP splits it. The path already ends with extra (the "?query#fragment" tail),
// because a request is opened with both in one string; parseUrl takes the tail off again.
struct Cracked {
  std::string scheme, host, path, user, extra;
  INTERNET_PORT port = 0;
};

std::optional<Cracked> splitUrl(const std::string& url) {
  std::wstring w = wide(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given text instead
  // of copying, so w must stay alive until the parts below are converted.
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = c.dwUserNameLength =
      static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &c)) return std::nullopt;
  Cracked p;
  p.user = utf8(std::wstring_view(c.lpszUserName, c.dwUserNameLength));
  p.extra = utf8(std::wstring_view(c.lpszExtraInfo, c.dwExtraInfoLength));
  p.scheme = utf8(std::wstring_view(c.lpszScheme, c.dwSchemeLength));
  std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(), [](unsigned char ch) { return std::tolower(ch); });
  p.host = utf8(std::wstring_view(c.lpszHostName, c.dwHostNameLength));
  std::transform(p.host.begin(), p.host.end(), p.host.begin(), [](unsigned char ch) { return std::tolower(ch); });
  p.path = utf8(std::wstring_view(c.lpszUrlPath, c.dwUrlPathLength)) +
           utf8(std::wstring_view(c.lpszExtraInfo, c.dwExtraInfoLength));
  if (p.path.empty()) p.path = "/";
  p.port = c.nPort;
  if (p.host.empty()) return std::nullopt;
  return p;
}

// Compares whole items of the comma-separated list, so "http" does not let "https" through. The
// scheme must come in lowercase, as splitUrl gives it.
bool allowed(const std::string& protocols, const std::string& scheme) {
  size_t start = 0;
  // For "http,https" (10 characters) the items start at 0 and 5; the last one sets start to 11,
  // which ends the loop.
  while (start <= protocols.size()) {
    size_t end = protocols.find(',', start);
    if (end == std::string::npos) end = protocols.size();
    if (protocols.substr(start, end - start) == scheme) return true;
    start = end + 1;
  }
  return false;
}

// The handles of one transfer; closing them (from the Context's end, on
// another thread) makes a blocked WinHTTP call return at once.
struct Handles {
  // Guards the fields below, which the thread in httpGet shares with the Context's end callback.
  std::mutex mu;
  bool closed = false;
  HINTERNET session = nullptr, connect = nullptr, request = nullptr;
  void closeRequest() {
    std::lock_guard lock(mu);
    if (request) ::WinHttpCloseHandle(request);
    if (connect) ::WinHttpCloseHandle(connect);
    // Cleared so that a second close does nothing, and so that a null request after a redirect
    // means that opening the next one failed.
    request = connect = nullptr;
  }
  void closeAll() {
    // Called before taking the lock: closeRequest locks the same mutex, which is not recursive.
    closeRequest();
    std::lock_guard lock(mu);
    if (session) ::WinHttpCloseHandle(session);
    session = nullptr;
    // Tells httpGet not to open another request on a session that is gone.
    closed = true;
  }
};

// Asks twice: the first call has no buffer and fails with the size needed in bytes, the second
// fills the buffer. A header that is absent gives "".
std::string headerText(HINTERNET req, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring buf(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  // On success the size no longer counts the terminating null: "OK" needs 6 bytes at first, then
  // reports 4, which leaves 2 characters.
  buf.resize(size / sizeof(wchar_t));
  return utf8(buf);
}

}  // namespace

Result<std::optional<UrlParts>> parseUrl(const std::string& url) {
  auto c = splitUrl(url);
  if (!c) return std::optional<UrlParts>();
  UrlParts p;
  p.scheme = c->scheme;
  p.host = c->host;
  p.user = c->user;
  size_t q = c->extra.find('?'), f = c->extra.find('#');
  if (f != std::string::npos) p.fragment = c->extra.substr(f + 1);
  // A '?' after the '#' belongs to the fragment. For "?a=1#top", q is 0 and f is 4, so 3
  // characters are taken: "a=1".
  if (q != std::string::npos && q < f) p.query = c->extra.substr(q + 1, f == std::string::npos ? f : f - q - 1);
  p.path = c->path.substr(0, c->path.size() - c->extra.size());
  // The port only when the URL names one.
  size_t start = url.find("://");
  std::string authority = url.substr(start == std::string::npos ? 0 : start + 3);
  // Narrows the text to host and port: "u@host:8443/x" loses its path here and its user in the
  // next step, leaving "host:8443".
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  size_t colon = authority.rfind(':');
  // A ']' after the last colon means that the colon is inside an IPv6 address such as "[::1]", not
  // in front of a port.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    p.port = std::to_string(c->port);
  }
  return std::optional<UrlParts>(std::move(p));
}

bool sameOrigin(const std::string& a, const std::string& b) {
  auto pa = splitUrl(a);
  auto pb = splitUrl(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

Result<HttpResponse> httpGet(const ContextPtr& ctx, const HttpRequest& req) {
  // Asked first whenever a WinHTTP call fails: the Context's end closes the handles under the
  // call, and its error must win over the one that this causes.
  auto ended = [&]() -> std::optional<Error> {
    if (auto err = ctx->err()) return Error::wrap(transportError(req.url, err->message()).message(), *err);
    return std::nullopt;
  };
  if (auto e = ended()) return fail(*e);

  // Shared with the end callback, so the mutex and handles outlive this function if the callback
  // is still running.
  auto h = std::make_shared<Handles>();
  h->session = ::WinHttpOpen(L"vesmo", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
  if (h->session == nullptr) {
    // Before Windows 8.1: the proxy of the system's WinHTTP settings.
    h->session = ::WinHttpOpen(L"vesmo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (h->session == nullptr) return fail(transportError(req.url, "unable to start an HTTP transfer"));
  // WinHTTP takes whole milliseconds and reads 0 as no limit, so a short limit is rounded up: 0.4
  // ms becomes 1.
  auto ms = [](Duration d) {
    return d > Duration::zero()
               ? static_cast<int>(std::max<int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(d).count()))
               : 0;  // no limit
  };
  ::WinHttpSetTimeouts(h->session, 0, ms(req.connectTimeout), 0, ms(req.stallTimeout));
  uint64_t wake = ctx->onDone([h] { h->closeAll(); });
  struct Unregister {
    const ContextPtr& ctx;
    uint64_t wake;
    std::shared_ptr<Handles> h;
    // Runs on every return from here on, so the error paths below need not close handles
    // themselves.
    ~Unregister() {
      ctx->removeOnDone(wake);
      h->closeAll();
    }
  } unregister{ctx, wake, h};

  auto stalled = [&]() -> Result<HttpResponse> {
    return fail(transportError(req.url, fmt::format("no data received for {}, the transfer stalled",
                                                    formatDuration(req.stallTimeout))));
  };
  // The origin of the first URL, kept while url moves along the redirects; it decides whether
  // req.headers are sent.
  const auto origin = splitUrl(req.url);
  std::string url = req.url;
  for (int redirects = 0;; redirects++) {
    auto parts = splitUrl(url);
    if (!parts) return fail(transportError(req.url, "invalid URL"));
    // Checked on each round, so a redirect cannot leave the permitted schemes either.
    if (!allowed(req.protocols, parts->scheme)) {
      return fail(transportError(req.url, fmt::format("protocol \"{}\" not supported or disabled", parts->scheme)));
    }
    const bool https = parts->scheme == "https";
    {
      // Held while opening, so the end callback cannot close the session between the check and the
      // calls that use it.
      std::lock_guard lock(h->mu);
      if (h->closed) break;
      h->connect = ::WinHttpConnect(h->session, wide(parts->host).c_str(), parts->port, 0);
      if (h->connect != nullptr) {
        h->request = ::WinHttpOpenRequest(h->connect, L"GET", wide(parts->path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
      }
      // Covers a failed connect too, since request is then still null.
      if (h->request == nullptr) {
        DWORD e = ::GetLastError();
        return fail(transportError(req.url, os::win::errorText(e)));
      }
      DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
      ::WinHttpSetOption(h->request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    }
    HINTERNET r = h->request;
    std::wstring headers;
    const bool sameAsFirst = origin && parts->scheme == origin->scheme && parts->host == origin->host &&
                             parts->port == origin->port;
    if (sameAsFirst) {
      for (const auto& line : req.headers) headers += wide(line) + L"\r\n";
    }
    // Sending includes connecting; a timeout while waiting for the answer
    // is a server that connected and then said nothing: a stall.
    bool sent = ::WinHttpSendRequest(r, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                     headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    if (!sent || !::WinHttpReceiveResponse(r, nullptr)) {
      // Read before anything else can overwrite the thread's last error.
      DWORD e = ::GetLastError();
      if (auto err = ended()) return fail(*err);
      if (e == ERROR_WINHTTP_TIMEOUT && !sent && req.connectTimeout > Duration::zero()) {
        return fail(transportError(req.url,
                                   fmt::format("no connection within {}", formatDuration(req.connectTimeout))));
      }
      if (e == ERROR_WINHTTP_TIMEOUT && sent && req.stallTimeout > Duration::zero()) return stalled();
      return fail(transportError(req.url, os::win::errorText(e)));
    }

    HttpResponse res;
    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
    res.status = static_cast<long>(status);
    std::string reason = headerText(r, WINHTTP_QUERY_STATUS_TEXT);
    res.statusLine = reason.empty() ? fmt::format("{} {}", status, statusText(res.status))
                                    : fmt::format("{} {}", status, reason);
    res.contentType = headerText(r, WINHTTP_QUERY_CONTENT_TYPE);

    // A redirect status without a Location falls through and is returned as an ordinary response.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      std::string location = headerText(r, WINHTTP_QUERY_LOCATION);
      if (!location.empty()) {
        // Ten redirects are followed; the eleventh, met when redirects is 10, fails.
        if (redirects >= 10) return fail(transportError(req.url, "stopped after 10 redirects"));
        if (location.find("://") == std::string::npos) {
          // A path on the same server.
          std::string base = parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port);
          location = location.starts_with("/") ? base + location : base + "/" + location;
        }
        url = location;
        // Frees the request and connection but keeps the session for the next round.
        h->closeRequest();
        continue;
      }
    }

    for (;;) {
      DWORD got = 0;
      char buf[65536];
      if (!::WinHttpReadData(r, buf, sizeof buf, &got)) {
        DWORD e = ::GetLastError();
        if (auto err = ended()) return fail(*err);
        if (e == ERROR_WINHTTP_TIMEOUT) return stalled();
        return fail(transportError(req.url, os::win::errorText(e)));
      }
      if (got == 0) break;
      // Tested before appending: with a limit of 100, 90 bytes held and 20 more fail, while
      // exactly 100 pass.
      if (req.maxBody > 0 && res.body.size() + got > req.maxBody) {
        return fail(transportError(req.url, fmt::format("response body larger than {} bytes", req.maxBody)));
      }
      res.body.append(buf, got);
    }
    return res;
  }
  // Reached only when the handles were found closed before a request was opened.
  if (auto e = ended()) return fail(*e);
  return fail(transportError(req.url, "transfer did not finish"));
}

}  // namespace vesmo::selfupdate
