// Reading a whole file that comes from outside the program, with a size
// limit checked before anything is read.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace vesmo::os {

// The bytes of the file at `path` (UTF-8). A file over maxBytes fails with
// "<path>: file troppo grande (<size> byte, al massimo <maxBytes>)"; a
// missing one with a NotExist error naming it.
Result<std::string> readFileUpTo(const std::string& path, size_t maxBytes);

}  // namespace vesmo::os
