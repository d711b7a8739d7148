// The console on Windows: Ctrl+C, Ctrl+Break and closing the console end
// vesmo cleanly (every browser closed, its profile removed, exit status 1),
// and colours go only to a real console.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "platform/terminal.h"
#include "platform/utf8_paths.h"
#include "platform/windows_text.h"
#include "test_support.h"

namespace vesmo::os {
namespace {

namespace fs = std::filesystem;

// One line from a pipe, without its end; "" at the end of the pipe.
std::string readLine(HANDLE h) {
  std::string line;
  char c = 0;
  DWORD n = 0;
  while (::ReadFile(h, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

TEST(WindowsConsole, CtrlCCtrlBreakAndClosingTheConsoleCloseEveryBrowserAndExitWithOne) {
  for (const char* event : {"c", "break", "close"}) {
    SCOPED_TRACE(event);
    // The profiles go into a temporary folder named outside ASCII.
    testing::TempDir tmp;
    const fs::path temp = tmp.path() / fs::u8path("Temp è");
    fs::create_directory(temp);
    testing::ScopedEnv tmpVar(testing::kTempDirVar, pathText(temp));

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    ASSERT_TRUE(::CreatePipe(&inRead, &inWrite, &sa, 0));
    ASSERT_TRUE(::CreatePipe(&outRead, &outWrite, &sa, 0));
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = outWrite;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + win::wide(wintest::besideTest("pipe_peer.exe")) + L"\" --console-owner";
    // A console of its own (not ours): the event it raises reaches it and
    // its browsers' consoles are theirs.
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                                 &pi));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);

    std::vector<HANDLE> peers;
    std::vector<std::string> profiles;
    for (std::string line = readLine(outRead); line != "ready"; line = readLine(outRead)) {
      ASSERT_FALSE(line.empty()) << "the owner ended before it was ready";
      auto space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << line;
      HANDLE peer = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(line.substr(0, space))));
      ASSERT_NE(peer, nullptr) << line;
      peers.push_back(peer);
      profiles.push_back(line.substr(space + 1));
    }
    ASSERT_EQ(peers.size(), 2u);
    for (size_t i = 0; i < peers.size(); i++) {
      EXPECT_EQ(::WaitForSingleObject(peers[i], 0), static_cast<DWORD>(WAIT_TIMEOUT));
      EXPECT_TRUE(profiles[i].starts_with(pathText(temp))) << profiles[i];
      EXPECT_TRUE(fs::is_directory(fsPath(profiles[i]))) << profiles[i];
    }

    std::string word = std::string(event) + "\n";
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(inWrite, word.data(), static_cast<DWORD>(word.size()), &n, nullptr));
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    for (size_t i = 0; i < peers.size(); i++) {
      // Ended before their owner exited: nothing left to wait for.
      EXPECT_EQ(::WaitForSingleObject(peers[i], 0), static_cast<DWORD>(WAIT_OBJECT_0)) << profiles[i];
      EXPECT_FALSE(fs::exists(fsPath(profiles[i]))) << profiles[i];
      ::CloseHandle(peers[i]);
    }
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(inWrite);
    ::CloseHandle(outRead);
  }
}

std::FILE* streamOn(HANDLE h) { return ::_fdopen(::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY), "wb"); }

TEST(WindowsConsole, ColoursOnlyOnARealConsole) {
  // On a console (the stand-in's own): colours, escape sequences understood,
  // UTF-8. Its exit status says which of these failed, if any.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + win::wide(wintest::besideTest("pipe_peer.exe")) + L"\" --console-colours";
  ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                               &pi));
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 99;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u) << "1: no console, 2: no colours, 3: no escape sequences, 4: not UTF-8";

  // Redirected into a pipe: plain bytes.
  HANDLE pr = nullptr, pw = nullptr;
  ASSERT_TRUE(::CreatePipe(&pr, &pw, nullptr, 1 << 16));
  std::FILE* toPipe = streamOn(pw);
  ASSERT_NE(toPipe, nullptr);
  {
    term::Renderer r(toPipe);
    EXPECT_FALSE(r.colour());
    r.header("Log vesmo");
  }
  std::fclose(toPipe);
  std::string got;
  char buf[256];
  DWORD n = 0;
  while (::ReadFile(pr, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  ::CloseHandle(pr);
  EXPECT_EQ(got, "Log vesmo\n=========\n");
}

}  // namespace
}  // namespace vesmo::os
