#include "browser/browser.h"

#include <fmt/format.h>

#include "platform/os.h"

namespace vesmo::browser {

namespace {

// The last few meaningful lines the browser wrote on its error output: what
// it says when it cannot start.
std::string lastLines(const std::string& text, size_t n = 3) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<long>(n));
  std::string out;
  for (auto& l : lines) {
    if (!out.empty()) out += " | ";
    out += l;
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<Browser>> Browser::launch(const ContextPtr& ctx, LaunchOptions opts) {
  if (auto e = ctx->err()) return fail(*e);
  std::string exe = opts.executable;
  if (exe.empty()) {
    auto found = findChrome();
    if (!found) return fail(found.error());
    exe = *found;
  }
  auto profile = makeProfileDir();
  if (!profile) return fail(profile.error());
  if (!opts.keptProfile.empty()) {
    releaseKeptProfile(opts.keptProfile);
    if (auto s = keepPasswordsOut(opts.keptProfile); !s) return fail(s.error());
  }

  std::shared_ptr<Browser> b(new Browser());
  b->exe_ = exe;
  b->profile_ = *profile;

  os::PipedProcessOptions po;
  po.program = exe;
  po.args = opts.flags.args();
  po.args.push_back("--user-data-dir=" + (opts.keptProfile.empty() ? *profile : opts.keptProfile));
  // The browser's own temporary files (and its singleton socket) go into
  // the profile: short path, removed with it.
  po.env.emplace_back("TMPDIR", *profile);
  // A blank first tab: nothing to load before the first navigation.
  po.args.push_back("about:blank");
  auto proc = os::PipedProcess::start(po);
  if (!proc) {
    (void)removeProfileDir(*profile);
    return failf("avvio del browser {} non riuscito: {}", exe, proc.error().message());
  }
  b->process_ = std::shared_ptr<os::PipedProcess>(std::move(*proc));
  // From here on the destructor ends the process and removes the profile.
  std::weak_ptr<Browser> weak = b;
  b->cleanupHandle_ = os::addTerminationCleanup([weak] {
    if (auto self = weak.lock()) self->kill();
  });
  b->conn_ = Connection::open(b->process_, opts.trace);

  auto [sctx, cancel] = withTimeout(ctx, opts.startTimeout);
  CancelOnExit guard(cancel);
  auto version = b->conn_->call(sctx, "Browser.getVersion");
  if (!version) {
    if (ctx->done()) return fail(version.error());
    std::string why;
    if (b->process_->waitExit(std::chrono::milliseconds(500))) {
      why = "il processo è terminato (" + b->process_->exitDescription() + ")";
    } else if (sctx->done()) {
      why = fmt::format("nessuna risposta entro {}s",
                        std::chrono::duration_cast<std::chrono::seconds>(opts.startTimeout).count());
    } else {
      why = version.error().message();
    }
    std::string tail = lastLines(b->process_->stderrTail(std::chrono::milliseconds(500)));
    b->close();
    if (!tail.empty()) why += ": " + tail;
    return failf("avvio del browser {} non riuscito: {}", exe, why);
  }
  return b;
}

Browser::~Browser() { close(); }

Result<Json> Browser::call(const ContextPtr& ctx, const std::string& method, const Json& params) {
  return conn_->call(ctx, method, params);
}

uint64_t Browser::listen(const ContextPtr& ctx, EventHandler handler) {
  return conn_->listen(ctx, "", std::move(handler));
}

void Browser::removeListener(uint64_t id) { conn_->removeListener(id); }

void Browser::kill() {
  // Called from the termination-signal thread: no waiting on the protocol.
  process_->kill();
  process_->waitExit(std::chrono::milliseconds(2000));
  // A close() running on another thread (the operation saw the browser go)
  // finishes first: two removals of one tree would trip over each other,
  // and the process ends as soon as this returns.
  std::lock_guard lock(closeMu_);
  (void)removeProfileDir(profile_);
}

void Browser::close() {
  // The connection first: everything waiting on it ends with "browser
  // chiuso", and its reader has stopped before the process may go. Not
  // under closeMu_: a listener that closes the browser (on the reader
  // thread) must not wait for us while we wait for that thread.
  if (conn_) conn_->close();
  std::lock_guard lock(closeMu_);
  if (closed_) return;
  closed_ = true;
  // The profile is thrown away with everything in it, so there is nothing
  // for an orderly shutdown to save: the browser and its helpers are ended
  // at once, which spares the second or so Chrome takes to quit by itself.
  if (process_ && !process_->exited()) {
    process_->kill();
    if (!process_->waitExit(kCloseGrace)) process_->kill();
  }
  if (cleanupHandle_ != 0) os::removeTerminationCleanup(cleanupHandle_);
  (void)removeProfileDir(profile_);
}

Result<std::shared_ptr<Page>> Browser::newPage(const ContextPtr& ctx) {
  auto [bctx, cancel] = conn_->bind(ctx);
  CancelOnExit guard(cancel);
  auto targets = call(bctx, "Target.getTargets");
  if (!targets) return fail(targets.error());
  std::string targetId;
  for (const auto& t : field::array(*targets, "targetInfos")) {
    if (field::str(t, "type") == "page" && !field::flag(t, "attached")) {
      targetId = field::str(t, "targetId");
      break;
    }
  }
  if (targetId.empty()) {
    auto created = call(bctx, "Target.createTarget", {{"url", "about:blank"}});
    if (!created) return fail(created.error());
    targetId = field::str(*created, "targetId");
    if (targetId.empty()) return fail("Target.createTarget: risposta senza targetId");
  }
  auto attached = call(bctx, "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
  if (!attached) return fail(attached.error());
  std::string sessionId = field::str(*attached, "sessionId");
  if (sessionId.empty()) return fail("Target.attachToTarget: risposta senza sessionId");

  std::shared_ptr<Page> p(new Page());
  p->browser_ = shared_from_this();
  p->targetId_ = targetId;
  p->sessionId_ = sessionId;
  auto [life, endLife] = withCancel(conn_->lifetime());
  p->life_ = life;
  p->endLife_ = endLife;

  // The page's end, as the browser tells it.
  std::weak_ptr<Context> wl = life;
  auto end = [wl](const char* text) {
    if (auto l = wl.lock()) l->cancel(Error(text, ErrorKind::PageClosed));
  };
  listen(life, [end, targetId, sessionId](const std::string& method, const Json& params) {
    if (method == "Target.detachedFromTarget" && field::str(params, "sessionId") == sessionId) {
      end(kPageClosedText);
    } else if (method == "Target.targetDestroyed" && field::str(params, "targetId") == targetId) {
      end(kPageClosedText);
    } else if (method == "Target.targetCrashed" && field::str(params, "targetId") == targetId) {
      end(kPageCrashedText);
    }
  });

  std::weak_ptr<Page> wp = p;
  p->listen(life, [wp, end](const std::string& method, const Json& params) {
    if (method == "Inspector.targetCrashed") {
      end(kPageCrashedText);
      return;
    }
    if (method != "Runtime.executionContextCreated") return;
    auto page = wp.lock();
    if (!page) return;
    const Json& aux = field::object(field::object(params, "context"), "auxData");
    if (!field::flag(aux, "isDefault")) return;
    std::string frame = field::str(aux, "frameId");
    // Until the main frame is known every default context counts: a spare
    // change only makes a waiting script look again.
    page->cond_.update([&] {
      if (page->frameId_.empty() || frame == page->frameId_) ++page->epoch_;
    });
  });

  // Sent back to back: the page handles them in order, so the reply to the
  // last one means all are done (a tab whose renderer is still starting
  // answers them all at once).
  for (const char* m : {"Inspector.enable", "Page.enable", "Runtime.enable"}) {
    if (auto s = p->post(m); !s) return fail(s.error());
  }
  if (auto s = p->post("Page.setLifecycleEventsEnabled", {{"enabled", true}}); !s) return fail(s.error());
  // Keeps focus and key events working when the window is not in front.
  if (auto s = p->post("Emulation.setFocusEmulationEnabled", {{"enabled", true}}); !s) return fail(s.error());
  auto tree = p->call(bctx, "Page.getFrameTree");
  if (!tree) return fail(tree.error());
  std::string frameId = field::str(field::object(field::object(*tree, "frameTree"), "frame"), "id");
  p->cond_.update([&] { p->frameId_ = frameId; });
  return p;
}

Result<Json> Page::call(const ContextPtr& ctx, const std::string& method, const Json& params) {
  if (auto e = life_->err()) return fail(*e);
  auto [bound, unbind] = bind(ctx);
  CancelOnExit guard(unbind);
  return browser_->conn().call(bound, method, params, sessionId_);
}

Status Page::post(const std::string& method, const Json& params) {
  if (auto e = life_->err()) return fail(*e);
  return browser_->conn().post(method, params, sessionId_);
}

uint64_t Page::listen(const ContextPtr& ctx, EventHandler handler) {
  return browser_->conn().listen(ctx, sessionId_, std::move(handler));
}

void Page::removeListener(uint64_t id) { browser_->conn().removeListener(id); }

uint64_t Page::documentEpoch() const {
  return cond_.read([&] { return epoch_; });
}

Status Page::waitDocumentChange(const ContextPtr& ctx, uint64_t since) const {
  return cond_.wait(ctx, [&] { return epoch_ != since; });
}

Status Page::close(const ContextPtr& ctx) {
  // Ended first: the browser's word that the tab went comes before its
  // reply, and this end is ours.
  life_->cancel(Error(kPageShutText, ErrorKind::PageClosed));
  auto r = browser_->call(ctx, "Target.closeTarget", {{"targetId", targetId_}});
  if (!r) return fail(r.error());
  return {};
}

}  // namespace vesmo::browser
