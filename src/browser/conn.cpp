#include "browser/conn.h"

#include <condition_variable>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vesmo::browser {

namespace {
constexpr const char* kHidden = "[nascosto]";
}

Json redactForTrace(const std::string& method, const Json& params) {
  if (method.starts_with("Input.")) {
    Json out = Json::object();
    if (params.is_object() && params.contains("type")) out["type"] = params["type"];
    out["..."] = kHidden;
    return out;
  }
  if (method == "Runtime.callFunctionOn" && params.is_object() && params.contains("arguments")) {
    Json out = params;
    out["arguments"] = kHidden;
    return out;
  }
  return params;
}

struct Connection::Pending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<Json>> result;
  std::string method;

  void set(Result<Json> r) {
    {
      std::lock_guard lock(mu);
      if (result) return;
      result = std::move(r);
    }
    cv.notify_all();
  }
};

struct Connection::Listener {
  std::recursive_mutex mu;  // held while the handler runs
  bool active = true;
  std::string sessionId;
  EventHandler handler;
  ContextPtr ctx;
  uint64_t ctxHandle = 0;
};

std::shared_ptr<Connection> Connection::open(os::PipedProcess* process, TraceFunc trace) {
  std::shared_ptr<Connection> c(new Connection(process, std::move(trace)));
  c->reader_ = std::thread([raw = c.get()] { raw->readLoop(); });
  return c;
}

Connection::Connection(os::PipedProcess* process, TraceFunc trace)
    : process_(process), trace_(std::move(trace)) {
  auto [ctx, cancel] = withCancel(Context::background());
  lifetime_ = ctx;
  endLifetime_ = cancel;
}

Connection::~Connection() {
  close();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  std::map<uint64_t, std::shared_ptr<Listener>> ls;
  {
    std::lock_guard lock(mu_);
    ls.swap(listeners_);
  }
  for (auto& [id, l] : ls) {
    if (l->ctx) l->ctx->removeOnDone(l->ctxHandle);
  }
}

void Connection::close() {
  closing_ = true;
  process_->shutdownPipes();
}

std::pair<ContextPtr, CancelFunc> Connection::bind(const ContextPtr& ctx) const {
  auto [child, cancel] = withCancel(ctx);
  std::weak_ptr<Context> wc = child;
  std::weak_ptr<Context> wl = lifetime_;
  uint64_t h = lifetime_->onDone([wc, wl] {
    auto c = wc.lock();
    auto l = wl.lock();
    if (c && l) {
      if (auto e = l->err()) c->cancel(*e);
    }
  });
  child->onDone([wl, h] {
    if (auto l = wl.lock()) l->removeOnDone(h);
  });
  return {child, cancel};
}

Status Connection::send(const std::string& method, const Json& params, const std::string& sessionId,
                        int64_t id) {
  Json msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!sessionId.empty()) msg["sessionId"] = sessionId;
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (trace_) {
    Json shown = {{"id", id}, {"method", method}, {"params", redactForTrace(method, params)}};
    if (!sessionId.empty()) shown["sessionId"] = sessionId;
    trace_("-> " + shown.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  text.push_back('\0');
  std::lock_guard lock(writeMu_);
  if (lifetime_->done()) return fail(*lifetime_->err());
  if (auto s = process_->writeAll(text); !s) {
    return fail(Error::wrapPrefix(std::string(kBrowserClosedText) + ": ", s.error()));
  }
  return {};
}

Result<Json> Connection::call(const ContextPtr& ctx, const std::string& method, const Json& params,
                              const std::string& sessionId) {
  if (auto e = ctx->err()) return fail(*e);
  if (auto e = lifetime_->err()) return fail(*e);
  int64_t id = nextId_++;
  auto p = std::make_shared<Pending>();
  p->method = method;
  {
    std::lock_guard lock(mu_);
    pending_[id] = p;
  }
  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  // Registered after the entry exists, so a connection that ends in between
  // still finds it in finish().
  if (auto e = lifetime_->err()) {
    forget();
    return fail(*e);
  }
  if (auto s = send(method, params, sessionId, id); !s) {
    forget();
    return fail(s.error());
  }
  std::weak_ptr<Pending> wp = p;
  std::weak_ptr<Context> wctx = ctx;
  uint64_t h = ctx->onDone([wp, wctx] {
    auto pp = wp.lock();
    auto c = wctx.lock();
    if (pp && c) pp->set(fail(*c->err()));
  });
  Result<Json> r;
  {
    std::unique_lock lock(p->mu);
    p->cv.wait(lock, [&] { return p->result.has_value(); });
    r = std::move(*p->result);
  }
  ctx->removeOnDone(h);
  forget();
  return r;
}

Status Connection::post(const std::string& method, const Json& params, const std::string& sessionId) {
  return send(method, params, sessionId, nextId_++);
}

uint64_t Connection::listen(const ContextPtr& ctx, const std::string& sessionId, EventHandler handler) {
  auto l = std::make_shared<Listener>();
  l->sessionId = sessionId;
  l->handler = std::move(handler);
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = nextListener_++;
    listeners_[id] = l;
  }
  std::weak_ptr<Connection> self = weak_from_this();
  l->ctx = ctx;
  l->ctxHandle = ctx->onDone([self, id] {
    if (auto c = self.lock()) c->removeListener(id);
  });
  return id;
}

void Connection::removeListener(uint64_t id) {
  std::shared_ptr<Listener> l;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    l = it->second;
    listeners_.erase(it);
  }
  {
    std::lock_guard lock(l->mu);
    l->active = false;
  }
}

size_t Connection::listenerCount() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

void Connection::readLoop() {
  std::string buf;
  std::vector<char> chunk(64 * 1024);
  Error why(kBrowserClosedText, ErrorKind::BrowserClosed);
  for (;;) {
    auto n = process_->read(chunk.data(), chunk.size());
    if (!n) {
      why = Error::wrap(fmt::format("{}: {}", kBrowserClosedText, n.error().message()), n.error());
      break;
    }
    if (*n == 0) break;
    size_t old = buf.size();
    buf.append(chunk.data(), *n);
    size_t start = 0;
    for (size_t i = old; i < buf.size(); ++i) {
      if (buf[i] != '\0') continue;
      dispatch(std::string_view(buf).substr(start, i - start));
      start = i + 1;
    }
    buf.erase(0, start);
  }
  if (closing_) why = Error(kBrowserShutText, ErrorKind::BrowserClosed);
  finish(Error(why.message(), ErrorKind::BrowserClosed));
}

void Connection::finish(const Error& why) {
  lifetime_->cancel(why);
  std::map<int64_t, std::shared_ptr<Pending>> ps;
  {
    std::lock_guard lock(mu_);
    ps = pending_;
  }
  for (auto& [id, p] : ps) p->set(fail(why));
}

void Connection::dispatch(std::string_view raw) {
  Json msg = Json::parse(raw, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    if (trace_) trace_(fmt::format("<- (messaggio non valido, {} byte)", raw.size()));
    return;
  }
  if (trace_) {
    // Replies carry page text and values the page computed; the trace shows
    // their size only.
    if (msg.contains("id")) {
      trace_(fmt::format("<- id {} ({} byte){}", msg["id"].dump(), raw.size(),
                         msg.contains("error") ? " " + msg["error"].dump() : ""));
    } else {
      trace_(fmt::format("<- {} ({} byte)", msg.value("method", "?"), raw.size()));
    }
  }
  if (auto it = msg.find("id"); it != msg.end() && it->is_number_integer()) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu_);
      auto pit = pending_.find(it->get<int64_t>());
      if (pit != pending_.end()) p = pit->second;
    }
    if (!p) return;
    if (auto e = msg.find("error"); e != msg.end()) {
      p->set(failf("{}: {} ({})", p->method, e->value("message", "errore sconosciuto"), e->value("code", 0)));
    } else {
      // Moved, not copied: a result may carry megabytes (a file as base64).
      auto r = msg.find("result");
      p->set(r != msg.end() ? std::move(*r) : Json::object());
    }
    return;
  }
  auto m = msg.find("method");
  if (m == msg.end() || !m->is_string()) return;
  std::string method = *m;
  std::string session = msg.value("sessionId", "");
  const Json& params = msg.contains("params") ? msg["params"] : Json::object();
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, l] : listeners_) {
      if (l->sessionId == session) targets.push_back(l);
    }
  }
  for (auto& l : targets) {
    std::lock_guard lock(l->mu);
    if (l->active) l->handler(method, params);
  }
}

}  // namespace vesmo::browser
