// The exclusive file lock on POSIX systems: flock on a descriptor that no
// child inherits, so that a browser we start never keeps it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_files.h"

namespace vesmo::os {

namespace {

Result<int> openLockFile(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) return fail(Error(p + " è un collegamento simbolico", ErrorKind::Permission));
    return fail(Error::fromErrno("open", p, e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return fail(Error(p + " non è un file regolare dell'utente", ErrorKind::Permission));
  }
  return fd;
}

// flock, again when a signal interrupts it.
int lockRetrying(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& p) {
  auto fd = openLockFile(p);
  if (!fd) return fail(fd.error());
  if (lockRetrying(*fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(FileLock(*fd));
  int e = errno;
  ::close(*fd);
  if (e == EWOULDBLOCK) return std::optional<FileLock>();
  return fail(Error::fromErrno("lock", p, e));
}

Result<FileLock> FileLock::acquire(const std::string& p, const std::function<void()>& waiting) {
  auto fd = openLockFile(p);
  if (!fd) return fail(fd.error());
  if (lockRetrying(*fd, LOCK_EX | LOCK_NB) == 0) return FileLock(*fd);
  if (errno != EWOULDBLOCK) {
    int e = errno;
    ::close(*fd);
    return fail(Error::fromErrno("lock", p, e));
  }
  if (waiting) waiting();
  if (lockRetrying(*fd, LOCK_EX) != 0) {
    int e = errno;
    ::close(*fd);
    return fail(Error::fromErrno("lock", p, e));
  }
  return FileLock(*fd);
}

void FileLock::release() {
  if (handle_ == kNone) return;
  // Closing the only descriptor of the open file lets the lock go.
  ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace vesmo::os
