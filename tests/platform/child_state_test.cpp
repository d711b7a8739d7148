/*
 * Checks two objects shared between threads: one hands a child's exit code to waiters and
 * callbacks, the other keeps the end of its error output. A second thread plays the part of the
 * child in both tests.
 */
#include "platform/child_state.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vesmo::os::detail {
namespace {

using namespace std::chrono_literals;

TEST(ChildExit, TheEndReachesWaitersTheCallbackAndNothingRunsAfterIt) {
  ChildExit<int> exit;
  EXPECT_FALSE(exit.code());
  EXPECT_FALSE(exit.wait(0ms));
  int killed = 0;
  exit.whileRunning([&] { killed++; });
  std::string order;
  exit.onExit([&] { order += "callback;"; });

  std::thread reaper([&] { exit.record(7, [&] { order += "last;"; }); });
  EXPECT_TRUE(exit.wait(std::chrono::minutes(1)));
  // wait() can return before record() has run the callback, so order is read only after the join.
  reaper.join();
  EXPECT_EQ(exit.code(), 7);
  EXPECT_EQ(order, "last;callback;");

  exit.whileRunning([&] { killed++; });  // ended: not run
  EXPECT_EQ(killed, 1);
  bool late = false;
  exit.onExit([&] { late = true; });  // ended: run at once
  EXPECT_TRUE(late);
}

TEST(StderrTail, KeepsTheLastBytesAndWaitsForTheEnd) {
  StderrTail tail;
  EXPECT_EQ(tail.get(0ms), "");
  // Fills the buffer exactly; the 16 bytes that follow must push out 16 of these.
  const std::string head(StderrTail::kKeep, 'h');
  std::thread writer([&] {
    tail.append(head.data(), head.size());
    tail.append("end of the story", 16);
    tail.end();
  });
  // Returns as soon as the stream ends, long before the limit.
  std::string got = tail.get(std::chrono::minutes(1));
  writer.join();
  ASSERT_EQ(got.size(), StderrTail::kKeep);
  EXPECT_TRUE(got.ends_with("hhhend of the story")) << got.substr(got.size() - 30);
}

}  // namespace
}  // namespace vesmo::os::detail
