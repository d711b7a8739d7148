// Scratch folders and environment settings for one test, on Linux and on
// Windows alike.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <unistd.h>

#include <cstdlib>
#endif

#include <gtest/gtest.h>

#include "platform/os.h"
#include "platform/utf8_paths.h"

namespace vesmo::testing {

// The variable that names the temporary folder: TMPDIR, or on Windows TMP
// (which the system reads before TEMP).
#ifdef _WIN32
inline constexpr const char* kTempDirVar = "TMP";
#else
inline constexpr const char* kTempDirVar = "TMPDIR";
#endif

// Sets an environment variable (or removes it, for nullopt) for the life
// of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name), old_(os::getEnv(name)) {
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    auto wide = [](const std::string& s) {
      std::wstring w(s.size() + 1, L'\0');
      int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                    static_cast<int>(w.size()));
      w.resize(static_cast<size_t>(n));
      return w;
    };
    // The C runtime's copy (what tzset() reads) and the system's (what
    // vesmo reads): setting the first to "" removes it there.
    ::_wputenv_s(wide(name_).c_str(), value ? wide(*value).c_str() : L"");
    ::SetEnvironmentVariableW(wide(name_).c_str(), value ? wide(*value).c_str() : nullptr);
#else
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder under the temporary folder, removed with everything in it
// at the end. `label` becomes part of its name.
class TempDir {
 public:
  explicit TempDir(const std::string& label = "vesmo-test") {
    static std::atomic<unsigned> next{0};
    std::random_device rd;
#ifdef _WIN32
    const auto pid = ::GetCurrentProcessId();
#else
    const auto pid = ::getpid();
#endif
    for (int attempt = 0; attempt < 100; attempt++) {
      // The label is UTF-8 (it may name the folder outside ASCII).
      auto p = std::filesystem::temp_directory_path() /
               os::fsPath(label + "-" + std::to_string(pid) + "-" + std::to_string(next++) + "-" +
                          std::to_string(rd() % 100000));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        path_ = p;
        return;
      }
    }
    ADD_FAILURE() << "no scratch folder could be made";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder's name as vesmo's own code takes it (UTF-8).
  std::string str() const { return reinterpret_cast<const char*>(path_.u8string().c_str()); }

 private:
  std::filesystem::path path_;
};

}  // namespace vesmo::testing
