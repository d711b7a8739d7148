// The API client's operations on the signed-in page: the authorisation
// values, the list and file requests, one invoice file onto disk, and the
// page reload that keeps the portal session open.
#include "vesmo/api_client.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "browser/actions.h"
#include "platform/paths.h"
#include "vesmo/downloads.h"
#include "vesmo/file_walk.h"
#include "vesmo/metadata.h"
#include "vesmo/portal.h"
#include "vesmo/session.h"

namespace vesmo {

namespace fs = std::filesystem;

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

// One synchronous GET of a JSON address with the authorisation headers.
constexpr const char* kListScript = R"JS((url, token, b2b) => {
  const x = new XMLHttpRequest();
  x.open('GET', url, false);
  x.setRequestHeader('Accept', 'application/json, text/plain, */*');
  if (token) x.setRequestHeader('x-token', token);
  if (b2b) x.setRequestHeader('x-b2bcookie', b2b);
  x.send(null);
  return {status: x.status, body: x.responseText || ''};
})JS";

// One GET of a file, as base64 of its bytes. The request does not block the
// page while it runs (a blocking one costs the page several milliseconds
// more per file); a network failure is thrown, as a blocking one would.
constexpr const char* kFileScript = R"JS((url, token, b2b) => new Promise((resolve, reject) => {
  const x = new XMLHttpRequest();
  x.open('GET', url, true);
  x.responseType = 'arraybuffer';
  x.setRequestHeader('Accept', '*/*');
  if (token) x.setRequestHeader('x-token', token);
  if (b2b) x.setRequestHeader('x-b2bcookie', b2b);
  x.onload = () => {
    const bytes = new Uint8Array(x.response || new ArrayBuffer(0));
    const parts = [];
    for (let i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    resolve({status: x.status, bodyBase64: btoa(parts.join('')),
             contentDisposition: x.getResponseHeader('Content-Disposition') || ''});
  };
  x.onerror = () => reject(new Error('NetworkError: richiesta fallita: ' + url));
  x.onabort = () => reject(new Error('AbortError: richiesta interrotta: ' + url));
  x.send(null);
}))JS";

// The request function called with the three values as string literals.
std::string requestScript(const char* fn, const std::string& url, const std::string& token, const std::string& b2b) {
  return std::string("(") + fn + ")(" + json::quoteString(url) + ", " + json::quoteString(token) + ", " +
         json::quoteString(b2b) + ")";
}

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

// The address without its #fragment.
std::string_view withoutFragment(std::string_view url) { return url.substr(0, url.find('#')); }

// Writes bytes to a temporary name beside target and renames it into place
// once complete; on any failure nothing is left behind.
Status writeFileAtomically(const std::string& target, const std::string& bytes) {
  const std::string tmp = target + ".parziale.crdownload";
  auto failed = [&](const Error& cause) {
    std::error_code ec;
    fs::remove(fsPath(tmp), ec);
    return fail(Error::wrap(fmt::format("errore salvataggio file {}: {}", path::base(target), cause.message()), cause));
  };
  std::FILE* f = openFile(tmp, "wb");
  if (f == nullptr) return failed(Error::fromErrno("open", tmp, errno));
  size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  int werr = n == bytes.size() ? 0 : errno;
  if (std::fclose(f) != 0 && werr == 0) werr = errno ? errno : EIO;
  if (werr != 0) return failed(Error::fromErrno("write", tmp, werr));
  std::error_code ec;
  fs::permissions(fsPath(tmp), fs::perms(0644), fs::perm_options::replace, ec);
  if (ec) return failed(fsError("chmod", tmp, ec));
  fs::rename(fsPath(tmp), fsPath(target), ec);
  if (ec) return failed(fsError("rename", tmp + " " + target, ec));
  return {};
}

}  // namespace

Result<authHeaders> Vesmo::fetchAuthHeaders(Duration limit, Duration tick) {
  const auto deadline = Clock::now() + limit;
  authHeaders h;
  for (;;) {
    auto v = browser::evaluate(ctx, *tab, kAuthScript);
    if (!v) return std::unexpected(v.error());
    h.XToken = take(*v, "xToken");
    h.XB2BCookie = take(*v, "xB2BCookie");
    if (!h.XToken.empty() || !h.XB2BCookie.empty() || Clock::now() >= deadline) break;
    if (auto s = sleepFor(ctx, tick); !s) return std::unexpected(s.error());
  }
  if (h.XB2BCookie.empty()) {
    // An HttpOnly cookie is out of the page's reach but not of the browser's
    // cookie store. A failure here only means the value stays empty.
    auto origin = portal::servicesOrigin();
    auto page = origin ? tab->page(ctx) : Result<std::shared_ptr<browser::Page>>(std::unexpected(origin.error()));
    if (page) {
      auto r = (*page)->call(ctx, "Network.getCookies", {{"urls", nlohmann::json::array({*origin + "/"})}});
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

Result<apiResponse> Vesmo::fetchFattureByAPI(const std::string& token, const std::string& b2b,
                                             const std::string& url) {
  auto v = browser::evaluate(ctx, *tab, requestScript(kListScript, url, token, b2b));
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return fail("risposta della pagina non valida");
  return apiResponse{statusOf(*v), take(*v, "body")};
}

Result<apiFileResponse> Vesmo::fetchFileByAPI(const std::string& token, const std::string& b2b,
                                              const std::string& url) {
  auto v = browser::evaluate(ctx, *tab, requestScript(kFileScript, url, token, b2b));
  if (!v) return std::unexpected(v.error());
  if (!v->is_object()) return fail("risposta della pagina non valida");
  apiFileResponse r;
  r.Status = statusOf(*v);
  r.ContentDisposition = take(*v, "contentDisposition");
  std::string b64 = take(*v, "bodyBase64");
  v->clear();
  if (!unicode::trimSpace(b64).empty()) {
    auto bytes = decodeBase64(unicode::trimSpace(b64));
    if (!bytes) return fail(Error::wrapPrefix("errore decodifica base64 download API: ", bytes.error()));
    r.Bytes = std::move(*bytes);
  }
  return r;
}

Result<std::string> Vesmo::downloadFatturaAPIFile(const std::string& token, const std::string& b2b,
                                                  const std::string& folder, const std::string& id,
                                                  const std::string& kind, const std::string& suffix) {
  auto origin = portal::servicesOrigin();
  if (!origin) return std::unexpected(origin.error());
  auto url = fatturaFileURL(*origin, id, kind);
  if (!url) return std::unexpected(url.error());
  auto r = fetchFileByAPI(token, b2b, *url);
  if (!r) return std::unexpected(r.error());
  if (r->Status != 200) return failf("risposta API download non valida ({}): status {}", kind, r->Status);
  if (r->Bytes.empty()) return failf("risposta API download vuota ({})", kind);
  std::string name = parseFilenameFromContentDisposition(r->ContentDisposition);
  if (name.empty()) name = sanitizeMetadataFileName(id + suffix);
  std::string target = path::join({folder, name});
  std::error_code ec;
  auto st = fs::symlink_status(fsPath(target), ec);
  if (ec && st.type() != fs::file_type::not_found) {
    return fail(fsError("stat", target, ec));
  }
  if (st.type() != fs::file_type::not_found) {
    auto unique = buildUniqueTargetPath(target);
    if (!unique) return std::unexpected(unique.error());
    target = *unique;
  }
  if (auto s = writeFileAtomically(target, r->Bytes); !s) return std::unexpected(s.error());
  return target;
}

Status Vesmo::keepAliveFattureAPISession(const std::string& url) {
  // Going to the address the page is on, or to another #route of it, is a
  // move inside the document that never reaches the server: such a target
  // is reached by loading the document again.
  auto here = browser::location(ctx, *tab);
  if (here && withoutFragment(*here) == withoutFragment(url)) {
    if (*here != url) {
      if (auto s = browser::navigate(ctx, *tab, url); !s) return s;
    }
    if (auto s = browser::reload(ctx, *tab); !s) return s;
  } else if (auto s = browser::navigate(ctx, *tab, url); !s) {
    return s;
  }
  return browser::waitReady(ctx, *tab, "body");
}

}  // namespace vesmo
