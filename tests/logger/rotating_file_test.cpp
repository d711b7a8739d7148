#include "logger/rotating_file.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "test_util.h"

namespace vesmo::logger {
namespace {

using namespace std::chrono;
using namespace testutil;

constexpr const char* kLive = "vesmo.log";

struct DirState {
  std::string live;                  // content of the live file
  std::vector<std::string> rotated;  // file names, oldest first
  std::vector<std::string> other;    // anything else
};

DirState scan(const fs::path& dir) {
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
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) {
    return a.time != b.time ? a.time < b.time : a.counter < b.counter;
  });
  for (const auto& b : backups) st.rotated.push_back(b.name);
  std::sort(st.other.begin(), st.other.end());
  return st;
}

// The content of rotated files, read back by Python's gzip module, which
// fails on anything that is not a whole, valid gzip stream.
std::vector<std::string> gunzipAll(const fs::path& dir, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string cmd =
      "python3 -c 'import gzip,sys\n"
      "for f in sys.argv[1:]: open(f + \".txt\", \"wb\").write(gzip.open(f).read())'";
  for (const auto& n : names) cmd += " '" + (dir / n).string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> out;
  for (const auto& n : names) {
    out.push_back(readFile(dir / (n + ".txt")));
    fs::remove(dir / (n + ".txt"));
  }
  return out;
}

std::string numbered(int i) { return fmt::format("riga {:04d} ..........\n", i); }

TEST(RotatingFile, KeepsNewestCompressedBackupsAndLosesNoRecentLine) {
  TempDir tmp;
  const uint64_t maxSize = 300;
  {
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
  int first = 200 - static_cast<int>(lines.size());
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i] + "\n", numbered(first + static_cast<int>(i)));
  // gzip(1) agrees that every rotated file is sound.
  for (const auto& n : st.rotated) {
    EXPECT_EQ(std::system(("gzip -t '" + (tmp.path() / n).string() + "'").c_str()), 0) << n;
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
  ASSERT_EQ(st.rotated.size(), 39u);
  auto parts = gunzipAll(tmp.path(), st.rotated);
  parts.push_back(st.live);
  for (int i = 0; i < 40; i++) EXPECT_EQ(parts[static_cast<size_t>(i)], numbered(i));
}

TEST(RotatingFile, RemovesBackupsPastTheAgeLimitOnly) {
  TempDir tmp;
  const std::vector<std::string> old = {"vesmo-2020-01-01T00-00-00.000.log.gz", "vesmo-2020-01-02T00-00-00.000.log"};
  const std::vector<std::string> foreign = {"altro.txt", "vesmo-appunti.log", "vesmo.log.bak"};
  for (const auto& n : old) writeFile(tmp.path() / n, "vecchio\n");
  for (const auto& n : foreign) writeFile(tmp.path() / n, "non mio\n");
  {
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
  std::string old(500, 'x');
  old += '\n';
  writeFile(tmp.path() / kLive, old);
  std::string longLine(1000, 'y');
  longLine += '\n';
  {
    RotatingFile f((tmp.path() / kLive).string(), 300);
    ASSERT_TRUE(f.write("nuova\n"));
    ASSERT_TRUE(f.write(longLine));
    ASSERT_TRUE(f.write("dopo\n"));
  }
  auto st = scan(tmp.path());
  EXPECT_EQ(st.live, "dopo\n");
  auto parts = gunzipAll(tmp.path(), st.rotated);
  EXPECT_EQ(parts, (std::vector<std::string>{old, "nuova\n", longLine}));
}

TEST(RotatingFile, ConcurrentLinesNeverSplitOrInterleave) {
  TempDir tmp;
  constexpr int kThreads = 4, kPerThread = 1500;
  constexpr uint64_t kMaxSize = 8 * 1024;
  auto sink = std::make_shared<RotatingFile>((tmp.path() / kLive).string(), kMaxSize, 0);
  Logger log({{sink, false}});
  auto sub = log.with("module", "fatture");
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; i++) sub->info().msgf("filo {} numero {:05d} {}", t, i, std::string(20, 'z'));
      });
    }
  }
  sink.reset();
  auto st = scan(tmp.path());
  EXPECT_TRUE(st.other.empty());
  EXPECT_GT(st.rotated.size(), 5u);
  auto parts = gunzipAll(tmp.path(), st.rotated);
  parts.push_back(st.live);
  const std::regex shape(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] filo (\d) numero (\d{5}) z{20} \[fatture\] $)");
  std::map<int, int> next;  // per thread: the number its next line must carry
  size_t total = 0;
  for (const auto& p : parts) {
    EXPECT_LE(p.size(), kMaxSize);
    ASSERT_TRUE(p.empty() || p.back() == '\n');
    for (const auto& line : splitLines(p)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      int t = std::stoi(m[1]), i = std::stoi(m[2]);
      EXPECT_EQ(i, next[t]) << line;
      next[t] = i + 1;
      total++;
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kPerThread));
}

TEST(RotatingFile, NewestBackupSurvivesPruningWhateverTheClockDoes) {
  const system_clock::time_point t0 = sys_days{2026y / 7 / 14} + 8h;
  struct Case {
    const char* name;
    std::vector<milliseconds> clock;  // the clock at each write, from t0
  };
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
        return std::make_unique<RotatingFile>((tmp.path() / sub / kLive).string(), 1, 1, kMaxLogAge, true,
                                              [&now] { return now; });
      };
      auto f = make();
      for (size_t i = 0; i < c.clock.size(); i++) {
        now = t0 + c.clock[i];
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
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << trace[i] << ": " << kept[i];
}

TEST(RotatingFile, BackupNameKeepsItsFormat) {
  // Same millisecond: no counter, then one more than the highest present.
  TempDir tmp;
  const system_clock::time_point t = sys_days{2026y / 7 / 14} + 8h + 20min + 34s + 123ms;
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
    ASSERT_TRUE(f.write(numbered(3)));
  }
  EXPECT_EQ(scan(tmp.path()).rotated.back(), "vesmo-2026-07-14T08-20-34.124-2.log");
}

TEST(RotatingFile, FollowsNoLinkWhileRotatingAndCompressing) {
  const system_clock::time_point t = sys_days{2026y / 7 / 14} + 8h;
  TempDir tmp, victim;
  const fs::path secret = victim.path() / "segreto";
  writeFile(secret, "chiave privata\n");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path dir = tmp.path() / "log";
  fs::create_directory(dir);
  // Links named like rotated files of a minute ago.
  fs::create_symlink(secret, dir / "vesmo-2026-07-14T07-59-00.000.log");
  fs::create_symlink(secret, dir / "vesmo-2026-07-14T07-59-00.000-1.log.gz");
  {
    RotatingFile f((dir / kLive).string(), 1, 1, kMaxLogAge, true, [&] { return t; });
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) ASSERT_TRUE(f.write(numbered(i)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // The secret is untouched, nothing was made beside it, no copy of it in
  // the log folder, and no line of ours went through a link.
  EXPECT_EQ(readFile(secret), "chiave privata\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(victim.path()), fs::directory_iterator()), 1);
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fs::is_symlink(e.symlink_status())) continue;
    std::string name = e.path().filename().string();
    std::string text = name.ends_with(".gz") ? gunzipAll(dir, {name}).at(0) : readFile(e.path());
    EXPECT_EQ(text.find("chiave"), std::string::npos) << name;
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
  EXPECT_EQ(readFile(dir / kLive), numbered(2));

  // Compression never writes through a link, nor reads through one.
  writeFile(dir / "piano.log", "riga\n");
  fs::create_symlink(victim.path() / "nuovo", dir / "piano.log.gz");
  EXPECT_FALSE(gzipFile((dir / "piano.log").string(), (dir / "piano.log.gz").string()));
  EXPECT_FALSE(fs::exists(victim.path() / "nuovo"));
  EXPECT_EQ(readFile(dir / "piano.log"), "riga\n");
  EXPECT_FALSE(gzipFile((dir / "vesmo-2026-07-14T07-59-00.000.log").string(), (dir / "copia.gz").string()));
  EXPECT_FALSE(fs::exists(dir / "copia.gz"));

  // A link in the live file's place is refused, not written through.
  fs::remove(dir / kLive);
  fs::create_symlink(secret, dir / kLive);
  RotatingFile g((dir / kLive).string());
  auto s = g.write("riga\n");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), (dir / kLive).string() + " è un collegamento simbolico");
  EXPECT_EQ(readFile(secret), "chiave privata\n");
}

TEST(RotatingFile, ParseBackupName) {
  struct Case {
    const char* name;
    bool ok;
    int counter;
    bool compressed;
  };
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
    if (!b) continue;
    EXPECT_EQ(b->counter, c.counter) << c.name;
    EXPECT_EQ(b->compressed, c.compressed) << c.name;
    EXPECT_EQ(b->time, sys_days{2026y / 7 / 14} + 8h + 20min + 34s + 123ms) << c.name;
  }
}

}  // namespace
}  // namespace vesmo::logger
