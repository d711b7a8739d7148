// A running browser and its pages.
//
//   auto b = Browser::launch(ctx, LaunchOptions{});      // starts Chrome
//   auto page = (*b)->newPage(ctx);                      // attaches to its tab
//   (*page)->call(ctx, "Page.navigate", {{"url", u}});   // page-level command
//   (*b)->call(ctx, "Network.getCookies");                // browser-level command
//   (*b)->listen(ctx, [](auto& method, auto& params) {...});  // browser events
//   (*b)->close();                                       // ends it, removes the profile
//
// Every browser gets a fresh profile in a short temporary folder, removed
// when it closes. The process never outlives ours (see platform/process.h),
// and SIGINT/SIGTERM close every live browser and remove its profile before
// the program exits with status 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/conn.h"
#include "browser/launch.h"
#include "browser/signal.h"
#include "platform/process.h"

namespace vesmo::browser {

// How a page's life ends when it is not ours to end (ErrorKind::PageClosed).
inline constexpr const char* kPageCrashedText = "pagina del browser terminata inaspettatamente (crash)";
inline constexpr const char* kPageClosedText = "pagina del browser chiusa inaspettatamente";
inline constexpr const char* kPageShutText = "pagina del browser chiusa";

// How long a starting browser may take to answer its first command.
inline constexpr std::chrono::seconds kStartTimeout{30};
// How long a killed browser may take to be gone.
inline constexpr std::chrono::seconds kCloseGrace{3};

struct LaunchOptions {
  std::string executable;        // "" = findChrome()
  Flags flags = defaultFlags();  // every switch but the profile and the pipe
  TraceFunc trace;               // CDP traffic, secrets hidden; none when empty
  std::chrono::milliseconds startTimeout = kStartTimeout;
  // A profile that outlives the browser (a kept session): Chrome runs on it
  // and it stays when the browser closes; only the browser's temporary
  // folder is thrown away. Empty: a fresh profile, removed at close.
  std::string keptProfile;
};

class Page;

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  // Starts the browser and waits (bounded by ctx and opts.startTimeout) until
  // it answers. Errors name the executable and say what went wrong.
  static Result<std::shared_ptr<Browser>> launch(const ContextPtr& ctx, LaunchOptions opts);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // A browser-level command.
  Result<Json> call(const ContextPtr& ctx, const std::string& method, const Json& params = Json::object());
  // Browser-level events (Browser.downloadWillBegin, Target.*, ...) until ctx ends.
  uint64_t listen(const ContextPtr& ctx, EventHandler handler);
  void removeListener(uint64_t id);

  // Attaches to the browser's first tab (or opens one) with a flattened
  // session, with page, runtime and lifecycle events on.
  Result<std::shared_ptr<Page>> newPage(const ContextPtr& ctx);

  // Ends the connection (waiting for its reader thread), the browser and
  // its helper processes, and removes the profile. Idempotent; thread-safe.
  void close();

  Connection& conn() { return *conn_; }
  // Ends when the connection does (the browser quit, died or was closed).
  ContextPtr lifetime() const { return conn_->lifetime(); }
  const std::vector<std::string>& commandLine() const { return process_->commandLine(); }
  // The browser's own folder (its temporary files; its profile too unless
  // a kept profile was given), removed when it closes.
  const std::string& profileDir() const { return profile_; }
  int pid() const { return process_->pid(); }
  const std::string& executable() const { return exe_; }

 private:
  Browser() = default;
  void kill();

  std::string exe_;
  std::string profile_;
  // Shared with the connection's reader, which reads through it until it
  // has stopped, whoever goes first.
  std::shared_ptr<os::PipedProcess> process_;
  std::shared_ptr<Connection> conn_;
  uint64_t cleanupHandle_ = 0;
  std::mutex closeMu_;
  bool closed_ = false;
};

// One tab, driven through a flattened session. Thread-safe: the two
// watchers of a sign-in drive the same page at the same time.
//
// A page has a life of its own inside its browser's: it ends when the
// renderer crashes (kPageCrashedText), when the tab goes away under us
// (kPageClosedText), when close() is called, or with the browser. Its end
// fails every pending call and every wait bound to it at once, and every
// later call.
class Page {
 public:
  ~Page() {
    if (endLife_) endLife_();
  }
  Result<Json> call(const ContextPtr& ctx, const std::string& method, const Json& params = Json::object());
  Status post(const std::string& method, const Json& params = Json::object());
  // Ends when the page does, with the reason as its error.
  ContextPtr lifetime() const { return life_; }
  // A child of ctx that also ends when the page does. Everything that waits
  // on the page waits on one of these.
  std::pair<ContextPtr, CancelFunc> bind(const ContextPtr& ctx) const { return bindToLife(ctx, life_); }
  uint64_t listen(const ContextPtr& ctx, EventHandler handler);
  void removeListener(uint64_t id);

  const std::string& targetId() const { return targetId_; }
  const std::string& sessionId() const { return sessionId_; }
  const std::string& mainFrameId() const { return frameId_; }
  Browser& browser() { return *browser_; }

  // Counts the main frame's fresh documents: it grows each time the page
  // gets a new default script context (a navigation, a reload).
  uint64_t documentEpoch() const;
  // Waits until documentEpoch() differs from `since`, or ctx ends.
  Status waitDocumentChange(const ContextPtr& ctx, uint64_t since) const;

  // Closes the tab (bounded by ctx).
  Status close(const ContextPtr& ctx);

 private:
  friend class Browser;
  Page() = default;
  std::shared_ptr<Browser> browser_;
  std::string targetId_;
  std::string sessionId_;
  std::string frameId_;
  Condition cond_;
  uint64_t epoch_ = 0;  // guarded by cond_
  ContextPtr life_;
  CancelFunc endLife_;
};

}  // namespace vesmo::browser
