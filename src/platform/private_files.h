// Folders and files only the current user can reach.
#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"

namespace vesmo::os {

// Files that hold personal data (the log) in a folder that other local
// users share (the temporary folder).
//
// Creates `path` (missing parents 0755) as a folder only the user can enter
// (0700), or checks the one that is there: it must be a folder itself, not a
// link, be the user's own and not be writable by group or others. A folder
// that fails these checks gives a Permission error whose text says why; a
// folder of the user's that others can read or enter is narrowed to 0700. A
// plain file in its place gives a "not a directory" error.
Status ensurePrivateDir(const std::string& path);

// Opens `path` for appending, creating it with mode 0600. A link is never
// followed; an existing file must be a regular file of the user's, and is
// narrowed to 0600 when others could read it.
Result<std::FILE*> openPrivateAppend(const std::string& path);

// Opens a regular file for reading, never through a link.
Result<std::FILE*> openNoFollow(const std::string& path);

// Creates `path` for writing with mode 0600; fails when anything, a link
// included, already has that name.
Result<std::FILE*> createExclusive(const std::string& path);

}  // namespace vesmo::os
