// The self-update on Windows replaces the executable that is running: it
// cannot be overwritten, only renamed, so it moves aside to ".bak" and the
// new one takes its name.
#include <windows.h>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/windows_text.h"
#include "selfupdate/checksums.h"
#include "selfupdate/install.h"
#include "test_support.h"

namespace vesmo::selfupdate {
namespace {

namespace fs = std::filesystem;

std::string makeZip(const std::string& name, const std::string& content) {
  // Libarchive writes straight into this buffer, so it must not be resized until the archive is
  // closed. The 4096 spare bytes leave room for the zip's own records: 20 bytes of content get a
  // buffer of 4116, later cut to the used size.
  std::string out(content.size() + 4096, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0755);
  archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
  archive_write_header(a, e);
  archive_write_data(a, content.data(), content.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::string readFile(const std::string& p) {
  std::ifstream in(fs::u8path(p), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Compared as text, so this also fixes hexString's form: lower case, 64 digits for 32 bytes.
TEST(WindowsSha256, KnownDigests) {
  EXPECT_EQ(hexString(sha256("test")), "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  EXPECT_EQ(hexString(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Gives each test a folder holding vesmo.exe, a copy of pipe_peer.exe that is really running, so
// that Windows' own rules for a file in use apply.
class ReplaceRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart; the removal below clears
    // what an earlier process with the same id may have left.
    dir_ = path::join({os::tempDir(), "vesmo-update-" + std::to_string(::GetCurrentProcessId())});
    fs::remove_all(fs::u8path(dir_));
    fs::create_directories(fs::u8path(dir_));
    target_ = path::join({dir_, "vesmo.exe"});
    fs::copy_file(fs::u8path(wintest::besideTest("pipe_peer.exe")), fs::u8path(target_));
    // The bytes a test later expects to find again, in ".bak" or back in place.
    old_ = readFile(target_);
    // The target runs until the test ends.
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Quoted because the temporary path may contain spaces. With "--wait" the program sleeps until
    // it is killed.
    std::wstring cmd = L"\"" + os::win::wide(target_) + L"\" --wait";
    // Without a console of its own: it needs none.
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                                 &running_));
    ::CloseHandle(running_.hThread);
  }
  // Windows does not delete the file of a running program, and termination is asynchronous, so the
  // process is killed and waited for before the folder is removed.
  void TearDown() override {
    ::TerminateProcess(running_.hProcess, 0);
    ::WaitForSingleObject(running_.hProcess, INFINITE);
    ::CloseHandle(running_.hProcess);
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(fs::u8path(dir_), ec);
  }
  std::vector<std::string> list() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(dir_))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A zero timeout only polls: a process handle is signalled once the process has ended.
  bool stillRunning() { return ::WaitForSingleObject(running_.hProcess, 0) == WAIT_TIMEOUT; }

  std::string dir_, target_, old_;
  PROCESS_INFORMATION running_{};
};

TEST_F(ReplaceRunning, TheRunningExecutableMovesToBak) {
  // Never run, only compared as bytes. It is 20 bytes long, so the message expected below starts
  // with "saved 20 bytes in".
  const std::string fresh = "MZ the new vesmo.exe";
  std::string printed;
  auto s = extractToFile(makeZip("vesmo.exe", fresh), "vesmo_1.3.0_windows_amd64.zip", target_,
                         [&](std::string_view m) { printed += m; });
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(readFile(target_), fresh);
  EXPECT_EQ(readFile(target_ + ".bak"), old_);
  // The exact list also shows that no temporary file stays behind.
  EXPECT_EQ(list(), (std::vector<std::string>{"vesmo.exe", "vesmo.exe.bak"}));
  EXPECT_EQ(printed, "saved " + std::to_string(fresh.size()) + " bytes in " + target_ + "\n");
  EXPECT_TRUE(stillRunning());
}

TEST_F(ReplaceRunning, AFailedMoveInPutsTheOldOneBackOrSaysWhereItIs) {
  // The order matters: the first pass leaves the old executable in place for the second, which
  // ends with only the ".bak".
  for (bool putBackFails : {false, true}) {
    SCOPED_TRACE(putBackFails ? "putting back fails too" : "put back");
    RenameFn rename = [&](const std::string& from, const std::string& to) -> Status {
      // Moving the target aside to ".bak" always goes through to renameFile. Moving the new file
      // in always fails. Moving ".bak" back fails only when putBackFails is set.
      bool fails = (to == target_ && from != target_ + ".bak") || (putBackFails && to == target_);
      if (fails) return fail(Error("rename " + from + " " + to + ": access denied"));
      return renameFile(from, to);
    };
    auto s = extractToFile("MZ new", "vesmo.exe", target_, nullptr, kMaxPayloadSize, rename);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("access denied"), std::string::npos) << s.error().message();
    if (!putBackFails) {
      EXPECT_EQ(readFile(target_), old_);
      EXPECT_EQ(list(), std::vector<std::string>{"vesmo.exe"});
    } else {
      EXPECT_NE(s.error().message().find("(the previous executable is kept as " + target_ + ".bak)"), std::string::npos)
          << s.error().message();
      EXPECT_EQ(readFile(target_ + ".bak"), old_);
      // Even when both moves fail, the new file must not be left in the folder.
      EXPECT_EQ(list(), std::vector<std::string>{"vesmo.exe.bak"});
    }
  }
  // By now the running file has been moved aside, put back and moved aside again.
  EXPECT_TRUE(stillRunning());
}

}  // namespace
}  // namespace vesmo::selfupdate
