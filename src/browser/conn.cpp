/*
 * Carries commands to the browser and brings replies and events back, as NUL-ended JSON over the
 * process's pipe. A call files a Pending under a fresh id, writes its message and sleeps; on the
 * reader thread, readLoop cuts the bytes into messages and dispatch wakes the Pending or runs the
 * listeners. Both maps sit behind mu_, which is let go before a Pending is set or a handler runs.
 * When the pipe ends, finish ends lifetime_ first and then fails what is still pending.
 */
#include "browser/conn.h"

#include <condition_variable>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vesmo::browser {

namespace {
constexpr const char* kHidden = "[nascosto]";
}

// The result is for the trace alone; send writes the untouched params to the pipe.
// {"type":"keyDown","text":"a"} comes out as {"type":"keyDown","...":"[nascosto]"}, so the kind of
// event stays readable.
Json redactForTrace(const std::string& method, const Json& params) {
  if (method.starts_with("Input.")) {
    Json out = Json::object();
    if (params.is_object() && params.contains("type")) out["type"] = params["type"];
    out["..."] = kHidden;
    return out;
  }
  // Cookies restored into a browser are a signed-in session.
  if (method.ends_with(".setCookies") || method.ends_with(".setCookie")) {
    Json out = Json::object();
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

  // The reply, the end of ctx and the end of the connection may race to set a result: the first
  // wins and later ones are ignored.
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

namespace {
// The connection whose reader runs on this thread, if any; compared, never
// dereferenced.
thread_local const Connection* tReaderOf = nullptr;
}  // namespace

std::shared_ptr<Connection> Connection::open(std::shared_ptr<os::PipedProcess> process, TraceFunc trace,
                                             size_t maxMessage) {
  std::shared_ptr<Connection> c(new Connection(process, std::move(trace)));
  std::lock_guard lock(c->readerMu_);
  // The thread gets a weak reference, so a running reader does not keep the connection alive, and
  // its own share of the process.
  c->reader_ = std::thread(readLoop, std::weak_ptr<Connection>(c), c.get(), std::move(process), maxMessage);
  return c;
}

Connection::Connection(std::shared_ptr<os::PipedProcess> process, TraceFunc trace)
    : process_(std::move(process)), trace_(std::move(trace)) {
  auto [ctx, cancel] = withCancel(Context::background());
  lifetime_ = ctx;
  endLifetime_ = cancel;
}

Connection::~Connection() {
  close();
  {
    // Only the reader itself can be here with the thread still running (it
    // dropped the last reference while handling a message): it stops as
    // soon as it sees that the connection is gone, touching none of it.
    std::lock_guard lock(readerMu_);
    if (reader_.joinable()) reader_.detach();
  }
  // readLoop returns without calling finish once the connection is gone, so lifetime_ and the
  // pending calls are ended here.
  finish(Error(kBrowserShutText, ErrorKind::BrowserClosed));
  std::map<uint64_t, std::shared_ptr<Listener>> ls;
  {
    std::lock_guard lock(mu_);
    ls.swap(listeners_);
  }
  for (auto& [id, l] : ls) {
    if (l->ctx) l->ctx->removeOnDone(l->ctxHandle);
  }
}

bool Connection::onReaderThread() const { return tReaderOf == this; }

void Connection::close() {
  // Set before the pipes are shut: readLoop looks at it after its read ends, to report
  // kBrowserShutText instead of an unexpected end.
  closing_ = true;
  process_->shutdownPipes();
  if (onReaderThread()) return;
  // Callers that arrive together queue here; the first one joins and the others find nothing
  // joinable.
  std::lock_guard lock(readerMu_);
  if (reader_.joinable()) reader_.join();
}

std::pair<ContextPtr, CancelFunc> bindToLife(const ContextPtr& ctx, const ContextPtr& life) {
  auto [child, cancel] = withCancel(ctx);
  std::weak_ptr<Context> wc = child;
  std::weak_ptr<Context> wl = life;
  // The callbacks hold weak references, so neither context keeps the other alive. The child takes
  // over life's error, which tells a waiter why life ended.
  uint64_t h = life->onDone([wc, wl] {
    auto c = wc.lock();
    auto l = wl.lock();
    if (c && l) {
      if (auto e = l->err()) c->cancel(*e);
    }
  });
  // When the child ends, its hook comes off life; a long-lived life would otherwise gather one for
  // each finished wait.
  child->onDone([wl, h] {
    if (auto l = wl.lock()) l->removeOnDone(h);
  });
  return {child, cancel};
}

std::pair<ContextPtr, CancelFunc> Connection::bind(const ContextPtr& ctx) const { return bindToLife(ctx, lifetime_); }

Status Connection::send(const std::string& method, const Json& params, const std::string& sessionId, int64_t id) {
  Json msg = {{"id", id}, {"method", method}, {"params", params}};
  if (!sessionId.empty()) msg["sessionId"] = sessionId;
  // Invalid UTF-8 is replaced instead of making dump throw. Control characters come out escaped,
  // so the NUL appended below is the only one in the message.
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (trace_) {
    Json shown = {{"id", id}, {"method", method}, {"params", redactForTrace(method, params)}};
    if (!sessionId.empty()) shown["sessionId"] = sessionId;
    trace_("-> " + shown.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  text.push_back('\0');
  std::lock_guard lock(writeMu_);
  // Checked under the lock, since the connection may have ended while this thread waited for
  // another writer.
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
    // The predicate also catches a result set before the wait began. Moving the value out leaves
    // the optional engaged, so a late set is still ignored.
    p->cv.wait(lock, [&] { return p->result.has_value(); });
    r = std::move(*p->result);
  }
  ctx->removeOnDone(h);
  forget();
  return r;
}

Status Connection::post(const std::string& method, const Json& params, const std::string& sessionId) {
  // No Pending is filed, so dispatch finds none for this id and drops the reply, even one that
  // carries an error.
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
  // The weak reference keeps ctx from holding the connection alive. Removing an id that is already
  // gone does nothing, so this may still fire after removeListener.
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
    // Waits for a handler that is running on the reader thread; from inside the handler it passes,
    // because the mutex is recursive. mu_ is already free, so that handler can still call listen
    // or removeListener.
    std::lock_guard lock(l->mu);
    l->active = false;
  }
}

size_t Connection::listenerCount() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

void Connection::readLoop(std::weak_ptr<Connection> weak, const Connection* identity,
                          std::shared_ptr<os::PipedProcess> process, size_t maxMessage) {
  tReaderOf = identity;
  std::string buf;
  std::vector<char> chunk(64 * 1024);
  Error why(kBrowserClosedText, ErrorKind::BrowserClosed);
  size_t scanned = 0;
  for (;;) {
    auto n = process->read(chunk.data(), chunk.size());
    if (!n) {
      why = Error::wrap(fmt::format("{}: {}", kBrowserClosedText, n.error().message()), n.error());
      break;
    }
    if (*n == 0) break;
    buf.append(chunk.data(), *n);
    size_t start = 0;
    // Starts where the last search stopped, so a message that comes in many chunks is not searched
    // again from its beginning. With "ab\0cd" in buf, "ab" is dispatched, "cd" stays and scanned
    // becomes 2.
    for (size_t i = scanned; i < buf.size(); ++i) {
      if (buf[i] != '\0') continue;
      // Held only while the message is handled: if a listener drops the
      // last reference, the connection goes when this does, and the loop
      // then ends at the next message or read without touching it.
      auto self = weak.lock();
      if (!self) return;
      self->dispatch(std::string_view(buf).substr(start, i - start));
      start = i + 1;
    }
    buf.erase(0, start);
    scanned = buf.size();
    // Measures the unfinished tail, after the complete messages have been taken out.
    if (buf.size() > maxMessage) {
      why = Error(fmt::format("{}: messaggio del browser oltre {} MiB", kBrowserClosedText, maxMessage >> 20),
                  ErrorKind::BrowserClosed);
      process->shutdownPipes();
      break;
    }
  }
  auto self = weak.lock();
  if (!self) return;
  if (self->closing_) why = Error(kBrowserShutText, ErrorKind::BrowserClosed);
  self->finish(why);
}

void Connection::finish(const Error& why) {
  // Must come before the copy: a call files its Pending and then checks lifetime_, so either it
  // sees the end itself or its entry is in the copy.
  lifetime_->cancel(why);
  std::map<int64_t, std::shared_ptr<Pending>> ps;
  {
    std::lock_guard lock(mu_);
    ps = pending_;
  }
  for (auto& [id, p] : ps) p->set(fail(why));
}

void Connection::dispatch(std::string_view raw) {
  Incoming in = readMessage(raw);
  if (trace_) {
    // Replies carry page text and values the page computed; the trace shows
    // their size only.
    switch (in.kind) {
      case Incoming::Kind::Reply:
        trace_(fmt::format("<- id {} ({} byte){}", in.id, raw.size(), in.error ? " errore: " + *in.error : ""));
        break;
      case Incoming::Kind::Event: trace_(fmt::format("<- {} ({} byte)", in.method, raw.size())); break;
      case Incoming::Kind::Dropped:
        trace_(fmt::format("<- messaggio scartato, {} ({} byte)", in.why, raw.size()));
        break;
    }
  }
  if (in.kind == Incoming::Kind::Reply) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu_);
      auto pit = pending_.find(in.id);
      if (pit != pending_.end()) p = pit->second;
    }
    if (!p) return;
    if (in.error) {
      p->set(failf("{}: {}", p->method, *in.error));
    } else {
      p->set(std::move(in.result));
    }
    return;
  }
  if (in.kind != Incoming::Kind::Event) return;
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, l] : listeners_) {
      if (l->sessionId == in.sessionId) targets.push_back(l);
    }
  }
  for (auto& l : targets) {
    std::lock_guard lock(l->mu);
    // The listener may have been removed after targets was filled.
    if (!l->active) continue;
    try {
      l->handler(in.method, in.params);
    } catch (const std::exception& e) {
      // A listener's fault must not end the reader (nor the program).
      if (trace_) trace_(fmt::format("<- {}: errore nel gestore dell'evento: {}", in.method, e.what()));
    }
  }
}

}  // namespace vesmo::browser
