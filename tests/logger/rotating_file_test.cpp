/*
 * Writes numbered lines through a RotatingFile with very small limits, then scans the folder and
 * puts the lines back together from the rotated files, oldest first, and the live file. Gaps,
 * repeats, split lines and wrong pruning then show up as a wrong sequence. In most tests the
 * writer lives in an inner block, because its work on the rotated files has to be finished before
 * the folder is scanned. Where the time matters, the test passes its own clock.
 */
#include "logger/rotating_file.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/utf8_paths.h"
#include "rotation_support.h"
#include "test_util.h"

namespace vesmo::logger {
namespace {

using namespace std::chrono;
using namespace testutil;

TEST(RotatingFile, KeepsNewestCompressedBackupsAndLosesNoRecentLine) {
  TempDir tmp;
  const uint64_t maxSize = 300;
  {
    // The limits are 300 bytes for a file and five rotated files, so 200 lines overflow both and
    // the oldest lines are expected to be gone.
    RotatingFile f((tmp.path() / kLive).string(), maxSize, 5);
    EXPECT_FALSE(fs::exists(tmp.path() / kLive));  // opened at the first write
    for (int i = 0; i < 200; i++) ASSERT_TRUE(f.write(numbered(i)));
  }
  auto st = scan(tmp.path());
  EXPECT_TRUE(st.other.empty()) << st.other.size() << " foreign files";
  ASSERT_EQ(st.rotated.size(), 5u);
  for (const auto& n : st.rotated) EXPECT_TRUE(n.ends_with(".log.gz")) << n;

  // Oldest rotated file, then the newer ones, then the live file: together a
  // run of whole lines that ends with the last one written.
  auto parts = gunzipAll(tmp.path(), st.rotated);
  parts.push_back(st.live);
  std::string all;
  for (const auto& p : parts) {
    EXPECT_LE(p.size(), maxSize);
    EXPECT_TRUE(!p.empty() && p.back() == '\n');
    all += p;
  }
  auto lines = splitLines(all);
  ASSERT_FALSE(lines.empty());
  // How many lines survive depends on their length, so the first number is worked out from the
  // end: with 60 lines left, the run must start at 140 and reach 199.
  int first = 200 - static_cast<int>(lines.size());
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i] + "\n", numbered(first + static_cast<int>(i)));
  // gzip(1) agrees that every rotated file is sound.
  for (const auto& n : st.rotated) {
    EXPECT_TRUE(gzipTestPasses(tmp.path() / n)) << n;
  }
}

TEST(RotatingFile, RotationsWithinOneMillisecondOverwriteNothing) {
  TempDir tmp;
  {
    // Every line rotates: many rotations share a time stamp.
    RotatingFile f((tmp.path() / kLive).string(), 1, 0);
    for (int i = 0; i < 40; i++) ASSERT_TRUE(f.write(numbered(i)));
  }
  auto st = scan(tmp.path());
  EXPECT_TRUE(st.other.empty());
  // The first write finds nothing to rotate and each of the other 39 rotates once. A limit of 0 on
  // the number of rotated files keeps them all.
  ASSERT_EQ(st.rotated.size(), 39u);
  auto parts = gunzipAll(tmp.path(), st.rotated);
  parts.push_back(st.live);
  // Index and line number agree only if files with the same stamp are ordered by the counter's
  // value: as plain text, 10 would come before 2.
  for (int i = 0; i < 40; i++) EXPECT_EQ(parts[static_cast<size_t>(i)], numbered(i));
}

TEST(RotatingFile, RemovesBackupsPastTheAgeLimitOnly) {
  TempDir tmp;
  // One compressed and one plain file, since the age limit applies to both kinds.
  const std::vector<std::string> old = {"vesmo-2020-01-01T00-00-00.000.log.gz", "vesmo-2020-01-02T00-00-00.000.log"};
  // Names close to those of rotated files but without a valid time stamp, which pruning must leave
  // alone. The list is compared whole, so its order counts.
  const std::vector<std::string> foreign = {"altro.txt", "vesmo-appunti.log", "vesmo.log.bak"};
  for (const auto& n : old) writeFile(tmp.path() / n, "vecchio\n");
  for (const auto& n : foreign) writeFile(tmp.path() / n, "non mio\n");
  {
    // Room for one numbered line in each file, so three writes make two rotations.
    RotatingFile f((tmp.path() / kLive).string(), 40);
    for (int i = 0; i < 3; i++) ASSERT_TRUE(f.write(numbered(i)));
  }
  auto st = scan(tmp.path());
  EXPECT_EQ(st.other, foreign);
  ASSERT_EQ(st.rotated.size(), 2u);  // the two rotations of this run
  for (const auto& n : st.rotated) {
    auto b = RotatingFile::parseBackupName(kLive, n);
    ASSERT_TRUE(b);
    EXPECT_GT(b->time, system_clock::now() - kMaxLogAge) << n;
  }
  EXPECT_EQ(st.live, numbered(2));
}

TEST(RotatingFile, OversizedExistingFileRotatesAtFirstWriteAndLongLinesStayWhole) {
  TempDir tmp;
  // With its line feed the old file has 501 bytes, past the limit of 300, so it has to move away
  // before the first new line is written.
  std::string old(500, 'x');
  old += '\n';
  writeFile(tmp.path() / kLive, old);
  std::string longLine(1000, 'y');
  longLine += '\n';
  {
    RotatingFile f((tmp.path() / kLive).string(), 300);
    ASSERT_TRUE(f.write("nuova\n"));
    // At 1001 bytes this line exceeds the limit by itself. It is neither cut nor refused: "nuova"
    // is rotated away, the long line gets a file of its own, and the next write rotates that one
    // too.
    ASSERT_TRUE(f.write(longLine));
    ASSERT_TRUE(f.write("dopo\n"));
  }
  auto st = scan(tmp.path());
  EXPECT_EQ(st.live, "dopo\n");
  auto parts = gunzipAll(tmp.path(), st.rotated);
  EXPECT_EQ(parts, (std::vector<std::string>{old, "nuova\n", longLine}));
}

// A log folder named outside ASCII (a user folder such as C:\Users\Niccolò
// on Windows): rotation, compression and pruning all find their files.
TEST(RotatingFile, WorksInAFolderNamedOutsideAscii) {
  TempDir tmp;
  const fs::path dir = tmp.path() / fs::u8path("Società è");
  fs::create_directory(dir);
  {
    // On Windows, path::string() converts to the system code page, which may lack these letters,
    // so the path is passed through pathText instead.
    RotatingFile f(os::pathText(dir / kLive), 1, 2);
    for (int i = 0; i < 6; i++) ASSERT_TRUE(f.write(numbered(i)));
  }
  auto st = scan(dir);
  EXPECT_EQ(st.live, numbered(5));
  EXPECT_EQ(st.other, std::vector<std::string>{});
  ASSERT_EQ(st.rotated.size(), 2u);
  for (const auto& n : st.rotated) EXPECT_TRUE(n.ends_with(".gz")) << n;
  EXPECT_EQ(gunzipAll(dir, st.rotated), (std::vector<std::string>{numbered(3), numbered(4)}));
}

TEST(RotatingFile, ConcurrentLinesNeverSplitOrInterleave) {
  TempDir tmp;
  constexpr int kThreads = 4, kPerThread = 1500;
  constexpr uint64_t kMaxSize = 8 * 1024;
  auto sink = std::make_shared<RotatingFile>((tmp.path() / kLive).string(), kMaxSize, 0);
  Logger log({{sink, false}});
  auto sub = log.with("module", "fatture");
  {
    // The vector is destroyed at the end of this block, and each jthread joins as it goes, so all
    // the lines are written before anything is read back.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      // The thread number is captured by value, because the loop changes its variable while the
      // threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; i++) sub->info().msgf("filo {} numero {:05d} {}", t, i, std::string(20, 'z'));
      });
    }
  }
  sink.reset();
  auto st = scan(tmp.path());
  EXPECT_TRUE(st.other.empty());
  // A line takes 79 bytes, so 103 fit into 8192, and the 6000 lines need nearly 60 files. Rotation
  // therefore happens many times while the threads compete.
  EXPECT_GT(st.rotated.size(), 5u);
  auto parts = gunzipAll(tmp.path(), st.rotated);
  parts.push_back(st.live);
  const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] filo (\d) numero (\d{5}) z{20} \[fatture\] $)");
  std::map<int, int> next;  // per thread: the number its next line must carry
  size_t total = 0;
  for (const auto& p : parts) {
    EXPECT_LE(p.size(), kMaxSize);
    ASSERT_TRUE(p.empty() || p.back() == '\n');
    for (const auto& line : splitLines(p)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      int t = std::stoi(m[1]), i = std::stoi(m[2]);
      // Lines of different threads may mix in any order, but those of one thread must count up
      // from 0 across file borders. A lost, repeated or overtaken line breaks the count.
      EXPECT_EQ(i, next[t]) << line;
      next[t] = i + 1;
      total++;
    }
  }
  // Catches lines lost at the end of a thread's run, which leave no gap in the numbers.
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kPerThread));
}

TEST(RotatingFile, NewestBackupSurvivesPruningWhateverTheClockDoes) {
  const system_clock::time_point t0 = sys_days{2026y / 7 / 14} + 8h;
  struct Case {
    const char* name;
    std::vector<milliseconds> clock;  // the clock at each write, from t0
  };
  // Rotated files are ordered by the time in their names. One named with a clock that stepped back
  // would look like the oldest, and with a single file kept it would be pruned at once, losing the
  // newest lines.
  const std::vector<Case> cases = {
      {"frozen clock", {0ms, 0ms, 0ms, 0ms, 0ms, 0ms}},
      {"clock steps back", {0ms, 0ms, -5s, -5s, -1h, 0ms, -1ms}},
      {"back by a millisecond, then on", {5ms, 5ms, 4ms, 3ms, 6ms, 6ms}},
  };
  TempDir tmp;
  std::vector<std::string> kept, want, trace;  // one per run
  for (const auto& c : cases) {
    // One writer for the whole run, or a new one at every write (a new run
    // of the program, which knows only the folder).
    for (bool newWriterEachTime : {false, true}) {
      trace.push_back(fmt::format("{}, new writer each time: {}", c.name, newWriterEachTime));
      SCOPED_TRACE(trace.back());
      std::string sub = std::to_string(trace.size());
      fs::create_directory(tmp.path() / sub);
      system_clock::time_point now = t0;
      auto make = [&] {
        // Limits of one byte and one rotated file. The clock reads now by reference, so a writer
        // already at work sees each change made in the loop.
        return std::make_unique<RotatingFile>((tmp.path() / sub / kLive).string(), 1, 1, kMaxLogAge, true,
                                              [&now] { return now; });
      };
      auto f = make();
      for (size_t i = 0; i < c.clock.size(); i++) {
        now = t0 + c.clock[i];
        // The new writer is built before the assignment destroys the old one. It opens its file
        // only at the write below, when the old one is gone.
        if (newWriterEachTime) f = make();
        ASSERT_TRUE(f->write(numbered(static_cast<int>(i))));
      }
      f.reset();
      // Every line rotates; with one rotated file kept, it holds the line
      // before the last.
      auto st = scan(tmp.path() / sub);
      EXPECT_TRUE(st.other.empty());
      EXPECT_EQ(st.live, numbered(static_cast<int>(c.clock.size()) - 1));
      ASSERT_EQ(st.rotated.size(), 1u);
      ASSERT_TRUE(st.rotated[0].ends_with(".gz")) << st.rotated[0];
      kept.push_back(sub + "/" + st.rotated[0]);
      want.push_back(numbered(static_cast<int>(c.clock.size()) - 2));
    }
  }
  auto got = gunzipAll(tmp.path(), kept);  // one reader for all runs
  // Guards the indexing below, which reads both lists with the same index.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << trace[i] << ": " << kept[i];
}

TEST(RotatingFile, BackupNameKeepsItsFormat) {
  // Same millisecond: no counter, then one more than the highest present.
  TempDir tmp;
  const system_clock::time_point t = sys_days{2026y / 7 / 14} + 8h + 20min + 34s + 123ms;
  // Holds counter 6 at millisecond 123. The writer below rotates at 124, so its counter must start
  // afresh and not go on to 7.
  writeFile(tmp.path() / "vesmo-2026-07-14T08-20-34.123-6.log.gz", "x");
  {
    RotatingFile f((tmp.path() / kLive).string(), 1, 0, kMaxLogAge, false, [&] { return t + 1ms; });
    for (int i = 0; i < 3; i++) ASSERT_TRUE(f.write(numbered(i)));
  }
  EXPECT_EQ(scan(tmp.path()).rotated,
            (std::vector<std::string>{"vesmo-2026-07-14T08-20-34.123-6.log.gz", "vesmo-2026-07-14T08-20-34.124.log",
                                      "vesmo-2026-07-14T08-20-34.124-1.log"}));
  {
    // The clock went back: the time of the newest one is kept.
    RotatingFile f((tmp.path() / kLive).string(), 1, 0, kMaxLogAge, false, [&] { return t - 1h; });
    // The live file left by the first writer is rotated here. The newest name present is 124 with
    // counter 1, so this one becomes 124 with counter 2, although the clock shows an hour earlier.
    ASSERT_TRUE(f.write(numbered(3)));
  }
  EXPECT_EQ(scan(tmp.path()).rotated.back(), "vesmo-2026-07-14T08-20-34.124-2.log");
}

TEST(RotatingFile, ParseBackupName) {
  struct Case {
    const char* name;
    bool ok;
    int counter;
    bool compressed;
  };
  // A name without a counter reads as 0. The refused ones include the live file's own name, a
  // month 13, a blank in place of the T and a counter that is not a number.
  const std::vector<Case> cases = {
      {"vesmo-2026-07-14T08-20-34.123.log", true, 0, false},
      {"vesmo-2026-07-14T08-20-34.123.log.gz", true, 0, true},
      {"vesmo-2026-07-14T08-20-34.123-12.log.gz", true, 12, true},
      {"vesmo.log", false, 0, false},
      {"vesmo.log.gz", false, 0, false},
      {"other-2026-07-14T08-20-34.123.log", false, 0, false},
      {"vesmo-2026-13-14T08-20-34.123.log", false, 0, false},
      {"vesmo-2026-07-14T08-20-34.123.txt", false, 0, false},
      {"vesmo-2026-07-14T08-20-34.123-x.log", false, 0, false},
      {"vesmo-2026-07-14 08-20-34.123.log", false, 0, false},
  };
  for (const auto& c : cases) {
    auto b = RotatingFile::parseBackupName(kLive, c.name);
    ASSERT_EQ(b.has_value(), c.ok) << c.name;
    // A refused name has no value to look into, so its counter and compressed entries in the table
    // are unused.
    if (!b) continue;
    EXPECT_EQ(b->counter, c.counter) << c.name;
    EXPECT_EQ(b->compressed, c.compressed) << c.name;
    EXPECT_EQ(b->time, sys_days{2026y / 7 / 14} + 8h + 20min + 34s + 123ms) << c.name;
  }
}

}  // namespace
}  // namespace vesmo::logger
