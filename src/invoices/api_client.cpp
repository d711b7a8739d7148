// The API client's operations on the signed-in page: the authorisation
// values, the list and file requests, and the page reload that keeps the
// portal session open.
#include "invoices/api_client.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/unicode.h"
#include "browser/actions.h"
#include "invoices/api_reply.h"
#include "portal/portal.h"
#include "portal/session.h"

namespace vesmo {

namespace {

// Looks for the token and the B2B value where the portal's web application
// keeps them: listed storage keys, then any storage key holding a word, then
// the page's readable cookies.
constexpr const char* kAuthScript = R"JS((() => {
  const stores = () => {
    const out = [];
    try { if (window.localStorage) out.push(window.localStorage); } catch (e) {}
    try { if (window.sessionStorage) out.push(window.sessionStorage); } catch (e) {}
    return out;
  };
  const byKeys = (keys) => {
    for (const k of keys) {
      for (const s of stores()) {
        try { const v = s.getItem(k); if (v) return v; } catch (e) {}
      }
    }
    return '';
  };
  const bySubstring = (part) => {
    for (const s of stores()) {
      try {
        for (let i = 0; i < s.length; i++) {
          const k = s.key(i);
          if (k && k.toLowerCase().includes(part)) { const v = s.getItem(k); if (v) return v; }
        }
      } catch (e) {}
    }
    return '';
  };
  const byCookie = (name) => {
    for (const c of (document.cookie || '').split(';')) {
      const t = c.trim();
      if (t.startsWith(name + '=')) { const v = decodeURIComponent(t.slice(name.length + 1)); if (v) return v; }
    }
    return '';
  };
  const xToken = byKeys(['x-token', 'xToken', 'X-TOKEN', 'token', 'authToken']) || bySubstring('token') ||
      byCookie('x-token');
  const xB2BCookie = byKeys(['x-b2bcookie', 'xB2BCookie', 'XB2BCookie', 'b2bcookie']) || bySubstring('b2b') ||
      byCookie('B2BCookie') || byCookie('x-b2bcookie');
  return {xToken: String(xToken), xB2BCookie: String(xB2BCookie)};
})())JS";

// One GET of a JSON address with the authorisation headers. It does not
// block the page, and the page gives it up after `limit` milliseconds: a
// reply that never ends must not leave the page busy with it.
constexpr const char* kListScript = R"JS((url, token, b2b, limit) => new Promise((resolve, reject) => {
  const x = new XMLHttpRequest();
  x.open('GET', url, true);
  x.timeout = limit;
  x.setRequestHeader('Accept', 'application/json, text/plain, */*');
  if (token) x.setRequestHeader('x-token', token);
  if (b2b) x.setRequestHeader('x-b2bcookie', b2b);
  x.onload = () => resolve({status: x.status, body: x.responseText || ''});
  x.onerror = () => reject(new Error('NetworkError: richiesta fallita: ' + url));
  x.ontimeout = () => reject(new Error('TimeoutError: richiesta senza risposta entro ' + limit + 'ms: ' + url));
  x.send(null);
}))JS";

// The same as a POST of a body.
constexpr const char* kPostScript = R"JS((url, token, b2b, limit, type, body) => new Promise((resolve, reject) => {
  const x = new XMLHttpRequest();
  x.open('POST', url, true);
  x.timeout = limit;
  x.setRequestHeader('Accept', 'application/json, text/plain, */*');
  x.setRequestHeader('Content-Type', type);
  if (token) x.setRequestHeader('x-token', token);
  if (b2b) x.setRequestHeader('x-b2bcookie', b2b);
  x.onload = () => resolve({status: x.status, body: x.responseText || ''});
  x.onerror = () => reject(new Error('NetworkError: richiesta fallita: ' + url));
  x.ontimeout = () => reject(new Error('TimeoutError: richiesta senza risposta entro ' + limit + 'ms: ' + url));
  x.send(body);
}))JS";

// The file requests, run in the page without blocking it (a blocking
// request costs the page several milliseconds more per file). Each file is
// asked for once: a started request is kept in the page under its address
// and authorisation values until its reply is handed over.
//
// Called with a url, the script gives the reply for it (a kept one, else a
// new request's; a network failure is thrown), followed, if `gather`, by the
// replies of kept requests that have already come back. Meanwhile it starts
// the requests of `ahead`, the later invoices' files as [address, then]
// pairs. `then`, for the file asked now as for each of `ahead`, is the
// invoice's metadata file: asked for only once the invoice file has come
// whole (status 200, not empty), as it would be in turn.
//
// Called with an empty url, it waits for every kept request (and the
// metadata requests they start) and gives all their replies; requests that
// failed outright are dropped, to be asked again in turn. This runs before a
// reload, which would lose them.
//
// Either way the page waits at most `limit` milliseconds: then it gives up
// the request asked for (or every kept one), so that a reply that never ends
// does not keep a request open in the page.
constexpr const char* kFileScript = R"JS((url, then, token, b2b, ahead, gather, limit) => {
  const kept = window[Symbol.for('vesmo.apiFiles')] ??= new Map();
  const keyOf = (u) => JSON.stringify([u, token, b2b]);
  const base64 = (bytes) => {
    if (bytes.toBase64) return bytes.toBase64();
    const parts = [];
    for (let i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join(''));
  };
  const get = (u, e) => new Promise((resolve, reject) => {
    const x = e.xhr = new XMLHttpRequest();
    x.open('GET', u, true);
    x.responseType = 'arraybuffer';
    x.setRequestHeader('Accept', '*/*');
    if (token) x.setRequestHeader('x-token', token);
    if (b2b) x.setRequestHeader('x-b2bcookie', b2b);
    x.onload = () => resolve({status: x.status, bodyBase64: base64(new Uint8Array(x.response || new ArrayBuffer(0))),
                              contentDisposition: x.getResponseHeader('Content-Disposition') || '',
                              contentType: x.getResponseHeader('Content-Type') || ''});
    x.onerror = () => reject(new Error('NetworkError: richiesta fallita: ' + u));
    x.onabort = () => reject(new Error('AbortError: richiesta interrotta: ' + u));
    x.send(null);
  });
  const start = (u, next) => {
    const k = keyOf(u);
    if (kept.has(k)) return;
    const e = {url: u, token, b2b, done: false, failed: false};
    e.reply = get(u, e);
    e.after = e.reply.then((r) => {
      e.done = true;
      if (next && r.status === 200 && r.bodyBase64 !== '') start(next, '');
    }, () => { e.done = e.failed = true; });
    kept.set(k, e);
  };
  const out = [];
  const hand = async (k, e) => {
    kept.delete(k);
    out.push({url: e.url, token: e.token, b2b: e.b2b, reply: await e.reply});
  };
  if (url === '') {
    return (async () => {
      let late = false;
      const timer = setTimeout(() => {
        late = true;
        for (const e of kept.values()) e.xhr.abort();
      }, limit);
      try {
        while (kept.size > 0) {
          for (const [k, e] of [...kept]) {
            if (late) e.xhr.abort();
            await e.after;
            if (e.failed) kept.delete(k); else await hand(k, e);
          }
        }
      } finally {
        clearTimeout(timer);
      }
      return out;
    })();
  }
  start(url, then);
  const mine = kept.get(keyOf(url));
  kept.delete(keyOf(url));
  for (const [u, next] of ahead) start(u, next);
  const timer = setTimeout(() => mine.xhr.abort(), limit);
  return mine.reply.finally(() => clearTimeout(timer)).then(async () => {
    await hand(keyOf(url), mine);
    await mine.after;
    if (gather) for (const [k, e] of [...kept]) if (e.done && !e.failed) await hand(k, e);
    return out;
  });
})JS";

// The request function called with the three values as string literals and
// the limit.
std::string requestScript(const char* fn, const std::string& url, const std::string& token, const std::string& b2b,
                          long long limitMs) {
  return std::string("(") + fn + ")(" + json::quoteString(url) + ", " + json::quoteString(token) + ", " +
         json::quoteString(b2b) + ", " + std::to_string(limitMs) + ")";
}

// What is left of ctx's time in whole milliseconds, rounded up and at least
// one: a script given this limit gives up no sooner than ctx ends.
long long pageLimitMs(const ContextPtr& ctx) {
  auto left = ctx->remaining().value_or(kInvoiceStepTimeout);
  return std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(left).count() + 1);
}

// The API client's steps, as the errors of their time limit name them.
constexpr const char* kListStep = "richiesta dell'elenco fatture";
constexpr const char* kPostStep = "invio della richiesta al portale";
constexpr const char* kFileStep = "richiesta del file";
constexpr const char* kKeptFilesStep = "raccolta delle risposte dei file in corso";
constexpr const char* kReloadStep = "ricaricamento della pagina del portale";

// The string member `key` of an evaluation result, moved out.
std::string take(nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return "";
  return std::move(it->get_ref<std::string&>());
}

int statusOf(const nlohmann::json& v) {
  auto it = v.find("status");
  return it != v.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// A file reply of the page, its base64 text decoded.
Result<apiFileResponse> fileResponseOf(nlohmann::json& v) {
  if (!v.is_object()) return fail("risposta della pagina non valida");
  apiFileResponse r;
  r.Status = statusOf(v);
  r.ContentDisposition = take(v, "contentDisposition");
  r.ContentType = take(v, "contentType");
  std::string b64 = take(v, "bodyBase64");
  v.clear();
  if (!unicode::trimSpace(b64).empty()) {
    auto bytes = decodeBase64(unicode::trimSpace(b64));
    if (!bytes) return fail(Error::wrapPrefix("errore decodifica base64 download API: ", bytes.error()));
    r.Bytes = std::move(*bytes);
  }
  return r;
}

// The address without its #fragment.
std::string_view withoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

}  // namespace

Result<authHeaders> ApiClient::fetchAuthHeaders(Duration limit, Duration tick) {
  const auto deadline = Clock::now() + limit;
  authHeaders h;
  for (;;) {
    auto v = browser::evaluate(session.ctx, *session.tab, kAuthScript);
    if (!v) return std::unexpected(v.error());
    h.XToken = take(*v, "xToken");
    h.XB2BCookie = take(*v, "xB2BCookie");
    if (!h.XToken.empty() || !h.XB2BCookie.empty() || Clock::now() >= deadline) break;
    if (auto s = sleepFor(session.ctx, tick); !s) return std::unexpected(s.error());
  }
  if (h.XB2BCookie.empty()) {
    // An HttpOnly cookie is out of the page's reach but not of the browser's
    // cookie store. A failure here only means the value stays empty.
    auto origin = portal::servicesOrigin();
    auto page = origin ? session.tab->page(session.ctx)
                       : Result<std::shared_ptr<browser::Page>>(std::unexpected(origin.error()));
    if (page) {
      auto r = (*page)->call(session.ctx, "Network.getCookies", {{"urls", nlohmann::json::array({*origin + "/"})}});
      if (r && r->contains("cookies") && (*r)["cookies"].is_array()) {
        for (const auto& c : (*r)["cookies"]) {
          std::string name = c.value("name", "");
          if (unicode::equalFold(name, "B2BCookie") || unicode::equalFold(name, "x-b2bcookie")) {
            h.XB2BCookie = c.value("value", "");
            break;
          }
        }
      }
    }
  }
  return h;
}

Result<apiResponse> ApiClient::fetchFattureByAPI(const std::string& token, const std::string& b2b,
                                                 const std::string& url) {
  auto v = withinStepLimit(session.ctx, kListStep, stepLimit, [&](const ContextPtr& ctx) {
    return browser::evaluate(ctx, *session.tab, requestScript(kListScript, url, token, b2b, pageLimitMs(ctx)));
  });
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return fail("risposta della pagina non valida");
  return apiResponse{statusOf(*v), take(*v, "body")};
}

Result<apiResponse> ApiClient::postByAPI(const std::string& token, const std::string& b2b, const std::string& url,
                                         const std::string& contentType, const std::string& body) {
  auto v = withinStepLimit(session.ctx, kPostStep, stepLimit, [&](const ContextPtr& ctx) {
    const std::string call = requestScript(kPostScript, url, token, b2b, pageLimitMs(ctx));
    return browser::evaluate(ctx, *session.tab,
                             call.substr(0, call.size() - 1) + ", " + json::quoteString(contentType) + ", " +
                                 json::quoteString(body) + ")");
  });
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return fail("risposta della pagina non valida");
  return apiResponse{statusOf(*v), take(*v, "body")};
}

Result<std::vector<apiKeptFile>> ApiClient::fetchFilesByAPI(const std::string& token, const std::string& b2b,
                                                            const std::string& url, const apiFilesAhead& ahead,
                                                            bool gather) {
  std::string later = "[";
  for (const auto& [file, then] : ahead.Later) {
    if (later.size() > 1) later += ", ";
    later += "[" + json::quoteString(file) + ", " + json::quoteString(then) + "]";
  }
  later += "]";
  // The call, with the time the page may take.
  auto call = [&](const ContextPtr& ctx) {
    return fmt::format("({})({}, {}, {}, {}, {}, {}, {})", kFileScript, json::quoteString(url),
                       json::quoteString(ahead.Then), json::quoteString(token), json::quoteString(b2b), later,
                       gather ? "true" : "false", pageLimitMs(ctx));
  };
  auto v = withinStepLimit(session.ctx, url.empty() ? kKeptFilesStep : kFileStep, stepLimit,
                           [&](const ContextPtr& ctx) { return browser::evaluate(ctx, *session.tab, call(ctx)); });
  if (!v) return std::unexpected(v.error());
  if (!v->is_array() || (!url.empty() && v->empty())) return fail("risposta della pagina non valida");
  std::vector<apiKeptFile> out;
  out.reserve(v->size());
  for (auto& e : *v) {
    if (!e.is_object() || !e.contains("reply")) return fail("risposta della pagina non valida");
    apiKeptFile f{take(e, "url"), take(e, "token"), take(e, "b2b"), {}};
    auto reply = fileResponseOf(e["reply"]);
    if (!reply) {
      // The file asked for fails; any other is asked again in turn.
      if (out.empty() && !url.empty()) return std::unexpected(reply.error());
      continue;
    }
    f.Reply = std::move(*reply);
    out.push_back(std::move(f));
  }
  return out;
}

Result<apiFileResponse> ApiClient::fetchFileByAPI(const std::string& token, const std::string& b2b,
                                                  const std::string& url) {
  auto got = fetchFilesByAPI(token, b2b, url, {}, false);
  if (!got) return std::unexpected(got.error());
  return std::move(got->front().Reply);
}

Result<std::vector<apiKeptFile>> ApiClient::takeKeptAPIFiles() { return fetchFilesByAPI("", "", "", {}, true); }

Result<std::string> ApiClient::downloadFatturaAPIFile(const std::string& token, const std::string& b2b,
                                                      const std::string& folder, const std::string& id,
                                                      const std::string& kind, const std::string& suffix) {
  auto origin = portal::servicesOrigin();
  if (!origin) return std::unexpected(origin.error());
  auto url = fatturaFileURL(*origin, id, kind);
  if (!url) return std::unexpected(url.error());
  auto r = fetchFileByAPI(token, b2b, *url);
  if (!r) return std::unexpected(r.error());
  return saveFatturaAPIFile(folder, id, kind, suffix, *r);
}

Status ApiClient::keepAliveFattureAPISession(const std::string& url) {
  return withinStepLimit(session.ctx, kReloadStep, stepLimit, [&](const ContextPtr& ctx) -> Status {
    browser::Tab& tab = *session.tab;
    // Going to the address the page is on, or to another #route of it, is a
    // move inside the document that never reaches the server: such a target
    // is reached by loading the document again.
    auto here = browser::location(ctx, tab);
    if (here && withoutFragment(*here) == withoutFragment(url)) {
      if (*here != url) {
        if (auto s = browser::navigate(ctx, tab, url); !s) return s;
      }
      if (auto s = browser::reload(ctx, tab); !s) return s;
    } else if (auto s = browser::navigate(ctx, tab, url); !s) {
      return s;
    }
    return browser::waitReady(ctx, tab, "body");
  });
}

}  // namespace vesmo
