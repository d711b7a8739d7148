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
#include "platform/utf8_paths.h"

namespace vesmo {

// "<op> <path>: <reason>" for a failed file-system call, its kind (missing,
// existing, denied) kept recognisable.
Error fsError(std::string_view op, std::string_view path, const std::error_code& ec);

using os::fsPath;
using os::openFile;
using os::pathText;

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
