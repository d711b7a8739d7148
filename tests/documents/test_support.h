// What the tests of documents and of the register share: the files
// make_fixtures.sh made for them, and the check of a failure's text.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/error.h"

namespace vesmo::documents::test {

inline std::string fixturePath(const std::string& name) { return std::string(INVOICE_FIXTURES) + "/" + name; }

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << p.string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string fixture(const std::string& name) { return readFile(fixturePath(name)); }

// True when this Windows program runs under Wine, whose CryptoAPI reads a
// signed content split into several pieces wrongly (README, Windows).
inline bool underWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// `r` failed with a message that holds `fragment`.
template <class T>
::testing::AssertionResult failsWith(const Result<T>& r, std::string_view fragment) {
  if (r) return ::testing::AssertionFailure() << "succeeded; expected an error with: " << fragment;
  if (r.error().message().find(fragment) == std::string::npos) {
    return ::testing::AssertionFailure() << "error \"" << r.error().message() << "\" does not hold: " << fragment;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vesmo::documents::test
