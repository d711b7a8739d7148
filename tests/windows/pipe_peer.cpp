// A stand-in for the browser's end of the pipe on Windows. It finds the two
// handles it inherited on its command line ("--remote-debugging-io-pipes=
// <in>,<out>"), reads NUL-ended JSON commands from <in> and answers on <out>:
//   echo   -> result {"echo": params}
//   hold   -> no answer until the next command, then both (in reverse order)
//   never  -> no answer at all
//   quit   -> exits (status 3) without answering
// Having read "hold" or "never", it says so with the event "Peer.received":
// the one sign a test can wait for that the command has arrived.
// With "--owner" it is instead a program that starts a peer of its own
// through vesmo's process layer, prints the peer's process id and waits to
// be killed: what happens to the peer then is the point of the test. With
// "--wait" it just runs until it is killed. With "--console-owner" it starts
// two browsers of vesmo's (peers of its own), prints "<pid> <profile>" for
// each and then "ready", reads one line ("c", "break" or "close") and gets
// that console event: vesmo's handler is to close them all, remove their
// profiles and exit with status 1. With "--console-colours" it
// draws on its console through vesmo's renderer and exits with 0 when that
// found a console and set it up for colours (see consoleColours()).
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/browser.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace {

int owner() {
  auto self = vesmo::os::executablePath();
  if (!self) return 2;
  vesmo::os::PipedProcessOptions o;
  o.program = *self;
  auto p = vesmo::os::PipedProcess::start(o);
  if (!p) {
    std::fprintf(stderr, "%s\n", p.error().message().c_str());
    return 2;
  }
  std::printf("%d\n", (*p)->pid());
  std::fflush(stdout);
  ::Sleep(INFINITE);
  return 0;
}

int consoleOwner() {
  auto self = vesmo::os::executablePath();
  if (!self) return 2;
  std::vector<std::shared_ptr<vesmo::browser::Browser>> browsers;
  for (int i = 0; i < 2; i++) {
    vesmo::browser::LaunchOptions o;
    o.executable = *self;
    auto b = vesmo::browser::Browser::launch(vesmo::Context::background(), o);
    if (!b) {
      std::fprintf(stderr, "%s\n", b.error().message().c_str());
      return 2;
    }
    std::printf("%d %s\n", (*b)->pid(), (*b)->profileDir().c_str());
    browsers.push_back(*b);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64] = {};
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
  std::string_view word(line);
  DWORD event = word.starts_with("break")   ? CTRL_BREAK_EVENT
                : word.starts_with("close") ? CTRL_CLOSE_EVENT
                                            : CTRL_C_EVENT;
  // Delivered the way the system delivers a console event: CtrlRoutine on a
  // thread of its own runs the registered handlers. (Wine cannot raise the
  // event itself on a console without a window.)
  auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return 3;
  HANDLE t = ::CreateThread(nullptr, 0, routine, reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
  if (t == nullptr) return 3;
  ::Sleep(INFINITE);
  return 0;
}

int consoleColours() {
  HANDLE con = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (con == INVALID_HANDLE_VALUE) return 1;
  std::FILE* out = ::_fdopen(::_open_osfhandle(reinterpret_cast<intptr_t>(con), _O_BINARY), "wb");
  if (out == nullptr) return 1;
  vesmo::term::Renderer r(out);
  r.header("Log vesmo");
  std::fflush(out);
  DWORD mode = 0;
  if (!r.colour()) return 2;
  if (!::GetConsoleMode(con, &mode) || !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return 3;
  if (::GetConsoleOutputCP() != CP_UTF8) return 4;
  return 0;
}

bool writeAll(HANDLE h, const std::string& s) {
  std::string_view rest(s.data(), s.size() + 1);  // with the NUL after it
  while (!rest.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr)) return false;
    rest.remove_prefix(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  HANDLE in = nullptr, out = nullptr;
  const std::string_view flag = "--remote-debugging-io-pipes=";
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "--owner") return owner();
    if (a == "--console-owner") return consoleOwner();
    if (a == "--console-colours") return consoleColours();
    if (a == "--wait") ::Sleep(INFINITE);
    if (a.starts_with(flag)) {
      unsigned long long r = 0, w = 0;
      if (std::sscanf(argv[i] + flag.size(), "%llu,%llu", &r, &w) != 2) return 2;
      in = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(r));
      out = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(w));
    }
  }
  if (in == nullptr || out == nullptr) return 2;

  std::string buf;
  nlohmann::json held;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in, chunk, sizeof chunk, &n, nullptr) || n == 0) return 0;
    buf.append(chunk, n);
    for (size_t end; (end = buf.find('\0')) != std::string::npos;) {
      auto msg = nlohmann::json::parse(buf.substr(0, end));
      buf.erase(0, end + 1);
      const std::string method = msg.at("method");
      const auto id = msg.at("id");
      if (method == "quit") ::ExitProcess(3);
      if (method == "never" || method == "hold") {
        if (method == "hold") held = id;
        if (!writeAll(out, nlohmann::json{{"method", "Peer.received"}, {"params", {{"method", method}}}}.dump())) {
          return 1;
        }
        continue;
      }
      nlohmann::json params = msg.value("params", nlohmann::json::object());
      if (!writeAll(out, nlohmann::json{{"id", id}, {"result", {{"echo", params}}}}.dump())) return 1;
      if (!held.is_null()) {
        if (!writeAll(out, nlohmann::json{{"id", held}, {"result", nlohmann::json::object()}}.dump())) return 1;
        held = nullptr;
      }
    }
  }
}
