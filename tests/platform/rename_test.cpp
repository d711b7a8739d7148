// A rename that never replaces: on Linux and, through the Windows build of
// the platform tests, on Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/scratch.h"
#include "platform/os.h"
#include "platform/utf8_paths.h"

namespace vesmo::os {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty, so comparing with non-empty text also proves that
// the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is on file before any
// rename.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(RenameNoReplace, TakesAFreeNameAndNeverReplacesATakenOne) {
  // The accented letter makes the paths pass through pathText() with a non-ASCII name.
  testing::TempDir dir("vesmo-rinomina-è");
  const fs::path from = dir.path() / "nuovo.parziale", to = dir.path() / "registro.csv";
  put(from, "nuovo");
  put(to, "vecchio");

  // A refused rename must leave both files as they were: the error alone would not show that the
  // target kept its content.
  auto taken = renameNoReplace(pathText(from), pathText(to));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is(ErrorKind::Exist)) << taken.error().message();
  EXPECT_EQ(slurp(to), "vecchio");
  EXPECT_EQ(slurp(from), "nuovo");

  const fs::path free = dir.path() / "registro_1.csv";
  ASSERT_TRUE(renameNoReplace(pathText(from), pathText(free)));
  EXPECT_EQ(slurp(free), "nuovo");
  EXPECT_FALSE(fs::exists(from));

  // The source was moved away just above, so the failure is now NotExist, and no target may
  // appear.
  auto missing = renameNoReplace(pathText(from), pathText(dir.path() / "altro.csv"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotExist)) << missing.error().message();
  EXPECT_FALSE(fs::exists(dir.path() / "altro.csv"));
}

#ifndef _WIN32
// The link's target does not exist, so a check that follows links, as fs::exists does, would take
// the name for free. The rename must fail, keep the link and create nothing at its target.
TEST(RenameNoReplace, ADanglingLinkIsATakenName) {
  testing::TempDir dir("vesmo-rinomina");
  const fs::path from = dir.path() / "nuovo.parziale", to = dir.path() / "registro.csv";
  put(from, "nuovo");
  fs::create_symlink(dir.path() / "altrove", to);
  auto s = renameNoReplace(pathText(from), pathText(to));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::Exist)) << s.error().message();
  EXPECT_TRUE(fs::is_symlink(to));
  EXPECT_FALSE(fs::exists(dir.path() / "altrove"));
  EXPECT_EQ(slurp(from), "nuovo");
}
#endif

// Threads racing for one name: exactly one gets it, every other file keeps
// its own name and content.
TEST(RenameNoReplace, OfManyAtOnceExactlyOneTakesTheName) {
  testing::TempDir dir("vesmo-rinomina");
  constexpr int kThreads = 8;
  const fs::path to = dir.path() / "registro.csv";
  for (int i = 0; i < kThreads; i++) put(dir.path() / (std::to_string(i) + ".parziale"), std::to_string(i));
  std::atomic<int> ready{0}, won{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      // Each thread counts itself in and then spins until all 8 have started, so that the renames
      // overlap as far as possible.
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      auto s = renameNoReplace(pathText(dir.path() / (std::to_string(i) + ".parziale")), pathText(to));
      // Any other kind of error is counted nowhere, and the totals below then fall short.
      if (s) won++;
      else if (s.error().is(ErrorKind::Exist)) refused++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  // Each file holds its own number, so the one source that is gone names the winner, whose number
  // must be the content of registro.csv.
  int left = 0;
  for (int i = 0; i < kThreads; i++) {
    const fs::path p = dir.path() / (std::to_string(i) + ".parziale");
    if (fs::exists(p)) {
      left++;
      EXPECT_EQ(slurp(p), std::to_string(i));
    } else {
      EXPECT_EQ(slurp(to), std::to_string(i));
    }
  }
  EXPECT_EQ(left, kThreads - 1);
}

}  // namespace
}  // namespace vesmo::os
