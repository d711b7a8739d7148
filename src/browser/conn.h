// The DevTools protocol connection: JSON messages over the browser's pipe,
// each ended by a NUL byte.
//
// One reader thread parses every message. A reply goes to the call waiting
// for its id; an event goes to the listeners registered for its session
// ("" = the browser itself). When the pipe closes, every pending call and
// every wait tied to lifetime() ends at once with "browser chiuso
// inaspettatamente" (or, after close(), with "browser chiuso").
//
// What the browser sends is read defensively (browser/message.h): a reply
// that cannot be read fails its call, a malformed event is dropped with a
// trace line, and a message longer than the limit ends the connection.
//
// The reader thread holds the process it reads from, and the connection
// only while it handles a message: whoever drops the last reference (even a
// listener, on the reader thread itself) frees nothing the reader still
// uses. close() stops the reader and waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "browser/message.h"
#include "platform/process.h"

namespace vesmo::browser {

inline constexpr const char* kBrowserClosedText = "browser chiuso inaspettatamente";
inline constexpr const char* kBrowserShutText = "browser chiuso";

// Receives one line per message in each direction when tracing is on. Typed
// text never reaches it: the parameters of Input.* commands and the
// arguments of Runtime.callFunctionOn are replaced by "[nascosto]".
using TraceFunc = std::function<void(std::string_view line)>;

// An event handler runs on the reader thread; it must be quick and must not
// wait for a reply of the same connection (it may send commands with
// Connection::post).
using EventHandler = std::function<void(const std::string& method, const Json& params)>;

// A child of ctx that also ends, with the same reason, when `life` ends.
std::pair<ContextPtr, CancelFunc> bindToLife(const ContextPtr& ctx, const ContextPtr& life);

// Hides what the trace must not show; exposed for tests.
Json redactForTrace(const std::string& method, const Json& params);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Talks over the pipe of `process` and starts the reader thread. A
  // message longer than maxMessage bytes ends the connection.
  static std::shared_ptr<Connection> open(std::shared_ptr<os::PipedProcess> process, TraceFunc trace = {},
                                          size_t maxMessage = kMaxMessageBytes);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply, the end of ctx, or the end of
  // the connection, whichever comes first. A protocol error reply becomes an
  // Error with the browser's message ("<method>: <message> (<code>)").
  Result<Json> call(const ContextPtr& ctx, const std::string& method, const Json& params = Json::object(),
                    const std::string& sessionId = "");
  // Sends a command without waiting for the reply (which is dropped).
  Status post(const std::string& method, const Json& params = Json::object(), const std::string& sessionId = "");

  // Calls `handler` for every event of `sessionId` until ctx ends (or
  // removeListener). After removeListener returns, the handler is not
  // running and will not run again (unless called from the handler itself).
  uint64_t listen(const ContextPtr& ctx, const std::string& sessionId, EventHandler handler);
  void removeListener(uint64_t id);
  // How many listeners are registered (tests check that none is left over).
  size_t listenerCount() const;

  // Ends when the connection ends, with the reason as its error.
  ContextPtr lifetime() const { return lifetime_; }
  // A child of ctx that also ends when the connection does. Everything that
  // waits on the browser waits on one of these.
  std::pair<ContextPtr, CancelFunc> bind(const ContextPtr& ctx) const;

  // Marks the end as wanted (later failures read "browser chiuso"), shuts
  // the pipe and waits until the reader thread has stopped (unless called
  // from that thread, by a listener: it then stops after the listener
  // returns). Idempotent; thread-safe.
  void close();
  bool closed() const { return lifetime_->done(); }

 private:
  struct Pending;
  struct Listener;
  Connection(std::shared_ptr<os::PipedProcess> process, TraceFunc trace);
  static void readLoop(std::weak_ptr<Connection> weak, const Connection* identity,
                       std::shared_ptr<os::PipedProcess> process, size_t maxMessage);
  bool onReaderThread() const;
  void dispatch(std::string_view raw);
  void finish(const Error& why);
  Status send(const std::string& method, const Json& params, const std::string& sessionId, int64_t id);

  std::shared_ptr<os::PipedProcess> process_;
  TraceFunc trace_;
  std::mutex readerMu_;  // guards joining reader_
  std::thread reader_;
  std::atomic<int64_t> nextId_{1};
  std::mutex writeMu_;

  mutable std::mutex mu_;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  std::map<uint64_t, std::shared_ptr<Listener>> listeners_;
  uint64_t nextListener_ = 1;
  std::atomic<bool> closing_{false};
  ContextPtr lifetime_;
  CancelFunc endLifetime_;
};

}  // namespace vesmo::browser
