// `vesmo log --gui` on Linux: the viewer is the xdg-open found on PATH.
#include <thread>

#include <gtest/gtest.h>

#include "run_log.h"

namespace vesmo::cmd {
namespace {

TEST_F(RunLog, GuiWithoutViewerReportsTheStartError) {
  TempDir emptyBin;
  ScopedEnv path("PATH", emptyBin.str());
  fs::create_directories(logDir());
  writeFile(logFile(), "riga\n");
  auto r = run(true, true);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(),
            "errore apertura finestra GUI: exec: \"xdg-open\": executable file not found in $PATH");
  EXPECT_EQ(r.out, "");
}

TEST_F(RunLog, GuiOpensTheLogFileAndPrintsNothing) {
  // A viewer that records what it was asked to open.
  TempDir bin;
  fs::path seen = bin.path() / "seen";
  fs::path viewer = bin.path() / "xdg-open";
  writeFile(viewer, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen.string() + ".tmp' && mv '" + seen.string() +
                        ".tmp' '" + seen.string() + "'\n");
  fs::permissions(viewer, fs::perms::owner_all);
  ScopedEnv path("PATH", bin.str() + ":/usr/bin:/bin");
  fs::create_directories(logDir());
  writeFile(logFile(), "riga\n");

  auto r = run(true, true);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.out, "");
  // The viewer runs detached: wait for its record.
  for (int i = 0; i < 500 && !fs::exists(seen); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readFile(seen), logFile() + "\n");
}

}  // namespace
}  // namespace vesmo::cmd
