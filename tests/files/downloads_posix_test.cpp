// Download-folder cases that need POSIX file modes and symbolic links.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files/downloads.h"
#include "scratch_dir.h"

namespace vesmo {
namespace {

using testing::ScratchDir;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(BuildUniqueTargetPath, SkipsDanglingLinks) {
  ScratchDir d;
  writeFile(d.path() / "f_1.xml", "1");
  fs::create_symlink(d.path() / "nowhere", d.path() / "f_2.xml");
  auto got = buildUniqueTargetPath((d.path() / "f.xml").string());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (d.path() / "f_3.xml").string());
}

TEST(ClearDownloadDir, MakesTheFolder0755AndRemovesLinksNotTheirTargets) {
  ScratchDir d;
  const fs::path folder = d.path() / "VESMO" / "fatture" / "R";
  // No mask: the mode we ask for is the mode we get (under the usual 022 a
  // request for 0777 would look right too).
  mode_t mask = ::umask(0);
  ASSERT_TRUE(createDownloadDir(folder.string()));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  EXPECT_TRUE(clearDownloadDir(folder.string()));  // empty: nothing to do
  writeFile(folder / "a.xml", "a");
  writeFile(folder / "sub" / "deep" / "b.xml", "b");
  fs::create_symlink(d.path(), folder / "link");  // only the link goes
  writeFile(d.path() / "outside.txt", "keep");
  ASSERT_TRUE(clearDownloadDir(folder.string()));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(fs::exists(d.path() / "outside.txt"));
}

}  // namespace
}  // namespace vesmo
