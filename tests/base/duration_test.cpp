/*
 * Pins the text formatDuration gives for fractions, negative values and whole hours.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

using namespace std::chrono_literals;

TEST(Duration, GoStyleText) {
  struct Case {
    // Below a minute a single unit carries the fraction (1500us gives 1.5ms); above it, zero units
    // are still written, so 7200s gives 2h0m0s.
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},      {1ns, "1ns"},           {1500ns, "1.5\xC2\xB5s"},
      {500ms, "500ms"}, {1500us, "1.5ms"},      {1s, "1s"},
      {1500ms, "1.5s"}, {60s, "1m0s"},          {90s, "1m30s"},
      {300s, "5m0s"},   {7200s, "2h0m0s"},      {3661s, "1h1m1s"},
      {-2s, "-2s"},     {10s + 1ms, "10.001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace vesmo
