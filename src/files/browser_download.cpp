#include "files/browser_download.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "browser/signal.h"
#include "files/downloads.h"
#include "files/file_walk.h"

namespace vesmo {

namespace {

constexpr const char* kWillBegin = "Browser.downloadWillBegin";
constexpr const char* kProgress = "Browser.downloadProgress";
constexpr const char* kFrameNavigated = "Page.frameNavigated";

// A string field of an event, or "" (a malformed event must not throw on
// the reader thread).
std::string field(const browser::Json& params, const char* key) {
  if (!params.is_object()) return "";
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Status allowDownloads(const ContextPtr& ctx, browser::Tab& tab, const std::string& folder) {
  auto page = tab.page(ctx);
  if (!page) return fail(page.error());
  // The browser resolves a relative folder against its own working
  // directory; ours is what the caller means.
  std::error_code ec;
  auto abs = std::filesystem::absolute(fsPath(folder), ec);
  std::string where = ec ? folder : pathText(abs);
  auto r = (*page)->browser().call(ctx, "Browser.setDownloadBehavior",
                                   {{"behavior", "allow"}, {"downloadPath", where}, {"eventsEnabled", true}});
  if (!r) return fail(r.error());
  return {};
}

struct DownloadWait::State {
  std::string folder;
  // The tracked download; touched by the listener alone (its calls never
  // overlap).
  std::string tracked;
  // The two one-slot queues, guarded by cond; a value that finds its slot
  // taken is dropped.
  browser::Condition cond;
  std::optional<std::string> started;
  std::string suggested;  // the tracked download's suggested file name
  std::optional<Status> outcome;
  // Where the tab went instead, when its main frame opened a page before
  // any download began: the portal answered with a page (a sign-in page,
  // an error), and no file is coming.
  std::optional<std::string> pageOpened;

  void onPageEvent(const std::string& method, const browser::Json& params) {
    if (method != kFrameNavigated || !params.is_object()) return;
    auto frame = params.find("frame");
    if (frame == params.end() || !frame->is_object() || frame->contains("parentId")) return;
    std::string where = field(*frame, "url");
    // The address without its query: enough to say which page it was.
    where = where.substr(0, where.find_first_of("?#"));
    cond.update([&] {
      if (!started && !pageOpened) pageOpened = std::move(where);
    });
  }

  void onEvent(const std::string& method, const browser::Json& params) {
    if (method == kWillBegin) {
      if (!tracked.empty()) return;
      std::string guid = field(params, "guid");
      if (guid.empty()) return;
      tracked = guid;
      std::string name = field(params, "suggestedFilename");
      preSafeCaseRename(folder, name);
      cond.update([&] {
        if (!started) started = guid;
        suggested = std::move(name);
      });
    } else if (method == kProgress) {
      if (tracked.empty() || field(params, "guid") != tracked) return;
      std::string state = field(params, "state");
      std::optional<Status> end;
      if (state == "completed") end = Status{};
      if (state == "canceled") end = Status(fail(kDownloadCanceledText));
      if (!end) return;
      cond.update([&] {
        if (!outcome) outcome = std::move(end);
      });
    }
  }
};

Result<std::unique_ptr<DownloadWait>> DownloadWait::arm(const ContextPtr& ctx, browser::Tab& tab, Duration limit,
                                                        std::string folder) {
  auto page = tab.page(ctx);
  if (!page) return fail(page.error());
  std::unique_ptr<DownloadWait> w(new DownloadWait());
  w->browser_ = (*page)->browser().shared_from_this();
  w->page_ = *page;
  // Ends with the limit, with ctx, and with the browser.
  auto [bound, unbind] = w->browser_->conn().bind(ctx);
  auto [child, cancel] = withTimeout(bound, limit);
  // A context holds its parent only weakly: the link to ctx and to the
  // browser lives as long as bound does.
  w->bound_ = bound;
  w->ctx_ = child;
  w->end_ = [cancel, unbind] {
    cancel();
    unbind();
  };
  w->state_ = std::make_shared<State>();
  w->state_->folder = std::move(folder);
  // Download events come on the browser's own session, which is where
  // allowDownloads asked for them.
  w->listener_ = w->browser_->listen(child, [st = w->state_](const std::string& method, const browser::Json& params) {
    st->onEvent(method, params);
  });
  w->pageListener_ = w->page_->listen(child, [st = w->state_](const std::string& method, const browser::Json& params) {
    st->onPageEvent(method, params);
  });
  return w;
}

DownloadWait::~DownloadWait() { release(); }

void DownloadWait::release() {
  if (end_) end_();
  if (browser_ && listener_ != 0) browser_->removeListener(listener_);
  if (page_ && pageListener_ != 0) page_->removeListener(pageListener_);
  listener_ = 0;
  pageListener_ = 0;
}

Result<std::string> DownloadWait::started() {
  auto st = state_;
  if (auto s = st->cond.wait(ctx_, [&] { return st->started || st->pageOpened; }); !s) {
    return fail(Error::wrapPrefix("timeout avvio download: ", s.error()));
  }
  return st->cond.read([&]() -> Result<std::string> {
    if (st->started) return *st->started;
    return failf("download non avviato: il portale ha aperto una pagina ({})", *st->pageOpened);
  });
}

std::string DownloadWait::suggestedName() const {
  auto st = state_;
  return st->cond.read([&] { return st->suggested; });
}

Status DownloadWait::wait() {
  struct Release {
    DownloadWait* w;
    ~Release() { w->release(); }
  } releaseOnExit{this};
  auto guid = started();
  if (!guid) return fail(guid.error());
  auto st = state_;
  if (auto s = st->cond.wait(ctx_, [&] { return st->outcome.has_value(); }); !s) {
    return fail(Error::wrapPrefix("timeout completamento download: ", s.error()));
  }
  return st->cond.read([&] { return *st->outcome; });
}

Status waitForNextDownload(const ContextPtr& ctx, browser::Tab& tab, Duration limit, const std::string& folder,
                           const browser::Action& trigger) {
  auto w = DownloadWait::arm(ctx, tab, limit, folder);
  if (!w) return fail(w.error());
  if (trigger) {
    if (auto s = trigger(ctx, tab); !s) return s;
  }
  return (*w)->wait();
}

}  // namespace vesmo
