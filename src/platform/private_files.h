// Folders and files only the current user can reach.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The same for a folder that holds secrets (a kept browser session): a
// folder that others could read or enter (or, on Windows, one made
// earlier whose access list admits others) is refused rather than narrowed,
// since what it held may have been read already. A new one is created 0700;
// on Windows with an access list that admits only the user, inherited by
// everything made inside it.
Status ensureSecretDir(const std::string& path);

// Opens `path` for appending, creating it with mode 0600. A link is never
// followed; an existing file must be a regular file of the user's, and is
// narrowed to 0600 when others could read it.
Result<std::FILE*> openPrivateAppend(const std::string& path);

// Opens a regular file for reading, never through a link.
Result<std::FILE*> openNoFollow(const std::string& path);

// Creates `path` for writing with mode 0600; fails when anything, a link
// included, already has that name.
Result<std::FILE*> createExclusive(const std::string& path);

// The bytes of a file that holds secrets: a regular file of the user's,
// never read through a link, at most maxBytes long; one that others could
// read (POSIX: any permission bit for group or others) is refused with a
// Permission error naming it. A missing file gives a NotExist error.
Result<std::string> readSecretFile(const std::string& path, size_t maxBytes);
// Writes such a file: a new file beside it (0600) takes its name once it is
// complete and on disk, so that a reader sees the old bytes or the new.
Status writeSecretFile(const std::string& path, std::string_view bytes);

// The check of readSecretFile on a file openNoFollow opened: the user's
// own, and on POSIX systems no permission bit for group or others.
Status checkSecretFile(std::FILE* f, const std::string& path);

// An exclusive lock on a file, held until it is released or the process
// ends (however it ends: the system lets it go with the process). Never
// inherited by a child process.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : handle_(o.handle_) { o.handle_ = kNone; }
  FileLock& operator=(FileLock&& o) noexcept {
    if (this != &o) {
      release();
      handle_ = o.handle_;
      o.handle_ = kNone;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Takes the lock on `path` (created 0600 when missing; a link is never
  // followed). When another process holds it, calls `waiting` once and
  // then waits until that process lets it go.
  static Result<FileLock> acquire(const std::string& path, const std::function<void()>& waiting = {});
  // Only when nobody holds it: nullopt when another process does.
  static Result<std::optional<FileLock>> tryAcquire(const std::string& path);
  bool held() const { return handle_ != kNone; }
  void release();

 private:
  static constexpr intptr_t kNone = -1;
  explicit FileLock(intptr_t h) : handle_(h) {}
  intptr_t handle_ = kNone;
};

}  // namespace vesmo::os
