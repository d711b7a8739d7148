// Stands in for Notepad in the `vesmo log --gui` test on Windows: writes the
// arguments it was started with, one a line, to the file named by
// VESMO_TEST_VIEWER_RECORD (complete or not at all), and exits.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/windows_text.h"

int main() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  std::string text;
  for (int i = 1; i < argc; i++) text += vesmo::os::win::utf8(argv[i]) + "\n";
  ::LocalFree(argv);

  wchar_t record[MAX_PATH * 4];
  DWORD n = ::GetEnvironmentVariableW(L"VESMO_TEST_VIEWER_RECORD", record, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return 2;
  std::wstring final(record, n), partial = final + L".part";
  HANDLE h = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  ::CloseHandle(h);
  if (!ok || !::MoveFileExW(partial.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING)) return 2;
  return 0;
}
