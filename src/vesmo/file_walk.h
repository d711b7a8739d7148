// Depth-first walk of a folder tree with the names of every folder visited in
// byte order, the way the download folder is swept and packed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace vesmo {

// "<op> <path>: <reason>" for a failed file-system call, its kind (missing,
// existing, denied) kept recognisable.
Error fsError(std::string_view op, std::string_view path, const std::error_code& ec);

// Path texts are UTF-8; these convert them to and from the library's paths
// without going through the Windows ANSI code page.
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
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
inline std::string pathText(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

struct WalkEntry {
  std::string path;      // folder joined with the relative path
  std::string relative;  // path below the walked folder, native separators
  std::string name;      // last element
  bool isDir = false;    // a real folder (a link to one is not)
};

// Calls visit for every entry below root (root itself excluded): a folder
// before its contents. An error of visit, or of listing a folder, ends the
// walk and is returned; a root that cannot be listed is such an error.
using WalkVisitor = std::function<Status(const WalkEntry&)>;
Status walkSorted(const std::string& root, const WalkVisitor& visit);

// The entries directly in folder, sorted by name (byte order).
struct DirEntry {
  std::string name;
  bool isDir = false;
};
Result<std::vector<DirEntry>> listSorted(const std::string& folder);

}  // namespace vesmo
