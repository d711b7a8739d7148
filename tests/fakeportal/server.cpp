/*
 * Runs two HTTP servers of one process on loopback, the portal and an identity provider on another
 * host or port. Construction registers the portal's routes, start() binds both ports and gives
 * each server a thread, and stop() wakes waiting handlers before it joins those threads. A
 * successful login puts a random token in sessions_ and in a cookie, by which signedIn() and
 * workingUser() find the session on later requests. Handlers run on server threads, so scenario,
 * sessions and counters are shared under mu_. HTML pages come from asset files whose markers
 * sendPage() fills in.
 */
#include "fakeportal.h"

#include <fstream>
#include <random>
#include <sstream>

#include <httplib.h>

#include <fmt/format.h>

namespace vesmo::fakeportal {

namespace {

constexpr const char* kLoginPath = "/sam/UI/Login";

// Takes out, for the whole life of the document, every element matching
// the selector (a JSON string literal in place of %SEL%).
constexpr const char* kBreakScript = R"JS(<script>(function (sel) {
  const drop = () => document.querySelectorAll(sel).forEach((e) => e.remove());
  new MutationObserver(drop).observe(document.documentElement, {childList: true, subtree: true});
  document.addEventListener('DOMContentLoaded', drop);
  drop();
})(%SEL%);</script>)JS";

// Copies typed values into the value attribute and into a visible paragraph, because typing alone
// changes only the DOM property and would not show in the page's markup or text.
constexpr const char* kEchoScript = R"JS(<script>document.addEventListener('input', (ev) => {
  const el = ev.target;
  if (!el || !('value' in el)) return;
  el.setAttribute('value', el.value);
  let eco = document.getElementById('eco-valori');
  if (!eco) {
    eco = document.createElement('p');
    eco.id = 'eco-valori';
    document.body.appendChild(eco);
  }
  eco.textContent = Array.from(document.querySelectorAll('input')).map((i) => i.value).join(' ');
}, true);</script>)JS";

// Besides quotes and backslashes it escapes "<", so a selector holding "</script>" cannot end the
// script element early. Control characters pass through unchanged.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '<') {
      out += "\\u003c";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

// Two 64-bit draws, zero-padded, give 32 hex digits. The generator is shared by all handler
// threads and is not thread-safe itself, hence the lock.
std::string randomToken() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

// Walks the header part by part: for "b" in "a=1; b=2" the first part ends at 3, the next starts
// at 4, loses its blank and yields "2". A missing cookie and an empty one both give "".
std::string cookieValue(const httplib::Request& req, const std::string& name) {
  std::string all = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(pos, end - pos);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    // The "=" is part of the comparison, so a cookie whose name merely starts with this name does
    // not match.
    if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string defaultAssetsDir() { return FAKEPORTAL_ASSETS_DIR; }

// Opens no port yet; start() does that. routes() belongs in the body because it needs http_ and
// assets_ already set.
Server::Server(std::string assetsDir)
    : assets_(std::move(assetsDir)),
      http_(std::make_unique<httplib::Server>()),
      provider_(std::make_unique<httplib::Server>()) {
  http_->set_tcp_nodelay(true);
  provider_->set_tcp_nodelay(true);
  // A portal's web server keeps a connection for many requests (100 is the
  // common default); the HTTP library's own default closes it after five,
  // so that a browser would open a new connection every few files.
  http_->set_keep_alive_max_count(100);
  routes();
}

// The threads must be joined before the log is closed, since a request still running could write
// to it.
Server::~Server() {
  stop();
  if (requestLog_ != nullptr) std::fclose(requestLog_);
}

// Port 0 takes any free port. Both sockets are bound before a thread starts, so a failed bind is
// reported to the caller and origin() is right once this returns.
Status Server::start(int port) {
  if (port == 0) {
    port_ = http_->bind_to_any_port("127.0.0.1");
  } else if (http_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) return failf("fakeportal: cannot listen on 127.0.0.1:{}", port);
  // The identity provider on another site: 127.0.0.2 where the system has
  // the whole loopback range, else another port of 127.0.0.1.
  for (const char* host : {"127.0.0.2", "127.0.0.1"}) {
    providerPort_ = provider_->bind_to_any_port(host);
    if (providerPort_ > 0) {
      providerHost_ = host;
      break;
    }
  }
  if (providerPort_ <= 0) return fail("fakeportal: cannot listen for the identity provider");
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  providerThread_ = std::thread([this] { provider_->listen_after_bind(); });
  // The server ignores a stop() that comes before its loop has started, and
  // would then accept for ever: return only once it runs.
  for (int i = 0; i < 5000 && !(http_->is_running() && provider_->is_running()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

// Does nothing when no thread runs, so the destructor may call it after an explicit stop.
void Server::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      // Set under the lock so that a handler cannot check the flag, miss the notification and then
      // sleep on.
      stopping_ = true;
    }
    // Handlers waiting on these conditions must be woken before the join, which waits for them to
    // finish.
    stopped_.notify_all();
    identityChanged_.notify_all();
    http_->stop();
    thread_.join();
    provider_->stop();
    if (providerThread_.joinable()) providerThread_.join();
  }
}

void Server::holdConnection(httplib::DataSink& sink) {
  // A client that has gone is noticed from time to time: its connection
  // then frees its server thread at once, not only at the end.
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The wait lasts at most 50 ms, then the lock is released and the client's connection is
      // looked at.
      if (stopped_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_; })) return;
    }
    if (!sink.is_writable()) return;
  }
}

std::string Server::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string Server::identityOrigin() const { return fmt::format("http://{}:{}", providerHost_, providerPort_); }

// Returns a copy, so a handler keeps one consistent set of knobs and can sleep or call locking
// methods without holding mu_.
Scenario Server::scenario() const {
  std::lock_guard lock(mu_);
  return scenario_;
}

// Replaces the invoices too, including those from addInvoices(), so add them afterwards. It
// notifies no held request; releaseHeld() does.
void Server::setScenario(const Scenario& s) {
  std::lock_guard lock(mu_);
  scenario_ = s;
}

int Server::loginAttempts() const {
  std::lock_guard lock(mu_);
  return loginAttempts_;
}

bool Server::mount(const std::string& prefix, const std::string& dir) { return http_->set_mount_point(prefix, dir); }

// A file that cannot be read gives "", which sendPage() takes as a missing asset.
std::string Server::asset(const std::string& name) const {
  std::ifstream in(assets_ + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces each <!--KEY--> marker with its value exactly as given, so callers must escape text
// from outside with htmlEscape() first.
void Server::sendPage(httplib::Response& res, const std::string& name,
                      std::initializer_list<std::pair<std::string, std::string>> fill) const {
  std::string body = asset(name);
  if (body.empty()) {
    res.status = 500;
    res.set_content("missing asset " + name, "text/plain");
    return;
  }
  for (const auto& [key, value] : fill) {
    std::string marker = "<!--" + key + "-->";
    // The search resumes after the inserted value; a value containing its own marker would
    // otherwise be replaced for ever.
    for (size_t p = body.find(marker); p != std::string::npos; p = body.find(marker, p + value.size())) {
      body.replace(p, marker.size(), value);
    }
  }
  // The knobs that change every page, before the server compresses it.
  Scenario s = scenario();
  std::string script = s.echoInputs ? kEchoScript : "";
  // An empty breakPage is found in every name, so the selector is then dropped from all pages sent
  // here.
  if (!s.breakSelector.empty() && name.find(s.breakPage) != std::string::npos) {
    std::string drop = kBreakScript;
    drop.replace(drop.find("%SEL%"), 5, jsonString(s.breakSelector));
    script += drop;
  }
  size_t at = body.rfind("</body>");
  body.insert(at == std::string::npos ? body.size() : at, script);
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "text/html; charset=utf-8");
}

void Server::addInvoices(InvoiceSet set, const std::vector<Invoice>& invoices) {
  std::lock_guard lock(mu_);
  auto& list = scenario_.invoices.sets[set];
  list.insert(list.end(), invoices.begin(), invoices.end());
}

// The new file is opened first, so on failure the old log stays in use. The swap holds mu_ because
// request handlers write under the same lock.
Status Server::logRequestsTo(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) return failf("cannot open {}", path);
  std::lock_guard lock(mu_);
  if (requestLog_ != nullptr) std::fclose(requestLog_);
  requestLog_ = f;
  return {};
}

// The lifetime runs from sign-in, not from the last request: with 2 s, a session begun at 10 s
// passes at 11.9 s and fails at 12 s. Zero or less means no expiry.
bool Server::signedIn(const httplib::Request& req) const {
  std::string v = cookieValue(req, kSessionCookie);
  std::lock_guard lock(mu_);
  auto it = v.empty() ? sessions_.end() : sessions_.find(v);
  if (it == sessions_.end()) return false;
  const auto life = scenario_.sessionLifetime;
  return life.count() <= 0 || std::chrono::steady_clock::now() - it->second.start < life;
}

// Takes no lock although it changes shared state, so the caller must hold mu_. With every = 3, all
// sessions end at the third file, and also at the sixth and ninth if sessionsEndRepeatedly is set.
void Server::invoiceFileServed() {
  const int every = scenario_.sessionsEndAfterFiles;
  if (every <= 0) return;
  const int served = ++invoiceFilesServed_;
  if (served == every || (scenario_.sessionsEndRepeatedly && served % every == 0)) sessions_.clear();
}

// Gives "" both for an unknown session and for one that has confirmed no working user yet.
std::string Server::workingUser(const httplib::Request& req) const {
  std::string v = cookieValue(req, kSessionCookie);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(v);
  return it == sessions_.end() ? std::string() : it->second.workingUser;
}

// The session is stored before the cookie is sent, so the redirected request finds it.
// SameSite=Lax still lets the cookie travel on top-level navigation from another site.
void Server::signIn(httplib::Response& res) {
  std::string token = randomToken();
  {
    std::lock_guard lock(mu_);
    sessions_[token] = {std::chrono::steady_clock::now(), ""};
  }
  res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", kSessionCookie, token));
  res.set_redirect("/PortaleWeb/home");
}

void Server::routes() {
  auto& h = *http_;
  h.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    // A portal compresses what it builds on the fly with gzip, which costs it
    // little; the HTTP library would choose brotli at its slowest setting
    // whenever a browser accepts it, and spend more time compressing a long
    // invoice list than any portal does. The request object is the server's
    // own, made to be changed before it is routed.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    if (auto it = headers.find("Accept-Encoding"); it != headers.end()) {
      // For example "gzip, deflate, br" becomes "gzip", and "br" alone becomes "identity", which
      // means no compression.
      it->second = it->second.find("gzip") != std::string::npos ? "gzip" : "identity";
    }
    {
      std::lock_guard lock(mu_);
      if (requestLog_ != nullptr) {
        // Steady-clock time is good for intervals between lines, not for the time of day. It is
        // taken before the artificial latency, so it marks the arrival.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
        std::fprintf(requestLog_, "%lld %s %s\n", static_cast<long long>(ms.count()), req.method.c_str(),
                     req.path.c_str());
        std::fflush(requestLog_);
      }
    }
    // scenario() locks mu_ itself, so it must come after the block above; sleeping without the
    // lock leaves other requests free to go on.
    auto latency = scenario().latency;
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  h.set_mount_point("/static", assets_ + "/static");

  h.Get(kLoginPath, [this](const httplib::Request&, httplib::Response& res) { sendLoginPage(res, ""); });

  h.Post(kLoginPath, [this](const httplib::Request& req, httplib::Response& res) {
    Scenario s;
    {
      std::lock_guard lock(mu_);
      // Counted before the check, so refused and undecided logins count as attempts too.
      ++loginAttempts_;
      s = scenario_;
    }
    // Decided before the credentials are read, so even correct ones get the waiting page and no
    // session.
    if (s.undecidedLogin) {
      sendPage(res, "attesa.html");
      return;
    }
    bool ok = req.get_param_value("username") == s.username && req.get_param_value("password") == s.password &&
              req.get_param_value("pin") == s.pin;
    if (!ok) {
      sendLoginPage(res, "Autenticazione fallita: credenziali non valide.");
      return;
    }
    signIn(res);
  });

  h.Get("/PortaleWeb/home", [this](const httplib::Request& req, httplib::Response& res) {
    {
      // The hold comes before the session check, so a session ended while the request is held
      // leads to the sign-in page on release.
      std::unique_lock lock(mu_);
      if (scenario_.holdHome) {
        ++held_;
        // Wakes waitHeld(), which waits on this same condition variable for held_ to rise.
        stopped_.notify_all();
        stopped_.wait(lock, [&] { return stopping_ || !scenario_.holdHome; });
      }
    }
    if (!signedIn(req)) {
      res.set_redirect(std::string(kLoginPath) + "?realm=/agenziaentrate");
      return;
    }
    sendPage(res, "home.html", {{"UTENTE", htmlEscape(scenario().username)}});
  });

  wizardRoutes();
  downloadRoutes();
  invoiceRoutes();
  restRoutes();
  massiviRoutes();
  receiptsRoutes();
  identityRoutes();
  sessionRoutes();

  h.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(std::string(kLoginPath) + "?realm=/agenziaentrate");
  });
}

}  // namespace vesmo::fakeportal
