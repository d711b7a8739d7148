// `vesmo log` run against a log folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include "cmd/log_viewer.h"
#include "test_util.h"

namespace vesmo::cmd {

using namespace testutil;

// Gives each test its own temporary folder as the temporary directory, so the log folder lies
// inside it.
class RunLog : public ::testing::Test {
 protected:
  RunLog() : tmpdir_(testing::kTempDirVar, tmp_.str()) {}
  std::string logDir() const { return (tmp_.path() / "vesmo.log").string(); }
  std::string logFile() const { return (tmp_.path() / "vesmo.log" / "vesmo.log").string(); }

  struct Ran {
    Status status;
    std::string out;
  };
  Ran run(bool gui, bool pretty) {
    std::FILE* f = testing::tempStream();
    // The stream must still be open when drain() rewinds and reads it.
    Ran r{runLog(gui, pretty, f), ""};
    r.out = drain(f);
    std::fclose(f);
    return r;
  }

  // Declared before tmpdir_, whose initialiser reads tmp_.str(). Destruction runs in reverse, so
  // the folder outlives the ScopedEnv.
  TempDir tmp_;
  ScopedEnv tmpdir_;
};

}  // namespace vesmo::cmd
