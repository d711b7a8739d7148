// The pure parts of the failure snapshots: folder names that sort by time,
// masking of the secrets, and which folders the retention removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../files/scratch_dir.h"
#include "portal/diagnostics.h"

namespace vesmo::diagnostics {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

TEST(SnapshotFolderName, IsUtcTimeThenOperationAndSortsByTime) {
  auto t = sys_days{2026y / December / 15} + 22h + 33min + 9s + 123ms;
  struct Case {
    system_clock::time_point t;
    const char* op;
    const char* want;
  };
  const Case cases[] = {
      {t, "login", "20261215T223309.123Z-login"},
      {t, "fatture-api", "20261215T223309.123Z-fatture-api"},
      {t, "../a b/ç", "20261215T223309.123Z----a-b---"},
      {sys_days{2024y / January / 1} + 5ms, "utenza", "20240101T000000.005Z-utenza"},
  };
  for (const auto& c : cases) EXPECT_EQ(folderName(c.t, c.op), c.want) << c.op;
  // Later times sort later, whatever the operation.
  EXPECT_LT(folderName(t, "utenza"), folderName(t + 1ms, "fatture"));
  EXPECT_LT(folderName(t + 999ms, "z"), folderName(t + 1s, "a"));
}

TEST(SnapshotMask, ReplacesEveryOccurrenceOfEachSecret) {
  struct Case {
    const char* text;
    const char* want;
  };
  const std::vector<std::string> secrets = {"pw!", "", "1234"};
  const Case cases[] = {
      {"nulla", "nulla"},
      {"pw!pw! e 1234", "**************** e ********"},
      {"x12341234y", "x****************y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.text, secrets), c.want) << c.text;
  // A secret that the mask itself contains cannot loop for ever.
  EXPECT_EQ(maskSecrets("a*b", {"*"}), "a********b");
}

class Retention_ : public ::testing::Test {
 protected:
  // A snapshot folder of `kb` KiB taken `minute` minutes after a fixed time.
  std::string snapshot(int minute, int kb) {
    auto t = sys_days{2026y / June / 1} + minutes(minute);
    fs::path p = dir_.path() / folderName(t, "login");
    fs::create_directories(p);
    std::ofstream(p / "pagina.png", std::ios::binary) << std::string(kb * 1024, 'x');
    return p.filename().string();
  }
  std::set<std::string> left() {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir_.path())) s.insert(e.path().filename().string());
    return s;
  }
  testing::ScratchDir dir_;
};

TEST_F(Retention_, KeepsTheNewestByCountAndBytes) {
  struct Case {
    Retention keep;
    std::vector<int> kept;  // minutes of the folders left
  };
  const Case cases[] = {
      {{3, 1u << 30}, {3, 4, 5}},
      {{1, 1u << 30}, {5}},
      {{10, 2500}, {4, 5}},
      {{10, 100}, {5}},  // the newest stays even when it alone is too big
      {{0, 0}, {5}},
  };
  for (const auto& c : cases) {
    std::map<int, std::string> names;
    for (int m = 1; m <= 5; m++) names[m] = snapshot(m, 1);
    const fs::path other = dir_.path() / "appunti";
    fs::create_directories(other);
    prune(dir_.str(), c.keep, names[5]);
    std::set<std::string> want = {"appunti"};
    for (int m : c.kept) want.insert(names[m]);
    EXPECT_EQ(left(), want) << c.keep.count << " " << c.keep.bytes;
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
  }
}

TEST_F(Retention_, RemovesALinkButNotWhatItPointsTo) {
  testing::ScratchDir outside;
  std::ofstream(outside.path() / "dato") << "non toccare";
  std::string older = folderName(sys_days{2020y / January / 1}, "login");
  fs::create_directory_symlink(outside.path(), dir_.path() / older);
  std::string newest = snapshot(1, 1);
  prune(dir_.str(), {1, 1u << 30}, newest);
  EXPECT_EQ(left(), std::set<std::string>{newest});
  EXPECT_TRUE(fs::exists(outside.path() / "dato"));
}

}  // namespace
}  // namespace vesmo::diagnostics
