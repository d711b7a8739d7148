// Context: a deadline-and-cancel tree, after the model of Go's context
// package. Every blocking call in vesmo takes one; when it ends (canceled by
// its owner, by an ancestor, or by its deadline) the call returns at once with
// "context canceled" or "context deadline exceeded".
//
// Thread-safe. Contexts are shared (ContextPtr); the CancelFunc returned with a
// child may be called any number of times from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace vesmo {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

// The texts Go uses, kept so messages read the same everywhere.
inline constexpr const char* kCanceledText = "context canceled";
inline constexpr const char* kDeadlineExceededText = "context deadline exceeded";

Error canceledError();
Error deadlineExceededError();

class Context : public std::enable_shared_from_this<Context> {
 public:
  // The root of every tree: never ends, has no deadline.
  static ContextPtr background();

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // True once the context has ended.
  bool done() const;
  // The reason it ended, or nullopt while it is alive.
  std::optional<Error> err() const;
  // The moment it ends by itself, if any (the earliest along the chain).
  std::optional<Clock::time_point> deadline() const;
  // Time left until the deadline (nullopt when there is none).
  std::optional<Duration> remaining() const;

  // Blocks until the context ends. wait_for returns true when it ended
  // within `d`.
  void wait() const;
  bool waitFor(Duration d) const;

  // Runs `cb` once when the context ends, on the thread that ends it (or at
  // once, on this thread, when it already has). Returns a handle for
  // removeOnDone. Callbacks must be quick and must not block.
  uint64_t onDone(std::function<void()> cb);
  void removeOnDone(uint64_t handle);

  // Ends this context and its descendants with `why` (first end wins).
  // Normally reached through a CancelFunc or the deadline timer.
  void cancel(const Error& why);

 private:
  friend std::pair<ContextPtr, CancelFunc> withCancel(const ContextPtr& parent);
  friend std::pair<ContextPtr, CancelFunc> withDeadline(const ContextPtr& parent, Clock::time_point when);
  Context() = default;
  static ContextPtr makeChild(const ContextPtr& parent, std::optional<Clock::time_point> deadline);
  void checkDeadline() const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<Error> err_;
  // Set once the end has been passed on (callbacks run, children ended);
  // wait() returns only then.
  bool settled_ = false;
  std::optional<Clock::time_point> deadline_;
  // Held strongly, as a child needs its ancestors to hear of their end even
  // when nobody else keeps an intermediate context.
  ContextPtr parent_;
  uint64_t parentHandle_ = 0;
  uint64_t nextHandle_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
};

std::pair<ContextPtr, CancelFunc> withCancel(const ContextPtr& parent);
std::pair<ContextPtr, CancelFunc> withDeadline(const ContextPtr& parent, Clock::time_point when);
std::pair<ContextPtr, CancelFunc> withTimeout(const ContextPtr& parent, Duration d);

// Waits for `d`, or less when ctx ends first (then returns its error).
Status sleepFor(const ContextPtr& ctx, Duration d);

// Calls cancel when the scope ends: `auto [ctx, cancel] = withTimeout(...);
// CancelOnExit guard(cancel);`.
class CancelOnExit {
 public:
  explicit CancelOnExit(CancelFunc f) : f_(std::move(f)) {}
  ~CancelOnExit() {
    if (f_) f_();
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  CancelFunc f_;
};

}  // namespace vesmo
