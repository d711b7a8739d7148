// Helpers of the Windows tests.
#pragma once

#include <string>

#include "platform/os.h"
#include "platform/paths.h"

namespace vesmo::wintest {

// A program built next to the test program.
inline std::string besideTest(const std::string& name) {
  auto self = os::executablePath();
  return path::join({path::dir(self.value_or("")), name});
}

}  // namespace vesmo::wintest
