// Path texts are UTF-8 everywhere in vesmo; these convert them to and from
// the standard library's paths, and open files by them, without going
// through the Windows ANSI code page (which would lose or garble every
// name outside it, such as a user folder "C:\Users\Niccolò").
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesmo::os {

inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string pathText(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// fopen for a UTF-8 path.
inline std::FILE* openFile(const std::string& utf8, const char* mode) {
#ifdef _WIN32
  std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(fsPath(utf8).c_str(), wmode.c_str());
#else
  return std::fopen(utf8.c_str(), mode);
#endif
}

}  // namespace vesmo::os
