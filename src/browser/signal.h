// A condition that threads wait on, bounded by a Context: the waiting side
// wakes when the state it watches changes or when its Context ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/context.h"

namespace vesmo::browser {

class Condition {
 public:
  Condition() : s_(std::make_shared<State>()) {}

  // Runs f under the lock, then wakes the waiters.
  template <class F>
  void update(F f) {
    {
      std::lock_guard lock(s_->mu);
      f();
    }
    s_->cv.notify_all();
  }

  // Runs f under the lock and returns its result.
  template <class F>
  auto read(F f) const {
    std::lock_guard lock(s_->mu);
    return f();
  }

  // Waits until pred() (called under the lock) holds, or ctx ends.
  template <class P>
  Status wait(const ContextPtr& ctx, P pred) const {
    auto s = s_;
    auto ended = std::make_shared<bool>(false);
    uint64_t h = ctx->onDone([s, ended] {
      {
        std::lock_guard lock(s->mu);
        *ended = true;
      }
      s->cv.notify_all();
    });
    bool ok;
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return pred() || *ended; });
      ok = pred();
    }
    ctx->removeOnDone(h);
    if (ok) return {};
    return fail(ctx->err().value_or(canceledError()));
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
  };
  std::shared_ptr<State> s_;
};

}  // namespace vesmo::browser
