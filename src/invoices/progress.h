// The progress window: a small Chrome window in app mode showing a bar,
// fed by a web server of ours on the loopback address.
//
//   auto w = progressServer::newProgressServer(total);   // server + window
//   if (!w) log->warn()...("impossibile aprire la finestra progress");
//   (*w)->update(n);                                     // after each file
//   (*w)->finalize("Completato (...)");                  // bar to 100 %
//   (*w)->close();                                       // window, then server
//
// The page polls "/progress" twice a second; every other path serves the
// page itself. The counters are shared with the server's request threads
// through atomics only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "browser/launch.h"
#include "browser/tab.h"

namespace httplib {
class Server;
}

namespace vesmo {

// How long the window's browser may take to start and show the page's
// counter; a window that does not show within it is given up.
inline constexpr Duration kProgressShowLimit = std::chrono::seconds(15);
// How long a stopping server waits for its open connections.
inline constexpr Duration kProgressStopGrace = std::chrono::seconds(2);
// How long the flows leave the final status on screen before closing.
inline constexpr Duration kProgressFinalPause = std::chrono::milliseconds(2500);

inline constexpr const char* kProgressInitialStatus = "In corso...";

// The reply of "/progress": {"done":D,"total":T,"pct":P,"status":"..."}.
// pct is done*100/total in 64-bit arithmetic, truncated, not capped; 0 when
// total is not above 0.
std::string progressReply(int32_t done, int32_t total, const std::string& status);
// The page, its counter reading 0/total.
std::string progressPage(int32_t total);
// Whether the server answers a request: 0 when it does; 403 unless the Host
// is the address it serves, "127.0.0.1:<port>" or "localhost:<port>"
// (letter case aside), so that no page of another site can read it under a
// name of its own; 405 for a method other than GET and HEAD.
int progressRequestRefusal(std::string_view method, std::string_view host, int port);
// The switches of the window's browser: the client's defaults, then app mode
// on `url` with a 760x260 window and no automation banner.
browser::Flags progressWindowFlags(const std::string& url);

struct ProgressOptions {
  // false: the server alone, without a window (tests of the server).
  bool openWindow = true;
  Duration showLimit = kProgressShowLimit;
  Duration stopGrace = kProgressStopGrace;
  std::string executable;  // the window's Chrome; "" = found as usual
};

class progressServer {
 public:
  // A running server with its window open, or an error: "progress server:
  // ..." when the loopback socket cannot be opened, the browser client's
  // error when the window cannot start or show (the browser started for it
  // is ended and the server stopped first).
  static Result<std::unique_ptr<progressServer>> newProgressServer(int total, ProgressOptions opts = {});

  ~progressServer();
  progressServer(const progressServer&) = delete;
  progressServer& operator=(const progressServer&) = delete;

  // done := n.
  void update(int n);
  // done := total, then the status line := status.
  void finalize(const std::string& status);
  // The status line := status.
  void setStatus(const std::string& status);
  // Closes the window (tab, then browser) and stops the server, waiting
  // up to the stop grace for open connections. Idempotent; fine after the
  // user closed the window by hand.
  void close();

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const { return port_; }
  // The window's tab (null without a window or after close).
  std::shared_ptr<browser::Tab> window() const { return window_; }

  struct State {
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> total{0};
    std::atomic<std::shared_ptr<const std::string>> status;
  };

 private:
  progressServer() = default;
  void stopServer();

  std::shared_ptr<State> state_;
  std::shared_ptr<httplib::Server> srv_;
  std::thread serving_;
  std::future<void> served_;  // ready once the serving loop has returned
  int port_ = 0;
  Duration stopGrace_ = kProgressStopGrace;
  std::shared_ptr<browser::Tab> window_;
  std::function<void()> winCancel_;
};

}  // namespace vesmo
