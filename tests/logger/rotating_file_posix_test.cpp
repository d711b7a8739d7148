// Rotation and compression never follow a symbolic link (POSIX systems).
#include <iterator>

#include <gtest/gtest.h>

#include "rotation_support.h"

namespace vesmo::logger {
namespace {

using namespace std::chrono;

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
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) ASSERT_TRUE(f.write(numbered(i)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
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
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write)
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

}  // namespace
}  // namespace vesmo::logger
