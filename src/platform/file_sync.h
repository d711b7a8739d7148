// Making written data durable before a rename publishes it.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/error.h"

namespace vesmo::os {

// Flushes f's buffer and waits until the file's data is on the disk.
inline Status syncFile(std::FILE* f, const std::string& path) {
  if (std::fflush(f) != 0) return fail(Error::fromErrno("write", path, errno));
#ifdef _WIN32
  if (::_commit(::_fileno(f)) != 0) return fail(Error::fromErrno("sync", path, errno));
#else
  if (::fsync(::fileno(f)) != 0) return fail(Error::fromErrno("sync", path, errno));
#endif
  return {};
}

// Makes the names in a folder (a rename into it) durable. Windows journals
// them itself: nothing to do there.
inline Status syncDir([[maybe_unused]] const std::string& dir) {
#ifndef _WIN32
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return fail(Error::fromErrno("sync", dir, err));
#endif
  return {};
}

}  // namespace vesmo::os
