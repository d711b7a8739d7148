// Runs the program named on its own command line (the rest of the line
// handed on as it is), with the same standard handles, waits for it, writes
// its exit status to the file named by VESMO_WINE_STATUS and exits with it.
//
// Wine ends the Unix process of a program that is slow to go away after it
// has ended (on a busy machine) with SIGKILL: the program's own status is
// then lost to whoever waited for that process. Written down here first,
// scripts/wine-run can still hand it on.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line after its first word (this program's name).
const wchar_t* restOfCommandLine() {
  const wchar_t* p = ::GetCommandLineW();
  if (*p == L'"') {
    for (p++; *p != L'\0' && *p != L'"'; p++) {
    }
    if (*p == L'"') p++;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') p++;
  }
  while (*p == L' ' || *p == L'\t') p++;
  return p;
}

}  // namespace

int main() {
  std::wstring cmd = restOfCommandLine();
  if (cmd.empty()) return 2;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // On a busy machine Wine now and then fails to set up a new process
  // (ERROR_INTERNAL_ERROR: the program never started); another try starts
  // it.
  for (int attempt = 1;; attempt++) {
    if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) break;
    DWORD error = ::GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      std::fprintf(stderr, "wine_launch: cannot start the program (error %lu)\n", error);
      return 2;
    }
  }
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);

  wchar_t file[MAX_PATH * 4];
  DWORD n = ::GetEnvironmentVariableW(L"VESMO_WINE_STATUS", file, MAX_PATH * 4);
  if (n > 0 && n < MAX_PATH * 4) {
    HANDLE h = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::string text = std::to_string(code) + "\n";
      DWORD written = 0;
      ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      ::CloseHandle(h);
    }
  }
  return static_cast<int>(code);
}
