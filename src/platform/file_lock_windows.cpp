// The exclusive file lock on Windows: LockFileEx on a handle that no child
// inherits; the system lets it go when the process ends.
#include <windows.h>

#include <fmt/format.h>

#include "platform/private_files.h"
#include "platform/windows_text.h"

namespace vesmo::os {

namespace {

Result<HANDLE> openLockFile(const std::string& p) {
  // Sharing is wide open on purpose: other processes must be able to open the same file and then
  // meet the lock, not a sharing error. On success the caller owns the handle.
  HANDLE h = ::CreateFileW(win::wide(p).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(Error(fmt::format("open {}: {}", p, win::errorText(::GetLastError())), ErrorKind::Generic));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ::CloseHandle(h);
    return fail(Error(p + " non è un file regolare", ErrorKind::Permission));
  }
  return h;
}

bool lockHandle(HANDLE h, DWORD flags) {
  // The zeroed OVERLAPPED and the length of 1 lock the single byte at offset 0. Lockers exclude
  // each other only while they use the same range; the byte need not exist, so an empty file
  // works.
  OVERLAPPED ov{};
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &ov) != 0;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& p) {
  auto h = openLockFile(p);
  if (!h) return fail(h.error());
  if (lockHandle(*h, LOCKFILE_FAIL_IMMEDIATELY))
    return std::optional<FileLock>(FileLock(reinterpret_cast<intptr_t>(*h)));
  // Saved before CloseHandle, which may change the last error.
  DWORD code = ::GetLastError();
  ::CloseHandle(*h);
  // Someone else holds the lock: a success with an empty optional, which acquire() takes as its
  // cue to wait.
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileLock>();
  return fail(Error(fmt::format("lock {}: {}", p, win::errorText(code))));
}

Result<FileLock> FileLock::acquire(const std::string& p, const std::function<void()>& waiting) {
  auto first = tryAcquire(p);
  if (!first) return fail(first.error());
  if (*first) return std::move(**first);
  // Called at most once, and only when the first try found the lock taken.
  if (waiting) waiting();
  // tryAcquire closed its handle when it failed, so the file is opened anew.
  auto h = openLockFile(p);
  if (!h) return fail(h.error());
  // Without LOCKFILE_FAIL_IMMEDIATELY this call blocks until the lock is granted.
  if (!lockHandle(*h, 0)) {
    DWORD code = ::GetLastError();
    ::CloseHandle(*h);
    return fail(Error(fmt::format("lock {}: {}", p, win::errorText(code))));
  }
  return FileLock(reinterpret_cast<intptr_t>(*h));
}

void FileLock::release() {
  // Makes a second release harmless, as handle_ is reset below.
  if (handle_ == kNone) return;
  // Closing the handle lets the lock go.
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace vesmo::os
