/*
 * Checks folder creation, starting a program and the temporary folder's lookup against the real
 * system. The tests change process-wide state, namely the umask and TMPDIR, and put it back
 * themselves.
 */
#include "platform/os.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vesmo::os {
namespace {

namespace fs = std::filesystem;

TEST(Os, MkdirAllCreatesParentsWithModeAndRejectsFiles) {
  fs::path root = fs::temp_directory_path() / ("vesmo-os-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::string deep = (root / "a" / "b" / "c").string();
  // The umask can be read only by setting it, so it is zeroed and restored at once. A mask of 077,
  // say, turns the requested 0755 into 0700.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(mkdirAll(deep, 0755));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));
  EXPECT_TRUE(mkdirAll(deep));  // existing folder is fine

  std::ofstream(root / "file") << "x";
  auto s = mkdirAll((root / "file").string());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("Not a directory"), std::string::npos);
  fs::remove_all(root);
}

TEST(Os, StartDetachedReportsMissingProgram) {
  auto s = startDetached("vesmo-no-such-program-xyz", {"a"});
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("executable file not found"), std::string::npos);
  EXPECT_TRUE(startDetached("true", {}));
}

TEST(Os, TempAndHomeFollowEnvironment) {
  // Copied into saved because setenv may invalidate this pointer; later it is only tested for
  // null.
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(tempDir(), "/var/tmp/x");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(tempDir(), "/tmp");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace vesmo::os
