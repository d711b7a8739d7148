// Shared pieces of the end-to-end tests: the practice portal and the
// browser options the program itself uses (no sandbox: the tests run as
// root in CI).
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "browser/browser.h"
#include "common/memory_sink.h"
#include "fakeportal.h"
#include "logger/logger.h"

namespace vesmo::e2e {

inline browser::LaunchOptions launchOptions() {
  browser::LaunchOptions o;
  o.flags.merge(browser::Flags{{"disable-gpu", true}, {"no-sandbox", true}, {"disable-dev-shm-usage", true}});
  return o;
}

#ifdef E2E_PAGES_DIR
inline std::string testPagesDir() { return E2E_PAGES_DIR; }
#endif

// The whole content of a file ("" when it cannot be read).
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Milliseconds since `t`.
inline long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A log sink that keeps every line in memory.
using testing::MemorySink;

// Everything f holds, from its start.
inline std::string readAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The log line holding `part`, or "".
inline std::string lineWith(const std::string& text, const std::string& part) {
  size_t p = text.find(part);
  if (p == std::string::npos) return "";
  size_t b = text.rfind('\n', p);
  size_t e = text.find('\n', p);
  b = b == std::string::npos ? 0 : b + 1;
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// Seconds from the log line holding `from` to the first line after it
// holding `to`, by the lines' timestamps ("YYYY-MM-DD HH:MM:SS" at the
// start); -1 when either line is missing.
inline long secondsBetween(const std::string& text, const std::string& from, const std::string& to) {
  auto at = [&](size_t p) -> long {
    size_t b = text.rfind('\n', p);
    b = b == std::string::npos ? 0 : b + 1;
    std::tm tm{};
    if (std::sscanf(text.c_str() + b, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6) {
      return -1;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<long>(std::mktime(&tm));
  };
  size_t a = text.find(from);
  if (a == std::string::npos) return -1;
  size_t b = text.find(to, a);
  if (b == std::string::npos) return -1;
  long ta = at(a), tb = at(b);
  return ta < 0 || tb < 0 ? -1 : tb - ta;
}

}  // namespace vesmo::e2e
