// Durations written the way the user-facing messages print them:
// "1m0s", "500ms", "2h0m0s", "1.5s", "0s".
#pragma once

#include <chrono>
#include <string>

namespace vesmo {

std::string formatDuration(std::chrono::nanoseconds d);

template <class Rep, class Period>
std::string formatDuration(std::chrono::duration<Rep, Period> d) {
  return formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
}

}  // namespace vesmo
