// Shell commands run from a test (the independent readers: python3's
// zipfile, gzip, sha256sum, ...), with their standard output and exit
// status. POSIX only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vesmo::testing {

// Standard output of a shell command and its status as waitpid gives it
// (0: it exited with 0); -1 when it could not be started.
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
inline std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// s as one single-quoted shell word.
inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

}  // namespace vesmo::testing
