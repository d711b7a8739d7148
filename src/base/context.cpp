/*
 * Implements a tree of contexts in which an end, by cancel or by deadline, spreads from a parent
 * to its descendants. makeChild registers a callback with the parent and hands a future deadline
 * to one background thread; both routes lead to cancel(), which records the first error, runs the
 * callbacks and then wakes the waiters. Children own their parents, while callbacks, timer entries
 * and cancel functions hold weak references and keep no context alive.
 */
#include "base/context.h"

#include <queue>
#include <thread>
#include <vector>

namespace vesmo {

Error canceledError() { return Error(kCanceledText, ErrorKind::Canceled); }
Error deadlineExceededError() { return Error(kDeadlineExceededText, ErrorKind::DeadlineExceeded); }

namespace {

// One thread for every deadline of the process: it sleeps until the earliest
// one and ends the contexts whose time has come.
class DeadlineTimer {
 public:
  static DeadlineTimer& get() {
    // Deliberately leaked: contexts may end during static destruction.
    static DeadlineTimer* t = new DeadlineTimer();
    return *t;
  }

  void add(Clock::time_point when, std::weak_ptr<Context> ctx) {
    {
      std::lock_guard lock(mu_);
      queue_.push(Entry{when, std::move(ctx)});
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::weak_ptr<Context> ctx;
    // With std::greater the queue becomes a min-heap, so top() is the earliest deadline.
    bool operator>(const Entry& o) const { return when > o.when; }
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      // Copied because add() may reorder the queue while the wait has released mu_. After a wake
      // the loop looks at the top again, since an earlier deadline may have come in.
      auto when = queue_.top().when;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<Context> weak = queue_.top().ctx;
      queue_.pop();
      // cancel() runs callbacks, and one that creates a context with a deadline would call add()
      // and deadlock if mu_ were still held here.
      lock.unlock();
      if (auto ctx = weak.lock()) ctx->cancel(deadlineExceededError());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  bool started_ = false;
};

}  // namespace

ContextPtr Context::background() {
  static ContextPtr bg(new Context());
  return bg;
}

Context::~Context() {
  // Without this a long-lived parent would collect one dead callback per child.
  if (parent_) parent_->removeOnDone(parentHandle_);
}

void Context::checkDeadline() const {
  // Lets a caller observe an expired deadline even before the timer thread
  // got to it, so done()/err() never lag behind the clock.
  std::optional<Clock::time_point> dl;
  {
    std::lock_guard lock(mu_);
    if (err_ || !deadline_) return;
    dl = deadline_;
  }
  // mu_ must be free by now, as cancel() locks it again. A plain done() or err() can therefore run
  // the callbacks on the asking thread.
  if (Clock::now() >= *dl) const_cast<Context*>(this)->cancel(deadlineExceededError());
}

bool Context::done() const {
  checkDeadline();
  std::lock_guard lock(mu_);
  return err_.has_value();
}

std::optional<Error> Context::err() const {
  checkDeadline();
  std::lock_guard lock(mu_);
  return err_;
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard lock(mu_);
  return deadline_;
}

std::optional<Duration> Context::remaining() const {
  auto dl = deadline();
  if (!dl) return std::nullopt;
  auto left = *dl - Clock::now();
  return left < Duration::zero() ? Duration::zero() : left;
}

void Context::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return settled_; });
}

bool Context::waitFor(Duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return settled_; });
}

uint64_t Context::onDone(std::function<void()> cb) {
  {
    std::lock_guard lock(mu_);
    if (!err_) {
      uint64_t h = nextHandle_++;
      callbacks_.emplace(h, std::move(cb));
      return h;
    }
  }
  // Runs outside the lock so that cb may query this context. Handles start at 1, so 0 means
  // nothing was registered and removeOnDone ignores it.
  cb();
  return 0;
}

void Context::removeOnDone(uint64_t handle) {
  if (handle == 0) return;
  std::lock_guard lock(mu_);
  callbacks_.erase(handle);
}

void Context::cancel(const Error& why) {
  std::map<uint64_t, std::function<void()>> cbs;
  {
    std::lock_guard lock(mu_);
    // A later cancel returns here even if the first is still running its callbacks; only settled_
    // tells that they have finished.
    if (err_) return;
    err_ = why;
    cbs.swap(callbacks_);
  }
  // Callbacks (children among them) run before waiters wake, so a caller
  // returning from wait() sees the whole subtree ended.
  for (auto& [h, cb] : cbs) cb();
  {
    std::lock_guard lock(mu_);
    settled_ = true;
  }
  cv_.notify_all();
  if (parent_) parent_->removeOnDone(parentHandle_);
}

ContextPtr Context::makeChild(const ContextPtr& parent, std::optional<Clock::time_point> deadline) {
  ContextPtr child(new Context());
  auto parentDeadline = parent->deadline();
  // The earlier deadline wins: with 5 s left on the parent and 10 s asked for, the child gets 5 s.
  // With none asked for, it inherits the parent's.
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  child->deadline_ = deadline;
  child->parent_ = parent;
  std::weak_ptr<Context> weak = child;
  // If the parent has already ended, onDone runs this at once, so the child is returned already
  // ended with the parent's error.
  child->parentHandle_ = parent->onDone([weak, parent = std::weak_ptr<Context>(parent)] {
    auto c = weak.lock();
    auto p = parent.lock();
    if (c && p) {
      if (auto e = p->err()) c->cancel(*e);
    }
  });
  if (deadline) {
    if (Clock::now() >= *deadline) {
      child->cancel(deadlineExceededError());
    } else {
      DeadlineTimer::get().add(*deadline, child);
    }
  }
  return child;
}

std::pair<ContextPtr, CancelFunc> withCancel(const ContextPtr& parent) {
  auto child = Context::makeChild(parent, std::nullopt);
  std::weak_ptr<Context> weak = child;
  return {child, [weak] {
            if (auto c = weak.lock()) c->cancel(canceledError());
          }};
}

std::pair<ContextPtr, CancelFunc> withDeadline(const ContextPtr& parent, Clock::time_point when) {
  auto child = Context::makeChild(parent, when);
  std::weak_ptr<Context> weak = child;
  return {child, [weak] {
            if (auto c = weak.lock()) c->cancel(canceledError());
          }};
}

std::pair<ContextPtr, CancelFunc> withTimeout(const ContextPtr& parent, Duration d) {
  return withDeadline(parent, Clock::now() + d);
}

Status sleepFor(const ContextPtr& ctx, Duration d) {
  // waitFor is true only after settled_, which cancel() sets after err_, so err() holds a value
  // here.
  if (ctx->waitFor(d)) return fail(*ctx->err());
  return {};
}

}  // namespace vesmo
