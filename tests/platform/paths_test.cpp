/*
 * Checks path functions that take the path style as an argument, so Windows and POSIX rules both
 * run on whichever system builds the tests. Only strings are compared, and no path has to exist.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace vesmo::path {
namespace {

TEST(WindowsPath, Clean) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:\\VESMO", "C:\\VESMO"},
      {"C:/dati//VESMO/./fatture/../massivi", "C:\\dati\\VESMO\\massivi"},
      {"C:\\..\\x", "C:\\x"},
      {"\\lavoro\\", "\\lavoro"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {"//server/share/x", "\\\\server\\share\\x"},
  };
  // In "a\..\..\b" the first ".." cancels "a" and the second, with nothing left to cancel, stays.
  // After a root, as in "C:\..\x", it is dropped instead.
  for (const auto& c : cases) EXPECT_EQ(clean(Flavor::Windows, c.in), c.want) << c.in;
}

TEST(WindowsPath, IsAbs) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"C:\\", true},
      {"d:/dati", true},
      {"C:", false},
      {"C:dati", false},
      {"\\lavoro", false},
      {"lavoro", false},
      {"\\\\srv\\share", true},
      {"\\\\srv\\share\\x", true},
      {"\\\\srv", false},
      {"", false},
  };
  // Absolute means a drive followed by a separator, or a server with its share. "\lavoro" still
  // depends on the current drive, "C:dati" on that drive's current folder.
  for (const auto& c : cases) EXPECT_EQ(isAbs(Flavor::Windows, c.in), c.want) << c.in;
}

TEST(WindowsPath, Join) {
  EXPECT_EQ(join(Flavor::Windows, {"C:\\", "VESMO"}), "C:\\VESMO");
  // A later part that starts with a separator does not restart the path.
  EXPECT_EQ(join(Flavor::Windows, {"C:\\", "\\lavoro", "VESMO"}), "C:\\lavoro\\VESMO");
  EXPECT_EQ(join(Flavor::Windows, {"D:\\dati", "VESMO", "", "fatture", "E"}), "D:\\dati\\VESMO\\fatture\\E");
  EXPECT_EQ(join(Flavor::Windows, {"", ""}), "");
  // No separator is put after a bare drive: "C:\x" would be a different, absolute path.
  EXPECT_EQ(join(Flavor::Windows, {"C:", "x"}), "C:x");
  EXPECT_EQ(join(Flavor::Windows, {"\\\\srv\\share", "VESMO"}), "\\\\srv\\share\\VESMO");
}

TEST(PosixPath, CleanJoinBaseDir) {
  EXPECT_EQ(clean(Flavor::Posix, "/home//u/./VESMO/../x/"), "/home/u/x");
  EXPECT_EQ(clean(Flavor::Posix, "/.."), "/");
  EXPECT_EQ(clean(Flavor::Posix, ""), ".");
  EXPECT_EQ(join(Flavor::Posix, {"/home/u", "VESMO", "fatture"}), "/home/u/VESMO/fatture");
  // Under POSIX rules a backslash is an ordinary character of a name.
  EXPECT_EQ(join(Flavor::Posix, {"a\\b", "c"}), "a\\b/c");
  EXPECT_TRUE(isAbs(Flavor::Posix, "/x"));
  EXPECT_FALSE(isAbs(Flavor::Posix, "C:\\x"));
  EXPECT_EQ(base(Flavor::Posix, "/tmp/vesmo.log/vesmo.log"), "vesmo.log");
  EXPECT_EQ(dir(Flavor::Posix, "/tmp/vesmo.log/vesmo.log"), "/tmp/vesmo.log");
  EXPECT_EQ(base(Flavor::Windows, "C:\\a\\b.zip"), "b.zip");
  EXPECT_EQ(dir(Flavor::Windows, "C:\\a\\b.zip"), "C:\\a");
  EXPECT_EQ(dir(Flavor::Posix, "file"), ".");
}

}  // namespace
}  // namespace vesmo::path
