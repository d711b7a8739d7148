/*
 * Turns a host setting from the environment into an origin that addresses can be built on. The
 * value is split into scheme, host and port, the pieces are checked, and they are put back
 * together with scheme and host in lower case. An empty setting takes the built-in host through
 * the same checks, and a rejected value gives an error that names the setting.
 */
#include "portal/portal.h"

#include <cctype>
#include <charconv>

#include "platform/os.h"

namespace vesmo::portal {

namespace {

bool isHostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.'; }

// host is lower-cased and has no port.
bool isLoopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // The digit check keeps a name such as 127.example.com from passing as a loopback address.
  for (char c : host) {
    if (c != '.' && std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Brackets around an IPv6 address stay in host, so it can go back into an origin as it is and
// match [::1] in isLoopback.
struct HostPort {
  std::string host;  // lower-cased
  std::string port;  // may be empty
};

// host[:port] with a DNS name, a dotted IPv4 address or a bracketed IPv6
// address.
Result<HostPort> checkHostPort(std::string_view hp) {
  std::string_view host = hp;
  std::string_view port;
  if (hp.starts_with("[")) {
    auto close = hp.find(']');
    if (close == std::string_view::npos) return fail("indirizzo IPv6 senza ']'");
    host = hp.substr(0, close + 1);
    auto inner = host.substr(1, host.size() - 2);
    if (inner.empty()) return fail("host vuoto");
    for (char c : inner) {
      if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') return fail("host non valido");
    }
    auto rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return fail("host non valido");
      port = rest.substr(1);
      if (port.empty()) return fail("porta vuota");
    }
  } else {
    // An IPv6 address without brackets fails below: ::1 leaves an empty host, and fe80::1 leaves
    // :1 as the port.
    auto colon = hp.find(':');
    if (colon != std::string_view::npos) {
      host = hp.substr(0, colon);
      port = hp.substr(colon + 1);
      if (port.empty()) return fail("porta vuota");
    }
    if (host.empty()) return fail("host vuoto");
    for (char c : host) {
      if (!isHostChar(c)) return fail("host non valido");
    }
    if (host.front() == '.' || host.front() == '-' || host.back() == '-' || host.find("..") != host.npos) {
      return fail("host non valido");
    }
  }
  if (!port.empty()) {
    unsigned n = 0;
    // from_chars stops at the first non-digit, so 80a is caught by the end test; an unsigned
    // target accepts no sign.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (ec != std::errc() || end != port.data() + port.size() || n == 0 || n > 65535) {
      return fail("porta non valida");
    }
  }
  HostPort out{std::string(host), std::string(port)};
  for (auto& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<std::string> originFromSetting(std::string_view setting, std::string_view value, std::string_view fallback) {
  if (value.empty()) value = fallback;
  auto bad = [&](const Error& why) {
    return fail(fmt::format("impostazione {} non valida: {}: {}", setting, quote(value), why.message()));
  };
  std::string scheme = "https";
  std::string_view rest = value;
  if (auto sep = value.find("://"); sep != std::string_view::npos) {
    scheme.assign(value.substr(0, sep));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "https" && scheme != "http") return bad(Error("schema ammesso: https (http solo verso 127.0.0.1)"));
    rest = value.substr(sep + 3);
  }
  // One trailing slash is tolerated; with two, the other is left for the loop below to reject.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  for (char c : rest) {
    if (c == '/' || c == '?' || c == '#' || c == '@') return bad(Error("atteso solo l'host, senza percorso"));
  }
  auto hp = checkHostPort(rest);
  if (!hp) return bad(hp.error());
  // Scheme and host are both in lower case by now, so the comparisons also hold for HTTP and
  // LOCALHOST.
  if (scheme == "http" && !isLoopback(hp->host)) {
    return bad(Error("http ammesso solo verso un indirizzo di loopback"));
  }
  // LOCALHOST:8123/ without a scheme comes out with https in front, in lower case and without the
  // slash.
  return scheme + "://" + hp->host + (hp->port.empty() ? "" : ":" + hp->port);
}

Result<std::string> loginOrigin() {
  return originFromSetting(kLoginHostSetting, os::env(kLoginHostSetting), kDefaultLoginHost);
}

Result<std::string> servicesOrigin() {
  return originFromSetting(kServicesHostSetting, os::env(kServicesHostSetting), kDefaultServicesHost);
}

}  // namespace vesmo::portal
