// Archive cases that need POSIX file kinds: pipes and symbolic links.
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "files/archive.h"
#include "scratch_dir.h"
#include "zip_check.h"

namespace vesmo {
namespace {

using testing::ScratchDir;
using testing::snapshot;
using testing::writeFile;
namespace fs = std::filesystem;

// Entries whose read fails: nothing may be lost and no temporary file stays.
TEST(ZipAndCleanupDownloadDir, UnreadableFileLeavesTheFolderAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"a link to nothing", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }},
      {"a file whose read fails", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); }},
      {"a link to a folder", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "sub", p); }},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    writeFile(d.path() / "a.xml", "a");
    writeFile(d.path() / "sub" / "b.xml", "b");
    writeFile(d.path() / "fatture.zip", "the previous archive");
    c.make(d.path() / "m.xml");
    writeFile(d.path() / "z.xml", "z");
    auto before = snapshot(d.path());
    auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().message().starts_with("errore creazione zip: ")) << c.what << ": " << r.error().message();
    EXPECT_NE(r.error().message().find("m.xml"), std::string::npos) << c.what << ": " << r.error().message();
    EXPECT_EQ(snapshot(d.path()), before) << c.what;
  }
}

// A name the archive cannot hold costs that file only: the others are
// packed and removed, the refused one stays where it is, named in the result.
TEST(ZipAndCleanupDownloadDir, FileWhoseNameIsRefusedStaysOutAndTheRestIsPacked) {
  ScratchDir d;
  writeFile(d.path() / "a.xml", "a");
  writeFile(d.path() / "b\xE8.xml", "latin-1 name");
  writeFile(d.path() / "c\xFF_metaDato.xml", "another");
  writeFile(d.path() / "z.xml", "z");
  auto r = zipAndCleanupDownloadDir(d.str(), "fatture");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->files, 2);
  ASSERT_EQ(r->refused.size(), 2u);
  EXPECT_EQ(r->refused[0].name, "b\xE8.xml");
  EXPECT_EQ(r->refused[1].name, "c\xFF_metaDato.xml");
  for (const auto& f : r->refused) {
    EXPECT_NE(f.error.message().find("not valid UTF-8"), std::string::npos) << f.error.message();
  }
  testing::expectZip(d.path() / "fatture.zip", {{"a.xml", 8, false, "a"}, {"z.xml", 8, false, "z"}});
  auto left = snapshot(d.path());
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(left.contains("fatture.zip"));
  EXPECT_EQ(left["b\xE8.xml"], "latin-1 name");
  EXPECT_EQ(left["c\xFF_metaDato.xml"], "another");
}

}  // namespace
}  // namespace vesmo
