/*
 * Looks up the newest release on a configured server and downloads one of its files into memory. A
 * host and a token are first checked and turned into a ReleaseServer, which decides the address,
 * the allowed protocols and the authorization of the requests made here. GitHubLatestRelease
 * parses the server's JSON answer into a Release with its assets; getGithubDataFile then picks an
 * asset by the end of its name and fetches it through getGithubData. Failures come back as error
 * results, and parsing stops at the first one.
 */
#include "selfupdate/release.h"

#include <cctype>
#include <ctime>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_parse.h"
#include "platform/os.h"
#include "selfupdate/http.h"

namespace vesmo::selfupdate {

namespace {

using nlohmann::json;

// Compares byte by byte. The casts to unsigned char are needed because std::tolower is undefined
// for negative values, which a plain char above 0x7f can be.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalFold(s.substr(0, prefix.size()), prefix);
}

// The member named `key`: the exact name first, else one that differs only
// in case. Null members count as absent.
const json* member(const json& obj, std::string_view key) {
  // An exact match ends the search even when it is null: {"name": null, "Name": "x"} gives no
  // member for "name". The caller must pass an object, since i.key() below throws for other
  // iterated values.
  auto it = obj.find(key);
  if (it != obj.end()) return it->is_null() ? nullptr : &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (equalFold(i.key(), key)) return i->is_null() ? nullptr : &*i;
  }
  return nullptr;
}

// `record` and `key` serve only the message, for instance "json: cannot unmarshal number into
// field Asset.name of type string".
Error typeError(const json& v, std::string_view record, std::string_view key, std::string_view want) {
  return Error(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", v.type_name(), record, key, want));
}

// An absent or null member is a success that leaves `out` untouched, so the caller's default
// stands; only a value of another type fails. readBool and readInt keep the same rule.
Status readString(const json& obj, std::string_view record, std::string_view key, std::string& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return fail(typeError(*v, record, key, "string"));
  out = v->get<std::string>();
  return {};
}

Status readBool(const json& obj, std::string_view record, std::string_view key, bool& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return fail(typeError(*v, record, key, "bool"));
  out = v->get<bool>();
  return {};
}

Status readInt(const json& obj, std::string_view record, std::string_view key, int64_t& out) {
  const json* v = member(obj, key);
  if (v == nullptr) return {};
  // The library stores non-negative integers as unsigned, so those above INT64_MAX must be turned
  // away before get<int64_t> would wrap them: 9223372036854775807 passes, 9223372036854775808 is a
  // type error. A number with a fraction part, even 1.0, is not an integer here and fails too.
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX)) {
    out = v->get<int64_t>();
    return {};
  }
  return fail(typeError(*v, record, key, "int64"));
}

Result<json> parseJson(std::string_view text) {
  // The namespace is spelled out because plain `json` means the nlohmann type in this file.
  auto v = vesmo::json::parse<json>(text);
  if (!v) return failf("invalid JSON: {}", v.error().message());
  return v;
}

Result<Asset> readAsset(const json& v) {
  Asset a;
  // A null element of the list becomes an asset with default fields instead of an error.
  if (v.is_null()) return a;
  if (!v.is_object())
    return fail(Error(fmt::format("json: cannot unmarshal {} into field Release.assets of type Asset", v.type_name())));
  if (auto s = readInt(v, "Asset", "id", a.ID); !s) return fail(s.error());
  if (auto s = readString(v, "Asset", "name", a.Name); !s) return fail(s.error());
  if (auto s = readString(v, "Asset", "browser_download_url", a.URL); !s) return fail(s.error());
  return a;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end of a year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
  // shifted by 399 first to round down, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: the month index runs from 0 for March to 11 for February, and (153 * index
  // + 2) / 5 gives the days before that month. April has index 1, and 155 / 5 = 31, the length of
  // March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves day 0 to 1970-01-01. That date has y = 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::string serverProtocols(const ReleaseServer& server) {
  // A server reached over https keeps every request and redirect on https;
  // plain http is only for a practice server named with an http:// origin.
  return startsWithFold(server.origin, "https://") ? "https" : "http,https";
}

// Without a token the list is empty and the request goes out with no Authorization header.
std::vector<std::string> authHeader(const ReleaseServer& server) {
  if (server.token.empty()) return {};
  return {"Authorization: token " + server.token};
}

}  // namespace

Result<ReleaseServer> parseReleaseServer(std::string_view host, std::string_view token) {
  if (host.empty()) {
    return failf(
        "no release server configured: set {} to the release server's host (such as "
        "forge.example.com) or origin (such as https://forge.example.com:3000)",
        kReleaseHostVar);
  }
  auto invalid = [&] {
    return failf("invalid {} {}: want a host name or an origin such as https://forge.example.com", kReleaseHostVar,
                 quote(host));
  };
  // An origin has no query and no fragment, whatever a transport's URL
  // parser makes of them (the Windows one let "https://host?x=1" through).
  for (char c : host) {
    // Bytes from 0x80 up pass this check and are left to parseUrl.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#') return invalid();
  }
  std::string url(host);
  if (url.find("://") == std::string::npos) url = "https://" + url;

  // Parsed by the HTTP transport itself, so that what is accepted here is
  // what the requests will reach.
  auto parsed = parseUrl(url);
  // Two outcomes are kept apart: a failed call returns its own error, while a successful one
  // without a value means the text is no URL and ends in invalid().
  if (!parsed) return fail(parsed.error());
  std::string scheme, hostName, port;
  bool ok = parsed->has_value();
  if (ok) {
    const UrlParts& p = **parsed;
    scheme = p.scheme;
    hostName = p.host;
    port = p.port;
    // A lone "/" is accepted as the path but does not reach the origin, which is rebuilt below
    // from scheme, host and port. Request paths can therefore be appended with their own leading
    // slash.
    ok = !hostName.empty() && (scheme == "https" || scheme == "http") && (p.path.empty() || p.path == "/") &&
         p.user.empty() && p.query.empty() && p.fragment.empty();
  }
  if (!ok) return invalid();

  for (char c : token) {
    // The token travels in a header line: no blanks or control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      // The message names the variable and leaves out the token itself, so that it does not end up
      // in output. An empty token passes the loop and means requests without authorization.
      return failf("{} is not a valid access token (it holds blanks or control characters)", kReleaseTokenVar);
    }
  }
  ReleaseServer s;
  s.origin = scheme + "://" + hostName + (port.empty() ? "" : ":" + port);
  s.token = std::string(token);
  return s;
}

Result<ReleaseServer> releaseServerFromEnv() {
  return parseReleaseServer(os::env(kReleaseHostVar), os::env(kReleaseTokenVar));
}

// Accepts "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or an offset such as "+02:00",
// with nothing after it. The result is in UTC: seconds since 1970 plus nanoseconds.
Result<Time> parseTime(std::string_view s) {
  auto bad = [&] { return failf("parsing time {} as RFC 3339: invalid time", quote(s)); };
  // Reads exactly `len` digits at `pos`; signs, blanks and a range past the end give no value.
  auto num = [&](size_t pos, size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + len; i++) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
       second = num(17, 2);
  // The order matters: once `second` has been read, the text is known to hold 19 characters, so
  // the separators can be indexed without a further length check.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
      s[13] != ':' || s[16] != ':') {
    return bad();
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes kDays below. A second of 60 is refused, so leap
  // seconds are not accepted.
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59) return bad();
  int maxDay = kDays[*month - 1] + (*month == 2 && isLeap(*year) ? 1 : 0);
  if (*day > maxDay) return bad();

  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    int digits = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are read but dropped, so a finer fraction is cut off, not rounded.
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      digits++;
      pos++;
    }
    if (pos == start) return bad();
    // Scales a short fraction up to nanoseconds: ".5" leaves nanos at 5 with one digit, and eight
    // multiplications make it 500000000.
    for (int i = digits; i < 9; i++) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    pos++;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = num(pos + 1, 2), om = num(pos + 4, 2);
    // `om` was read from pos + 4, past the colon, so the colon at pos + 3 needs its own test.
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return bad();
    offset = (*oh * 3600 + *om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  Time t;
  // The offset is subtracted because local time runs ahead of UTC when it is positive:
  // 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0.
  t.unix = daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600 +
           *minute * 60 + *second - offset;
  t.nanos = nanos;
  return t;
}

// Uses the time zone of the machine. A time the C library cannot convert gives the fixed text
// below instead of an error.
std::string formatLocal(const Time& t) {
  auto secs = static_cast<std::time_t>(t.unix);
  std::tm tm{};
#if defined(_WIN32)
  if (localtime_s(&tm, &secs) != 0) return "0001-01-01 00:00:00";
#else
  if (localtime_r(&secs, &tm) == nullptr) return "0001-01-01 00:00:00";
#endif
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Release::String() const {
  return fmt::format("{} {}, {} assets", TagName, formatLocal(PublishedAt), Assets.size());
}

Result<Release> parseRelease(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc) return fail(doc.error());
  Release r;
  // A null document is a default Release, not a parse error; GitHubLatestRelease then turns it
  // down for its empty tag name.
  if (doc->is_null()) return r;
  if (!doc->is_object()) return failf("json: cannot unmarshal {} into a value of type Release", doc->type_name());
  const json& o = *doc;
  if (auto s = readString(o, "Release", "name", r.Name); !s) return fail(s.error());
  if (auto s = readString(o, "Release", "tag_name", r.TagName); !s) return fail(s.error());
  if (auto s = readBool(o, "Release", "draft", r.Draft); !s) return fail(s.error());
  if (auto s = readBool(o, "Release", "prerelease", r.PreRelease); !s) return fail(s.error());
  // A missing time keeps the default, but one that is present must parse: an empty string fails
  // the whole release.
  if (const json* v = member(o, "published_at")) {
    if (!v->is_string()) return fail(typeError(*v, "Release", "published_at", "time"));
    auto t = parseTime(v->get<std::string>());
    if (!t) return fail(t.error());
    r.PublishedAt = *t;
  }
  if (const json* v = member(o, "assets")) {
    if (!v->is_array()) return fail(typeError(*v, "Release", "assets", "[]Asset"));
    for (const auto& item : *v) {
      auto a = readAsset(item);
      // One malformed asset fails the whole release; it is not skipped.
      if (!a) return fail(a.error());
      r.Assets.push_back(std::move(*a));
    }
  }
  return r;
}

Result<Release> GitHubLatestRelease(const ContextPtr& ctx, const ReleaseServer& server, std::string_view owner,
                                    std::string_view repo, Duration timeout) {
  // The timeout bounds the whole request, and the guard cancels the derived context on every way
  // out of the function.
  auto [c, cancel] = withTimeout(ctx, timeout);
  CancelOnExit guard(cancel);

  HttpRequest req;
  req.url = server.origin + fmt::format("/api/v1/repos/{}/{}/releases/latest", owner, repo);
  req.headers = authHeader(server);
  req.headers.insert(req.headers.begin(), "Accept: application/json");
  req.protocols = serverProtocols(server);
  req.maxBody = kMaxReleaseInfoSize;
  auto res = httpGet(c, req);
  if (!res) return fail(res.error());

  if (res->status != 200) {
    if (res->contentType.find("application/json") != std::string::npos) {
      // The forge's error object; anything else is ignored and the short
      // form is given.
      if (auto doc = parseJson(res->body); doc && (doc->is_object() || doc->is_null())) {
        std::string message;
        // A null body or an object without "message" still gives the long form, with an empty
        // message. A "message" that is not a string makes readString fail, and the short form
        // below is used.
        if (doc->is_null() || readString(*doc, "githubError", "message", message)) {
          return failf("unexpected status {} ({}) returned, message:\n  {}", res->status, res->statusLine, message);
        }
      }
    }
    return failf("unexpected status {} ({}) returned", res->status, res->statusLine);
  }

  auto rel = parseRelease(res->body);
  if (!rel) return fail(rel.error());
  // Checked before the first character is read. The version is the tag without its "v": "v1.4.0"
  // gives "1.4.0".
  if (rel->TagName.empty()) return fail("tag name for latest release is empty");
  if (rel->TagName[0] != 'v') return failf("tag name {} is invalid, does not start with 'v'", quote(rel->TagName));
  rel->Version = rel->TagName.substr(1);
  return rel;
}

Result<std::string> getGithubData(const ContextPtr& ctx, const ReleaseServer& server, const std::string& url,
                                  const DownloadLimits& limits) {
  HttpRequest req;
  req.url = url;
  req.headers = {"Accept: application/octet-stream"};
  // The token is for the release server; a download link that points
  // elsewhere does not get it.
  if (sameOrigin(url, server.origin)) {
    auto auth = authHeader(server);
    req.headers.insert(req.headers.end(), auth.begin(), auth.end());
  }
  req.protocols = serverProtocols(server);
  // An https server allows only https, so an http link is refused here before a connection is
  // made, with a message that gives the reason.
  if (req.protocols == "https" && !startsWithFold(url, "https://")) {
    return failf(
        "Get {}: refusing to download over an unencrypted connection from a release server reached "
        "over https",
        quote(url));
  }
  req.maxBody = limits.maxSize;
  req.connectTimeout = limits.connectTimeout;
  req.stallTimeout = limits.stallTimeout;
  // The deadline covers the download as a whole, next to the separate connect and stall limits set
  // on the request.
  auto [c, cancel] = withTimeout(ctx, limits.deadline);
  CancelOnExit guard(cancel);
  auto res = httpGet(c, req);
  if (!res) return fail(res.error());
  if (res->status != 200) return failf("unexpected status {} ({}) returned", res->status, res->statusLine);
  return std::move(res->body);
}

Result<AssetData> getGithubDataFile(const ContextPtr& ctx, const ReleaseServer& server,
                                    const std::vector<Asset>& assets, std::string_view suffix, const Printer& printer,
                                    const DownloadLimits& limits) {
  const Asset* found = nullptr;
  for (const auto& a : assets) {
    // The first match in list order decides. If it has no URL the call fails below, even when a
    // later asset has the same suffix.
    if (a.Name.ends_with(suffix)) {
      found = &a;
      break;
    }
  }
  if (found == nullptr || found->URL.empty()) return failf("unable to find file with suffix {}", suffix);
  emit(printer, "download {}\n", found->Name);
  auto data = getGithubData(ctx, server, found->URL, limits);
  if (!data) return fail(data.error());
  return AssetData{found->Name, std::move(*data)};
}

}  // namespace vesmo::selfupdate
