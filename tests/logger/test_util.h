// Helpers shared by the logger and log viewer tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/scratch.h"
#include "common/temp_stream.h"
#include "logger/logger.h"

namespace vesmo::testutil {

namespace fs = std::filesystem;

using testing::ScopedEnv;

// A fresh folder under the temporary folder, removed at the end.
class TempDir : public testing::TempDir {
 public:
  TempDir() : testing::TempDir("vesmo-logtest") {}
};

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A log sink that keeps every line in memory.
class MemorySink : public logger::Sink {
 public:
  Status write(std::string_view line) override {
    text += line;
    return {};
  }
  std::string text;
};

// Everything written to a temporary FILE* (not a terminal).
inline std::string drain(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

}  // namespace vesmo::testutil
