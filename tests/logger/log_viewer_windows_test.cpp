// `vesmo log --gui` on Windows opens the log in Notepad. Windows looks for a
// program first in the folder of the program that starts it: the
// notepad.exe built beside this test is a stand-in that records what it was
// asked to open, so no window ever opens.
#include <thread>

#include <gtest/gtest.h>

#include "logger/logger.h"
#include "run_log.h"

namespace vesmo::cmd {
namespace {

TEST_F(RunLog, GuiOpensTheLogInNotepadAndPrintsNothing) {
  // A temporary folder with a space and an accent: the path is one argument,
  // and the log is found and read there.
  const fs::path temp = tmp_.path() / fs::u8path("Dati utente è");
  fs::create_directories(temp / "vesmo.log");
  ScopedEnv tmpVar(testing::kTempDirVar, reinterpret_cast<const char*>(temp.u8string().c_str()));
  const std::string log = reinterpret_cast<const char*>((temp / "vesmo.log" / "vesmo.log").u8string().c_str());
  writeFile(temp / "vesmo.log" / "vesmo.log", "riga\n");
  const fs::path seen = tmp_.path() / "seen";
  ScopedEnv record("VESMO_TEST_VIEWER_RECORD", seen.string());

  ASSERT_EQ(logger::GetFilenameLog("vesmo"), log);

  auto plain = run(false, false);
  ASSERT_TRUE(plain.status) << plain.status.error().message();
  EXPECT_EQ(plain.out, "riga\n");

  auto r = run(true, true);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.out, "");
  // The viewer runs detached: wait for its record.
  for (int i = 0; i < 1500 && !fs::exists(seen); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readFile(seen), log + "\n");
}

}  // namespace
}  // namespace vesmo::cmd
