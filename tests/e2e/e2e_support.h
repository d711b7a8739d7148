// Shared pieces of the end-to-end tests: the practice portal and the
// browser options the program itself uses (no sandbox: the tests run as
// root in CI).
#pragma once

#include <chrono>
#include <string>

#include "browser/browser.h"
#include "fakeportal.h"

namespace vesmo::e2e {

inline browser::LaunchOptions launchOptions() {
  browser::LaunchOptions o;
  o.flags.merge(browser::Flags{{"disable-gpu", true}, {"no-sandbox", true}, {"disable-dev-shm-usage", true}});
  return o;
}

#ifdef E2E_PAGES_DIR
inline std::string testPagesDir() { return E2E_PAGES_DIR; }
#endif

// Milliseconds since `t`.
inline long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

}  // namespace vesmo::e2e
