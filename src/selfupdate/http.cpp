#include "selfupdate/http.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>

#include "base/duration.h"
#include "selfupdate/curl_api.h"

namespace vesmo::selfupdate {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

struct Transfer {
  const Context* ctx = nullptr;
  uint64_t maxBody = 0;
  bool tooLarge = false;
  // When the server last sent something.
  Clock::time_point lastData = Clock::now();
  HttpResponse res;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->lastData = Clock::now();
  if (t->res.body.size() + len > t->maxBody) {
    t->tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  t->res.body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->lastData = Clock::now();
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or a 100 Continue): forget
    // what the previous one said.
    t->res.contentType.clear();
    t->res.body.clear();
    auto sp = line.find(' ');
    std::string rest = sp == std::string_view::npos ? "" : trim(line.substr(sp + 1));
    auto sp2 = rest.find(' ');
    std::string code = rest.substr(0, sp2);
    std::string reason = sp2 == std::string::npos ? "" : trim(rest.substr(sp2 + 1));
    long num = std::strtol(code.c_str(), nullptr, 10);
    if (reason.empty()) reason = statusText(num);
    t->res.statusLine = reason.empty() ? code : code + " " + reason;
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && lower(std::string(line.substr(0, colon))) == "content-type") {
    t->res.contentType = trim(line.substr(colon + 1));
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->done() ? 1 : 0;  // non-zero aborts the transfer
}

Error transportError(const std::string& url, std::string_view reason) {
  return Error(fmt::format("Get {}: {}", quote(url), reason));
}

struct Origin {
  std::string scheme, host, port;
};

// URLs are split by curl's own parser, so that the origin compared is the
// one curl will connect to. Without libcurl nothing is the same origin (and
// the request that follows fails with the reason).
std::optional<Origin> splitUrl(const std::string& url) {
  auto api = curlApi();
  if (!api) return std::nullopt;
  const CurlApi& curl = **api;
  CURLU* u = curl.url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> out;
  if (curl.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl.url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl.url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl.url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = Origin{lower(scheme), lower(host), port};
    }
    curl.free(scheme);
    curl.free(host);
    curl.free(port);
  }
  curl.url_cleanup(u);
  return out;
}

}  // namespace

Result<std::optional<UrlParts>> parseUrl(const std::string& url) {
  auto api = curlApi();
  if (!api) return fail(api.error());
  const CurlApi& curl = **api;
  CURLU* u = curl.url();
  if (u == nullptr) return std::optional<UrlParts>();
  std::optional<UrlParts> out;
  if (curl.url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts p;
    auto part = [&](CURLUPart which, std::string& to) {
      char* v = nullptr;
      CURLUcode rc = curl.url_get(u, which, &v, 0);
      if (rc == CURLUE_OK) to = v;
      curl.free(v);
      return rc;
    };
    if (part(CURLUPART_SCHEME, p.scheme) == CURLUE_OK && part(CURLUPART_HOST, p.host) == CURLUE_OK) {
      part(CURLUPART_PORT, p.port);
      part(CURLUPART_PATH, p.path);
      part(CURLUPART_USER, p.user);
      part(CURLUPART_QUERY, p.query);
      part(CURLUPART_FRAGMENT, p.fragment);
      out = std::move(p);
    }
  }
  curl.url_cleanup(u);
  return out;
}

bool sameOrigin(const std::string& a, const std::string& b) {
  auto pa = splitUrl(a);
  auto pb = splitUrl(b);
  return pa && pb && pa->scheme == pb->scheme && pa->host == pb->host && pa->port == pb->port;
}

Result<HttpResponse> httpGet(const ContextPtr& ctx, const HttpRequest& req) {
  if (auto err = ctx->err()) return fail(Error::wrap(transportError(req.url, err->message()).message(), *err));
  auto api = curlApi();
  if (!api) return fail(transportError(req.url, api.error().message()));
  const CurlApi& curl = **api;

  std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
  // The Context's end callback may still run on another thread after we
  // unregistered it, so it holds its own reference to the multi handle.
  std::shared_ptr<CURLM> multi(curl.multi_init(), curl.multi_cleanup);
  if (!easy || !multi) return fail(transportError(req.url, "unable to start an HTTP transfer"));

  Transfer t;
  t.ctx = ctx.get();
  t.maxBody = req.maxBody;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  for (const auto& h : req.headers) {
    curl_slist* grown = curl.slist_append(headers, h.c_str());
    if (grown == nullptr) {
      curl.slist_free_all(headers);
      return fail(transportError(req.url, "unable to start an HTTP transfer"));
    }
    headers = grown;
  }
  std::unique_ptr<curl_slist, decltype(curl.slist_free_all)> headerGuard(headers, curl.slist_free_all);

  CURL* e = easy.get();
  // Every option matters (an older libcurl that does not know the protocol
  // list would otherwise allow any scheme), so a refused one stops here.
  CURLcode setRc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setRc == CURLE_OK) setRc = curl.easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_PROTOCOLS_STR, req.protocols.c_str());
  set(CURLOPT_REDIR_PROTOCOLS_STR, req.protocols.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Headers of our own (the access token) go to the original host only.
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_USERAGENT, "vesmo");
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_HEADERFUNCTION, onHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, onProgress);
  set(CURLOPT_XFERINFODATA, &t);
  if (req.connectTimeout > Duration::zero()) {
    // At least 1 ms: 0 would mean curl's own default.
    set(CURLOPT_CONNECTTIMEOUT_MS,
        std::max(1L,
                 static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(req.connectTimeout).count())));
  }

  if (setRc != CURLE_OK) {
    return fail(transportError(req.url,
                               fmt::format("unable to set up the HTTP transfer: {}", curl.easy_strerror(setRc))));
  }

  curl.multi_add_handle(multi.get(), e);
  uint64_t wake = ctx->onDone([multi, wakeup = curl.multi_wakeup] { wakeup(multi.get()); });

  // The stall limit is watched here rather than with curl's low-speed
  // check, which counts whole seconds and only body bytes.
  const bool watchStall = req.stallTimeout > Duration::zero();
  bool stalled = false;
  t.lastData = Clock::now();
  int running = 0;
  CURLMcode mc = curl.multi_perform(multi.get(), &running);
  while (mc == CURLM_OK && running > 0 && !ctx->done()) {
    auto wait = std::chrono::milliseconds(1000);
    if (watchStall) {
      const Duration quiet = Clock::now() - t.lastData;
      if (quiet >= req.stallTimeout) {
        stalled = true;
        break;
      }
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(req.stallTimeout - quiet));
    }
    mc = curl.multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (mc == CURLM_OK) mc = curl.multi_perform(multi.get(), &running);
  }
  ctx->removeOnDone(wake);

  CURLcode rc = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl.multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
      rc = msg->data.result;
      finished = true;
    }
  }
  curl.multi_remove_handle(multi.get(), e);

  if (auto err = ctx->err()) return fail(Error::wrap(transportError(req.url, err->message()).message(), *err));
  if (mc != CURLM_OK) return fail(transportError(req.url, curl.multi_strerror(mc)));
  if (stalled && !finished) {
    return fail(transportError(req.url, fmt::format("no data received for {}, the transfer stalled",
                                                    formatDuration(req.stallTimeout))));
  }
  if (t.tooLarge) {
    return fail(transportError(req.url, fmt::format("response body larger than {} bytes", req.maxBody)));
  }
  if (!finished) return fail(transportError(req.url, "transfer did not finish"));
  // Curl's only time limit here is the one on connecting (the others are
  // watched above); its wording of it differs from version to version.
  if (rc == CURLE_OPERATION_TIMEDOUT && req.connectTimeout > Duration::zero()) {
    return fail(transportError(req.url, fmt::format("no connection within {}", formatDuration(req.connectTimeout))));
  }
  if (rc != CURLE_OK) return fail(transportError(req.url, errbuf[0] ? errbuf : curl.easy_strerror(rc)));

  curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.res.status);
  if (t.res.statusLine.empty()) t.res.statusLine = fmt::format("{} {}", t.res.status, statusText(t.res.status));
  return std::move(t.res);
}

}  // namespace vesmo::selfupdate
