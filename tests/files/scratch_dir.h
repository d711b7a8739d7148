// A fresh folder under the temporary directory for one test, removed again
// at the end, plus small file helpers. Names are UTF-8 on every system.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/scratch.h"
#ifndef _WIN32
#include "common/shell.h"
#endif
#include "platform/utf8_paths.h"

namespace vesmo::testing {

namespace fs = std::filesystem;

// A path from a UTF-8 text (a plain std::string would go through the
// Windows ANSI code page).
inline fs::path u8(std::string_view utf8) { return os::fsPath(utf8); }
// A path as UTF-8 text, in the system's own form.
inline std::string text(const fs::path& p) { return os::pathText(p); }

class ScratchDir {
 public:
#ifdef _WIN32
  // Windows users' folders are often named outside ASCII.
  ScratchDir() : dir_("vesmo-files-\xC3\xA8") {}
#else
  ScratchDir() : dir_("vesmo-files") {}
#endif

  const fs::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.str(); }
  // A folder below this one (created), e.g. "Dati [2024]".
  // "/" between names is fine: the path comes back in the system's form.
  fs::path sub(const std::string& rel) const {
    auto p = (path() / u8(rel)).make_preferred();
    fs::create_directories(p);
    return p;
  }

 private:
  TempDir dir_;
};

inline void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every entry under root: relative path with "/" between the names (UTF-8)
// -> content ("<dir>" for folders, "<link>" target for links, "<other>" for
// anything else).
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto u = fs::relative(it->path(), root).generic_u8string();
    std::string rel(u.begin(), u.end());
    auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "<link>" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(st)) {
      out[rel] = "<dir>";
    } else if (fs::is_regular_file(st)) {
      out[rel] = readFile(it->path());
    } else {
      out[rel] = "<other>";
    }
  }
  return out;
}

#ifdef _WIN32
// Holds a file open without letting anyone delete or rename it, for the life
// of the object: the usual reason a Windows program cannot remove a file.
class Immutable {
 public:
  explicit Immutable(const fs::path& p)
      : handle_(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr)) {}
  ~Immutable() {
    if (ok()) ::CloseHandle(handle_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};
#else
// Marks a file immutable (chattr +i) for the life of the object, so that even
// root cannot remove or rename it. ok() is false where the file system does
// not support it; tests then skip.
class Immutable {
 public:
  explicit Immutable(const fs::path& p) : path_(p) {
    ok_ = runCommand("chattr +i " + shellQuote(p.string()) + " 2>/dev/null").status == 0;
  }
  ~Immutable() {
    if (ok_) runCommand("chattr -i " + shellQuote(path_.string()) + " 2>/dev/null");
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
};
#endif

}  // namespace vesmo::testing
