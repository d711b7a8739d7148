/*
 * Checks how cancellation and deadlines travel through a tree of contexts. The tests derive
 * contexts from the background one or from each other, end one through its cancel function or its
 * time limit, and read done() and err() on its relatives. An end moves downwards only, and the
 * first error recorded stays. Callbacks, blocking waits and sleeps are held to the same ends.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vesmo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsNotAncestors) {
  auto [parent, cancelParent] = withCancel(Context::background());
  auto [child, cancelChild] = withCancel(parent);
  auto [grandchild, cancelGrandchild] = withTimeout(child, 1h);

  // Ending the middle of the three shows both directions at once: the grandchild ends although its
  // own limit is an hour away, and the parent stays open.
  cancelChild();
  EXPECT_FALSE(parent->done());
  ASSERT_TRUE(child->done());
  ASSERT_TRUE(grandchild->done());
  EXPECT_EQ(grandchild->err()->message(), "context canceled");
  EXPECT_TRUE(isCanceled(*grandchild->err()));

  cancelParent();
  EXPECT_TRUE(parent->done());
  cancelParent();  // calling again is harmless
  cancelGrandchild();
  EXPECT_EQ(child->err()->message(), "context canceled");
}

TEST(Context, DeadlineEndsContextAndWakesWaiters) {
  // Taken first: a busy machine may pause this thread between any two lines.
  auto start = Clock::now();
  auto [ctx, cancel] = withTimeout(Context::background(), 50ms);
  CancelOnExit guard(cancel);
  std::atomic<bool> called{false};
  ctx->onDone([&] { called = true; });
  ctx->wait();
  EXPECT_GE(Clock::now(), *ctx->deadline());
  EXPECT_GE(Clock::now() - start, 50ms);
  ASSERT_TRUE(ctx->err());
  EXPECT_EQ(ctx->err()->message(), "context deadline exceeded");
  EXPECT_TRUE(isDeadlineExceeded(*ctx->err()));
  // Read right after wait() with no further synchronisation, so the callback must have run before
  // a waiter goes on.
  EXPECT_TRUE(called);
  // The first end wins: canceling afterwards keeps the deadline error.
  cancel();
  EXPECT_TRUE(isDeadlineExceeded(*ctx->err()));
}

TEST(Context, ChildInheritsEarlierDeadlineAndEndedParent) {
  auto [parent, cancelParent] = withTimeout(Context::background(), 100ms);
  auto [child, cancelChild] = withTimeout(parent, 1h);
  ASSERT_TRUE(child->deadline());
  // The child asked for an hour but gets the parent's 100 ms: a derived deadline can be shortened
  // by the parent, not extended past it.
  EXPECT_EQ(*child->deadline(), *parent->deadline());
  EXPECT_TRUE(child->waitFor(5s));
  EXPECT_TRUE(isDeadlineExceeded(*child->err()));

  cancelParent();
  // Derived from a parent that has already ended, so it is born ended. It takes the deadline
  // error, because the cancel just above came too late to replace it.
  auto [late, cancelLate] = withCancel(parent);
  EXPECT_TRUE(late->done());
  EXPECT_TRUE(isDeadlineExceeded(*late->err()));
  cancelChild();
  cancelLate();
}

TEST(Context, CancelReachesGrandchildWhenNobodyKeepsTheMiddle) {
  auto [root, cancelRoot] = withCancel(Context::background());
  ContextPtr grandchild;
  {
    auto [middle, cancelMiddle] = withCancel(root);
    grandchild = withCancel(middle).first;
    (void)cancelMiddle;
  }  // the only handles of `middle` are gone
  cancelRoot();
  ASSERT_TRUE(grandchild->done());
  EXPECT_TRUE(isCanceled(*grandchild->err()));
}

TEST(Context, OnDoneRunsOnceAndCanBeRemoved) {
  auto [ctx, cancel] = withCancel(Context::background());
  int a = 0, b = 0;
  ctx->onDone([&] { a++; });
  auto h = ctx->onDone([&] { b++; });
  ctx->removeOnDone(h);
  cancel();
  cancel();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  int late = 0;
  ctx->onDone([&] { late++; });  // already ended: runs at once
  EXPECT_EQ(late, 1);
}

TEST(Context, SleepForStopsEarlyWhenCanceledFromAnotherThread) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  auto start = Clock::now();
  // The other thread cancels after about 20 ms; the 5 s bound below leaves a slow machine room and
  // still tells an early stop from the full 10 s.
  auto s = sleepFor(ctx, 10s);
  t.join();
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_FALSE(s);
  EXPECT_TRUE(isCanceled(s.error()));
  EXPECT_TRUE(sleepFor(Context::background(), 1ms));
}

TEST(Context, ManyShortLivedChildrenDoNotAccumulate) {
  auto [parent, cancel] = withCancel(Context::background());
  for (int i = 0; i < 10000; i++) {
    auto [c, cc] = withTimeout(parent, 1h);
    cc();
  }
  // Nothing to assert on directly; ASan's leak check covers the callbacks.
  cancel();
  EXPECT_TRUE(parent->done());
}

}  // namespace
}  // namespace vesmo
