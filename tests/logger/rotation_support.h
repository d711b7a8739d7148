// Helpers of the rotation tests: what a log folder holds, and the rotated
// files read back by a reader of their own.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <zlib.h>
#endif

#include <gtest/gtest.h>

#include "logger/rotating_file.h"
#include "test_util.h"
#ifndef _WIN32
#include "common/shell.h"
#endif

namespace vesmo::logger {

using namespace testutil;

inline constexpr const char* kLive = "vesmo.log";

struct DirState {
  std::string live;                  // content of the live file
  std::vector<std::string> rotated;  // file names, oldest first
  std::vector<std::string> other;    // anything else
};

inline DirState scan(const fs::path& dir) {
  DirState st;
  std::vector<RotatingFile::Backup> backups;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name == kLive) {
      st.live = readFile(e.path());
    } else if (auto b = RotatingFile::parseBackupName(kLive, name)) {
      backups.push_back(*b);
    } else {
      st.other.push_back(name);
    }
  }
  std::sort(backups.begin(), backups.end(),
            [](const auto& a, const auto& b) { return a.time != b.time ? a.time < b.time : a.counter < b.counter; });
  for (const auto& b : backups) st.rotated.push_back(b.name);
  std::sort(st.other.begin(), st.other.end());
  return st;
}

#ifdef _WIN32
// On Windows, zlib's own reader (not the library that wrote them), which
// fails on anything that is not a whole, valid gzip stream.
inline std::optional<std::string> gunzip(const fs::path& p) {
  gzFile g = ::gzopen_w(p.c_str(), "rb");
  if (g == nullptr) return std::nullopt;
  std::string out;
  char buf[65536];
  int n = 0;
  while ((n = ::gzread(g, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  bool plain = ::gzdirect(g) != 0;
  int err = Z_OK;
  ::gzerror(g, &err);
  if (::gzclose(g) != Z_OK || n < 0 || plain || err != Z_OK) return std::nullopt;
  return out;
}

inline std::vector<std::string> gunzipAll(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    auto text = gunzip(dir / n);
    EXPECT_TRUE(text) << n << " is not a whole gzip stream";
    out.push_back(text.value_or(""));
  }
  return out;
}

inline bool gzipTestPasses(const fs::path& p) { return gunzip(p).has_value(); }
#else
// The content of rotated files, read back by Python's gzip module, which
// fails on anything that is not a whole, valid gzip stream.
inline std::vector<std::string> gunzipAll(const fs::path& dir, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string cmd =
      "python3 -c 'import gzip,sys\n"
      "for f in sys.argv[1:]: open(f + \".txt\", \"wb\").write(gzip.open(f).read())'";
  for (const auto& n : names) cmd += " '" + (dir / n).string() + "'";
  EXPECT_EQ(testing::runCommand(cmd).status, 0) << cmd;
  std::vector<std::string> out;
  for (const auto& n : names) {
    out.push_back(readFile(dir / (n + ".txt")));
    fs::remove(dir / (n + ".txt"));
  }
  return out;
}

inline bool gzipTestPasses(const fs::path& p) {
  return testing::runCommand("gzip -t " + testing::shellQuote(p.string())).status == 0;
}
#endif

inline std::string numbered(int i) { return fmt::format("riga {:04d} ..........\n", i); }

}  // namespace vesmo::logger
