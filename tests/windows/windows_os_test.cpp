// The Windows side of the platform layer: text at the system boundary,
// environment, folders, files and the program search.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace vesmo::os {
namespace {

// What the C runtime's parser makes of our command line is what we started
// from, for the cases that need quoting.
TEST(WindowsCommandLine, RoundTripsThroughTheSystemParser) {
  // The escaping rule at stake: backslashes are literal unless a run of them meets a double quote.
  // An argument with spaces that ends in a backslash therefore needs that backslash doubled inside
  // the quotes, or it would escape the closing one.
  const std::vector<std::vector<std::string>> cases = {
      {"prog", "plain", "two words", ""},
      {"C:\\Program Files\\app.exe", "--user-data-dir=C:\\Users\\Rossi Mario\\AppData\\Local\\Temp\\v1"},
      {"p", "ends with a backslash\\", "C:\\dir\\", "a\\\\b"},
      {"p", "say \"ciao\"", "\\\"", "back\\\\\"slash", "\t"},
      {"p", "città", "perché €"},
  };
  for (const auto& args : cases) {
    std::string line = win::commandLine(args);
    SCOPED_TRACE(line);
    int argc = 0;
    std::wstring w = win::wide(line);
    // The array and its strings come in a single block, so one LocalFree releases them all once
    // each argument has been copied into back.
    LPWSTR* argv = ::CommandLineToArgvW(w.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < argc; i++) back.push_back(win::utf8(argv[i]));
    ::LocalFree(argv);
    EXPECT_EQ(back, args);
  }
}

TEST(WindowsText, Utf8AndUtf16) {
  const std::string s = "Società € 𝄞";
  // U+1D11E lies outside the 16-bit range: four bytes in UTF-8, and the surrogate pair D834 DD1E
  // in UTF-16.
  EXPECT_EQ(win::wide(s), L"Società € \U0001D11E");
  EXPECT_EQ(win::utf8(win::wide(s)), s);
  EXPECT_EQ(win::wide(""), L"");
}

TEST(WindowsEnv, UnsetEmptyAndSet) {
  ::SetEnvironmentVariableW(L"VESMO_TEST_VAR", nullptr);
  // A null value removes the variable, while L"" below leaves it set but empty; getEnv has to keep
  // the two apart.
  EXPECT_EQ(getEnv("VESMO_TEST_VAR"), std::nullopt);
  ::SetEnvironmentVariableW(L"VESMO_TEST_VAR", L"");
  EXPECT_EQ(getEnv("VESMO_TEST_VAR"), std::optional<std::string>(""));
  ::SetEnvironmentVariableW(L"VESMO_TEST_VAR", L"E:");
  EXPECT_EQ(env("VESMO_TEST_VAR"), "E:");
  ::SetEnvironmentVariableW(L"VESMO_TEST_VAR", nullptr);
}

TEST(WindowsFolders, TempIsAnExistingFolderWithoutTrailingSeparator) {
  std::string t = tempDir();
  // Fatal on failure, because back() on an empty string is undefined.
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t.back(), '\\');
  EXPECT_TRUE(path::isAbs(path::Flavor::Windows, t)) << t;
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(t))) << t;
  EXPECT_STREQ(osName(), "windows");
  EXPECT_STREQ(archName(), "amd64");
}

TEST(WindowsFolders, ExecutablePathIsThisProgram) {
  auto p = executablePath();
  ASSERT_TRUE(p) << p.error().message();
  // Tied to the file name of the test binary: renaming the build target means changing this too.
  EXPECT_TRUE(p->ends_with("windows_platform_test.exe")) << *p;
  EXPECT_TRUE(isExecutable(*p));
}

TEST(WindowsFolders, LookPathSearchesPathWithExe) {
  std::string cmd = lookPath("cmd");
  EXPECT_TRUE(cmd.ends_with("cmd.exe") || cmd.ends_with("CMD.EXE")) << cmd;
  EXPECT_EQ(lookPath("vesmo-no-such-program"), "");
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps simultaneous runs apart, and the "à" takes every path below through the
    // non-ASCII conversion.
    dir_ = path::join({tempDir(), "vesmo-wintest-" + std::to_string(::GetCurrentProcessId()) + "-à"});
    // Process ids are reused, so an earlier run that died may have left this folder behind;
    // remove_all accepts a missing one.
    std::filesystem::remove_all(std::filesystem::u8path(dir_));
  }
  void TearDown() override { std::filesystem::remove_all(std::filesystem::u8path(dir_)); }
  // Binary mode, so a "\r\n" written by mistake shows up in the comparison. A file that can't be
  // opened reads as "".
  std::string read(const std::string& p) {
    std::ifstream in(std::filesystem::u8path(p), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

TEST_F(WindowsFiles, FoldersAndPrivateFiles) {
  const std::string nested = path::join({dir_, "a", "b"});
  ASSERT_TRUE(mkdirAll(nested));
  ASSERT_TRUE(mkdirAll(nested));  // already there
  ASSERT_TRUE(ensurePrivateDir(path::join({dir_, "log"})));

  const std::string f = path::join({dir_, "log", "vesmo.log"});
  // Each line gets its own open and close, so the second pass shows that reopening appends rather
  // than truncates.
  for (const char* line : {"uno\n", "due\n"}) {
    auto out = openPrivateAppend(f);
    ASSERT_TRUE(out) << out.error().message();
    std::fputs(line, *out);
    ASSERT_TRUE(syncFile(*out, f));
    std::fclose(*out);
  }
  EXPECT_EQ(read(f), "uno\ndue\n");

  auto in = openNoFollow(f);
  ASSERT_TRUE(in) << in.error().message();
  std::fclose(*in);

  auto again = createExclusive(f);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::Exist) << again.error().message();
  // The refused creation must also have left the existing content alone.
  EXPECT_EQ(read(f), "uno\ndue\n");

  // A file where a folder is wanted, a folder where a file is.
  auto notDir = ensurePrivateDir(f);
  ASSERT_FALSE(notDir);
  EXPECT_FALSE(mkdirAll(path::join({f, "x"})));
  EXPECT_FALSE(openNoFollow(nested));
  EXPECT_FALSE(openNoFollow(path::join({dir_, "missing"})));
}

}  // namespace
}  // namespace vesmo::os
