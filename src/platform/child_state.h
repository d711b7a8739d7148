// What the process layers of both systems keep about a child they started:
// its end, and the last of what it wrote on its standard error. Each is
// written by one thread of the layer and read by any other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vesmo::os::detail {

// The child's end and its status (`Code`: the system's own form).
template <class Code>
class ChildExit {
 public:
  // True once the end is recorded, false when `timeout` passes first.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return code_.has_value(); });
  }

  // The status, or nothing while the child runs.
  std::optional<Code> code() const {
    std::lock_guard lock(mu_);
    return code_;
  }

  // `cb` runs once the child has ended: at once if it has, else on the
  // thread that records the end.
  void onExit(std::function<void()> cb) {
    {
      std::lock_guard lock(mu_);
      if (!code_) {
        onExit_ = std::move(cb);
        return;
      }
    }
    cb();
  }

  // Runs `f` only while no end is recorded, and keeps the end from being
  // recorded meanwhile.
  void whileRunning(const std::function<void()>& f) {
    std::lock_guard lock(mu_);
    if (!code_) f();
  }

  // Records the end, after `last` (which runs under the same guard as
  // whileRunning's functions, so never beside one), and calls the callback.
  void record(Code code, const std::function<void()>& last = nullptr) {
    std::function<void()> cb;
    {
      std::lock_guard lock(mu_);
      if (last) last();
      code_ = std::move(code);
      cb = std::move(onExit_);
    }
    cv_.notify_all();
    if (cb) cb();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Code> code_;
  std::function<void()> onExit_;
};

// The last few kilobytes of the child's standard error.
class StderrTail {
 public:
  static constexpr size_t kKeep = 8192;

  void append(const char* data, size_t n) {
    std::lock_guard lock(mu_);
    tail_.append(data, n);
    if (tail_.size() > kKeep) tail_.erase(0, tail_.size() - kKeep);
  }

  // The stream has ended (the child and everything holding it are gone).
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    cv_.notify_all();
  }

  // What there is, after waiting up to `settle` for the stream's end.
  std::string get(std::chrono::milliseconds settle) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, settle, [&] { return ended_; });
    return tail_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool ended_ = false;
  std::string tail_;
};

}  // namespace vesmo::os::detail
