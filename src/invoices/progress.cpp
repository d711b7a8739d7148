#include "invoices/progress.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <httplib.h>

#include "base/duration.h"
#include "base/json.h"
#include "base/unicode.h"
#include "browser/actions.h"
#include "platform/os.h"

namespace vesmo {

namespace {

// {total} is the only substitution; the rest is literal. The page asks for
// the counters at once, then every 500 ms, after a failed poll every 1000 ms.
constexpr const char* kPage = R"html(<!DOCTYPE html>
<html lang="it">
<head>
<meta charset="utf-8">
<title>VESMO Progress</title>
<style>
body {{ font-family: "Segoe UI", Arial, sans-serif; padding: 20px; min-width: 680px; margin: 0; }}
h1 {{ font-size: 22px; margin: 0 0 12px 0; }}
#status {{ font-size: 16px; color: #475569; }}
#txt {{ font-size: 16px; }}
#pct {{ font-size: 16px; }}
.track {{ width: 100%; height: 24px; background: #e5e7eb; border-radius: 9999px; overflow: hidden; margin: 8px 0; }}
#bar {{ height: 100%; width: 0%; background: #16a34a; border-radius: 9999px; transition: width 0.3s; }}
</style>
</head>
<body>
<h1>Download fatture</h1>
<div id="status">In corso...</div>
<div id="txt">0/{total}</div>
<div class="track"><div id="bar"></div></div>
<div id="pct">0%</div>
<script>
(function () {{
  var bar = document.getElementById("bar");
  var txt = document.getElementById("txt");
  var pct = document.getElementById("pct");
  var status = document.getElementById("status");
  function poll() {{
    fetch("/progress", {{ cache: "no-store" }})
      .then(function (r) {{ return r.json(); }})
      .then(function (d) {{
        bar.style.width = d.pct + "%";
        if (d.pct >= 100) bar.style.background = "#15803d";
        txt.textContent = d.done + "/" + d.total;
        pct.textContent = d.pct + "%";
        status.textContent = d.status;
        setTimeout(poll, 500);
      }})
      .catch(function () {{ setTimeout(poll, 1000); }});
  }}
  poll();
}})();
</script>
</body>
</html>
)html";

}  // namespace

std::string progressReply(int32_t done, int32_t total, const std::string& status) {
  int64_t pct = total > 0 ? static_cast<int64_t>(done) * 100 / total : 0;
  // The status goes through the JSON writer: the page parses the reply with
  // JSON.parse, so any text must stay valid JSON.
  return fmt::format(R"({{"done":{},"total":{},"pct":{},"status":{}}})", done, total, pct, json::quoteString(status));
}

std::string progressPage(int32_t total) { return fmt::format(kPage, fmt::arg("total", total)); }

int progressRequestRefusal(std::string_view method, std::string_view host, int port) {
  // A page of any site can give a name of its own the loopback address and
  // then read it as its own origin: the Host it sends is that name.
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return 403;
  const std::string_view name = host.substr(0, colon);
  const bool ownName = name == "127.0.0.1" || unicode::equalFold(name, "localhost");
  if (!ownName || host.substr(colon + 1) != std::to_string(port)) return 403;
  if (method != "GET" && method != "HEAD") return 405;
  return 0;
}

browser::Flags progressWindowFlags(const std::string& url) {
  browser::Flags f = browser::defaultFlags();
  // Chrome refuses to start as root with its sandbox on.
  if (os::runsAsRoot()) f.set("no-sandbox", true);
  f.merge(browser::Flags{
      {"headless", false},
      {"disable-gpu", false},
      {"app", url},
      {"enable-automation", false},
      {"exclude-switches", "enable-automation"},
      {"use-automation-extension", false},
      {"window-size", "760,260"},
  });
  return f;
}

Result<std::unique_ptr<progressServer>> progressServer::newProgressServer(int total, ProgressOptions opts) {
  std::unique_ptr<progressServer> p(new progressServer());
  p->stopGrace_ = opts.stopGrace;
  p->state_ = std::make_shared<State>();
  p->state_->total.store(total);
  p->state_->status.store(std::make_shared<const std::string>(kProgressInitialStatus));

  auto srv = std::make_shared<httplib::Server>();
  srv->set_tcp_nodelay(true);
  errno = 0;
  int port = srv->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    int err = errno;
    return failf("progress server: listen tcp 127.0.0.1:0: {}",
                 err != 0 ? std::strerror(err) : "impossibile aprire la porta");
  }
  // Every path of a request that passes progressRequestRefusal: "/progress"
  // gives the counters, anything else (the page itself, a site icon, ...)
  // the page.
  std::weak_ptr<State> weak = p->state_;
  srv->set_pre_routing_handler([weak, port](const httplib::Request& req, httplib::Response& res) {
    auto st = weak.lock();
    if (!st) return httplib::Server::HandlerResponse::Unhandled;
    if (int refusal = progressRequestRefusal(req.method, req.get_header_value("Host"), port); refusal != 0) {
      res.status = refusal;
      if (refusal == 405) res.set_header("Allow", "GET, HEAD");
      res.set_content(refusal == 405 ? "metodo non consentito\n" : "host non consentito\n",
                      "text/plain; charset=utf-8");
    } else if (req.path == "/progress") {
      auto status = st->status.load();
      res.set_content(progressReply(st->done.load(), st->total.load(), *status), "application/json");
    } else {
      res.set_content(progressPage(st->total.load()), "text/html; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  p->port_ = port;
  p->srv_ = srv;
  std::promise<void> served;
  p->served_ = served.get_future();
  p->serving_ = std::thread([srv, served = std::move(served)]() mutable {
    srv->listen_after_bind();
    served.set_value();
  });

  if (!opts.openWindow) return p;

  browser::LaunchOptions lo;
  lo.executable = opts.executable;
  lo.flags = progressWindowFlags(p->url());
  auto tab = std::make_shared<browser::Tab>(std::move(lo));
  p->window_ = tab;
  p->winCancel_ = [tab] {
    tab->closeTab();
    tab->closeBrowser();
  };
  // The window has a life of its own: not bound to any operation's time
  // limit, only to the limit of its showing up.
  auto [ctx, cancel] = withTimeout(Context::background(), opts.showLimit);
  CancelOnExit guard(cancel);
  auto shown = browser::waitVisible(ctx, *tab, "#txt", browser::By::Query);
  if (!shown) {
    Error e = shown.error();
    // Our own limit passing is said as such; any other error is the browser
    // client's, passed on unchanged.
    if (isDeadlineExceeded(e)) {
      e = Error::wrap(fmt::format("finestra non mostrata entro {}: {}", formatDuration(opts.showLimit), e.message()),
                      e);
    }
    p->close();
    return fail(std::move(e));
  }
  return p;
}

progressServer::~progressServer() { close(); }

void progressServer::update(int n) { state_->done.store(n); }

void progressServer::setStatus(const std::string& status) {
  state_->status.store(std::make_shared<const std::string>(status));
}

void progressServer::finalize(const std::string& status) {
  state_->done.store(state_->total.load());
  state_->status.store(std::make_shared<const std::string>(status));
}

std::string progressServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void progressServer::close() {
  if (winCancel_) {
    auto cancel = std::move(winCancel_);
    winCancel_ = nullptr;
    cancel();
  }
  window_.reset();
  stopServer();
}

void progressServer::stopServer() {
  if (!serving_.joinable()) return;
  auto deadline = Clock::now() + stopGrace_;
  // A stop() that comes before the serving loop has started is ignored by
  // the server, so it is given only once the loop runs (or has ended).
  for (;;) {
    if (srv_->is_running()) {
      srv_->stop();
      break;
    }
    if (served_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
    if (Clock::now() >= deadline) break;
  }
  if (served_.wait_until(deadline) == std::future_status::ready) {
    serving_.join();
  } else {
    // Connections still open after the grace: the serving thread keeps the
    // server alive on its own and ends when they do; we go on without it.
    serving_.detach();
  }
}

}  // namespace vesmo
