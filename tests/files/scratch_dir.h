// A fresh folder under the temporary directory for one test, removed again
// at the end, plus small file helpers.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vesmo::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "vesmo-files-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // A folder below this one (created), e.g. "Dati [2024]".
  fs::path sub(const std::string& rel) const {
    fs::create_directories(path_ / rel);
    return path_ / rel;
  }

 private:
  fs::path path_;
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

// Every entry under root: relative path -> content ("<dir>" for folders,
// "<link>" target for links, "<other>" for anything else).
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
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

// Standard output of a shell command and its exit status.
struct CommandResult {
  int status = -1;
  std::string out;
};
inline CommandResult runCommand(const std::string& cmd) {
  CommandResult r;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

// The system's Python, which starts faster than a version manager's shim.
inline std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// s as one single-quoted shell word.
inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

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

}  // namespace vesmo::testing
