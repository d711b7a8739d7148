// Helpers of the install tests on both systems.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>

#include <gtest/gtest.h>

#include "test_files.h"

namespace vesmo::selfupdate::testing {

// The executable's name as users have it.
#ifdef _WIN32
inline const std::string kExe = "vesmo.exe";
#else
inline const std::string kExe = "vesmo";
inline mode_t modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}
#endif

// The file's permission bits are `mode`. Windows files have none to keep.
inline void expectMode([[maybe_unused]] const std::string& p, [[maybe_unused]] unsigned mode) {
#ifndef _WIN32
  EXPECT_EQ(modeOf(p), mode) << p;
#endif
}

}  // namespace vesmo::selfupdate::testing
