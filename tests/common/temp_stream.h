// An unnamed scratch file for a test's output, open for writing and reading
// back, gone when closed: std::tmpfile() on Linux. On Windows tmpfile()
// makes its file in the root of the drive, where a user may not write, under
// names that two programs can pick at the same moment; this one is made in
// the user's temporary folder under a name no other program uses.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>
#endif

namespace vesmo::testing {

inline std::FILE* tempStream() {
#ifdef _WIN32
  static std::atomic<unsigned> next{0};
  wchar_t dir[MAX_PATH + 2];
  DWORD len = ::GetTempPathW(MAX_PATH + 2, dir);
  for (int attempt = 0; len > 0 && len <= MAX_PATH + 1 && attempt < 100; attempt++) {
    std::wstring name = std::wstring(dir, len) + L"vesmo-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(next++) + L".tmp";
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(h);
      break;
    }
    if (std::FILE* f = ::_fdopen(fd, "w+b")) return f;
    ::_close(fd);
    break;
  }
#else
  if (std::FILE* f = std::tmpfile()) return f;
#endif
  std::fputs("no temporary file could be made\n", stderr);
  std::abort();
}

// Everything written to a tempStream(), which it then closes.
inline std::string readAndClose(std::FILE* f) {
  std::rewind(f);
  std::string all;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
  std::fclose(f);
  return all;
}

}  // namespace vesmo::testing
