// Secrets from the console without echo (ReadConsoleW, so that any
// character arrives as UTF-8), or from a pipe as they come.
#include <windows.h>
#include <io.h>

#include <iterator>

#include "platform/secret_input.h"
#include "platform/windows_text.h"

namespace vesmo::os {

namespace {

Result<std::optional<std::string>> readConsoleLine(HANDLE h, DWORD mode, std::string_view prompt, std::FILE* promptTo) {
  if (promptTo != nullptr) {
    std::fwrite(prompt.data(), 1, prompt.size(), promptTo);
    std::fflush(promptTo);
  }
  // Line input makes ReadConsoleW wait for Enter, and processed input leaves Ctrl+C to the system
  // instead of putting it in the text. The other bits of `mode` stay as they were.
  SetConsoleMode(h, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::wstring line;
  bool any = false;
  bool ended = false;
  // A line longer than the buffer arrives over several calls: 200 characters and their "\r\n" take
  // two, 128 units and then 74.
  while (!ended) {
    wchar_t buf[128];
    DWORD n = 0;
    if (!ReadConsoleW(h, buf, static_cast<DWORD>(std::size(buf)), &n, nullptr)) {
      // Taken before SetConsoleMode, which may overwrite it.
      const DWORD code = GetLastError();
      SetConsoleMode(h, mode);
      return failf("lettura dalla console: {}", win::errorText(code));
    }
    // Nothing more to come. An empty line does not end up here: its line end sets `any`, so it
    // gives "" and not nullopt.
    if (n == 0) break;
    any = true;
    for (DWORD i = 0; i < n && !ended; i++) {
      if (buf[i] == L'\n') {
        ended = true;
      } else if (buf[i] != L'\r') {
        line.push_back(buf[i]);
      }
    }
  }
  SetConsoleMode(h, mode);
  if (promptTo != nullptr) {
    std::fputc('\n', promptTo);
    std::fflush(promptTo);
  }
  if (!any) return std::optional<std::string>();
  std::string out = win::utf8(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::optional<std::string>> readSecretLine(std::FILE* in, std::string_view prompt, std::FILE* promptTo) {
  const int fd = _fileno(in);
  HANDLE h = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console, so it tells consoles from pipes and files, and
  // also yields the mode to set back.
  if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) return readConsoleLine(h, mode, prompt, promptTo);
  return readPlainLine(in);
}

}  // namespace vesmo::os
