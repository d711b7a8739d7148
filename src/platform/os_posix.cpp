/*
 * Implements the operating-system layer for Linux and macOS, together with the opening and
 * checking of private files and folders. The file openers share one path: open without following a
 * link, check the descriptor with fstat where the file may already have existed, then hand it to
 * streamOf, which owns it from there on. The folder functions judge what lstat reports through
 * checkPrivateDir and create missing parents with mkdirAll. Failures come back as Error values
 * made from errno, so errno is saved wherever a close comes before its use. No state is kept
 * between calls.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/process.h"

extern char** environ;

namespace vesmo::os {

std::optional<std::string> getEnv(const char* name) {
  // The text is copied at once, because a later change to the environment may invalidate getenv's
  // pointer.
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string env(const char* name) { return getEnv(name).value_or(""); }

// The effective uid decides, so a set-uid root program counts as root too.
bool runsAsRoot() { return geteuid() == 0; }

bool hasDisplay() {
#ifdef __APPLE__
  return true;
#else
  // A variable that is set but empty counts as no display.
  return !env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty();
#endif
}

bool ownDirectory(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, so a link to a folder fails S_ISDIR. If lstat fails the answer
  // is false as well.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::string tempDir() {
  auto t = env("TMPDIR");
  // An empty TMPDIR is treated like an unset one.
  return t.empty() ? "/tmp" : t;
}

std::string homeDir() {
  auto h = env("HOME");
  return h.empty() ? "/" : h;
}

std::string cacheDir() {
  // The XDG rule: a relative value is to be ignored.
  if (auto x = env("XDG_CACHE_HOME"); x.starts_with('/')) return x;
#if defined(__APPLE__)
  return path::join({homeDir(), "Library", "Caches"});
#else
  return path::join({homeDir(), ".cache"});
#endif
}

const char* osName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

bool isTerminal(std::FILE* f) { return ::isatty(::fileno(f)) == 1; }

int terminalWidth(std::FILE* f, int fallback) {
  struct winsize ws {};
  // Some terminals report 0 columns; then, as when f is no terminal, COLUMNS is tried. atoi turns
  // text that is not a number into 0, so COLUMNS=120 gives 120 and COLUMNS=abc gives the fallback.
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (auto cols = getEnv("COLUMNS")) {
    int n = std::atoi(cols->c_str());
    if (n > 0) return n;
  }
  return fallback;
}

void enableVirtualTerminal(std::FILE*) {}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  // A name with a slash is used as it is; a bare name is looked up in PATH.
  const std::string exe = program.find('/') != std::string::npos ? program : lookPath(program);
  if (exe.empty())
    return fail(Error(fmt::format("exec: \"{}\": executable file not found in $PATH", program), ErrorKind::NotExist));
  // Double fork: the grandchild runs the viewer, the child exits at once and
  // is reaped here, so nothing is left behind as a zombie.
  int errPipe[2];
  // The pipe carries the errno of a failed exec back to the caller. O_CLOEXEC matters: a
  // successful exec closes the write end, which the reader sees as end of file.
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return fail(Error::fromErrno("fork", e));
  }
  // The new session cuts the child off from our terminal, so an interrupt typed there does not
  // reach the viewer.
  if (pid == 0) {
    ::setsid();
    pid_t g = ::fork();
    // The middle process leaves by _exit, which runs no exit handlers and does not flush stdio
    // buffers copied from the parent.
    if (g != 0) ::_exit(g < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    // Reached only when execv failed, since on success it does not return.
    int e = errno;
    (void)!::write(errPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(errPipe[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  int childErr = 0;
  // Our own write end must be closed before this read, or end of file would never come. Zero bytes
  // mean that no exec error was reported; a whole int is the errno of the failed exec.
  ssize_t n = ::read(errPipe[0], &childErr, sizeof childErr);
  ::close(errPipe[0]);
  if (n == sizeof childErr) return fail(Error::fromErrno("exec " + program, childErr));
  return {};
}

Status openInViewer(const std::string& path) {
#if defined(__APPLE__)
  return startDetached("open", {path});
#else
  return startDetached("xdg-open", {path});
#endif
}

Status mkdirAll(const std::string& p, unsigned mode) {
  if (p.empty()) return fail(Error("mkdir : no such file or directory", ErrorKind::NotExist));
  struct stat st {};
  // stat follows links, so a link to a folder is accepted here, unlike in checkPrivateDir.
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(Error::fromErrno("mkdir", p, ENOTDIR));
  }
  std::string parent = path::dir(p);
  // Stops the recursion at the root, at the current folder and where dir() returns its own input.
  // For /a/b/c with only /a present, /a/b is made first, then /a/b/c.
  if (parent != p && parent != "." && parent != "/") {
    if (auto s = mkdirAll(parent, mode); !s) return s;
  }
  // EEXIST is tolerated because another process may have made the folder since the stat above; the
  // next stat then tells a folder from some other file of that name.
  if (::mkdir(p.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return fail(Error::fromErrno("mkdir", p, errno));
  }
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(Error::fromErrno("mkdir", p, ENOTDIR));
  return {};
}

namespace {

// The folder checks of ensurePrivateDir on what lstat gave.
Status checkPrivateDir(const std::string& p, const struct stat& st) {
  // st must come from lstat, as stat would never show a link. Links are tested first to get their
  // own message instead of ENOTDIR.
  if (S_ISLNK(st.st_mode)) return fail(Error(p + " è un collegamento simbolico", ErrorKind::Permission));
  if (!S_ISDIR(st.st_mode)) return fail(Error::fromErrno("mkdir", p, ENOTDIR));
  if (st.st_uid != ::geteuid()) return fail(Error(p + " appartiene a un altro utente", ErrorKind::Permission));
  // Only foreign write bits are refused here: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and
  // fails.
  if ((st.st_mode & 022) != 0) return fail(Error(p + " è scrivibile da altri utenti", ErrorKind::Permission));
  return {};
}

// Wraps an open descriptor into an unbuffered stream: every fwrite is one
// write of its own.
Result<std::FILE*> streamOf(int fd, const char* mode, const std::string& p) {
  // From here the descriptor belongs to this function: closed on failure, otherwise closed by
  // fclose on the stream.
  std::FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) {
    int e = errno;
    ::close(fd);
    return fail(Error::fromErrno("open", p, e));
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// The checks on a file opened without following links: a regular file of
// the user's.
Status checkOwnRegular(int fd, const std::string& p, struct stat& st) {
  // fstat looks at the open file, not at its name, so a rename in between cannot change what is
  // being checked.
  if (::fstat(fd, &st) != 0) return fail(Error::fromErrno("stat", p, errno));
  if (!S_ISREG(st.st_mode)) return fail(Error(p + " non è un file regolare", ErrorKind::Permission));
  if (st.st_uid != ::geteuid()) return fail(Error(p + " appartiene a un altro utente", ErrorKind::Permission));
  return {};
}

}  // namespace

Status ensurePrivateDir(const std::string& p) {
  // A missing folder is made with 0700, its parents with 0755. An existing one of the user's own
  // that others may read but not write is tightened: 0755 becomes 0700.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(Error::fromErrno("stat", p, errno));
    std::string parent = path::dir(p);
    if (parent != p && parent != "." && parent != "/") {
      if (auto s = mkdirAll(parent, 0755); !s) return s;
    }
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::fromErrno("mkdir", p, errno));
    // Read again even after our own mkdir: with EEXIST somebody else made the entry, and the
    // checks below must see what is really there.
    if (::lstat(p.c_str(), &st) != 0) return fail(Error::fromErrno("stat", p, errno));
  }
  if (auto s = checkPrivateDir(p, st); !s) return s;
  // lstat said it is our own folder, not a link: nobody else can swap it
  // for a link in between.
  if ((st.st_mode & 07777) != 0700 && ::chmod(p.c_str(), 0700) != 0) {
    return fail(Error::fromErrno("chmod", p, errno));
  }
  return {};
}

Status ensureSecretDir(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(Error::fromErrno("stat", p, errno));
    return ensurePrivateDir(p);
  }
  if (auto s = checkPrivateDir(p, st); !s) return s;
  // Unlike ensurePrivateDir, this refuses an existing folder that is too open instead of repairing
  // it, since its contents may already have been read. 0750 & 077 is 050, so it fails and the
  // message shows 750.
  if ((st.st_mode & 077) != 0) {
    return fail(Error(fmt::format("{} è accessibile ad altri utenti (permessi {:o}, attesi 700)", p,
                                  st.st_mode & 07777),
                      ErrorKind::Permission));
  }
  return {};
}

Result<std::FILE*> openPrivateAppend(const std::string& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) return fail(Error(p + " è un collegamento simbolico", ErrorKind::Permission));
    return fail(Error::fromErrno("open", p, e));
  }
  struct stat st {};
  if (auto s = checkOwnRegular(fd, p, st); !s) {
    ::close(fd);
    return fail(s.error());
  }
  // The 0600 given to open counts only for a new file. An older one with 0644 is tightened here,
  // through the descriptor, before anything is appended.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    int e = errno;
    ::close(fd);
    return fail(Error::fromErrno("chmod", p, e));
  }
  return streamOf(fd, "ab", p);
}

// The owner and the permission bits are not looked at here; for a secret file checkSecretFile does
// that on the returned stream.
Result<std::FILE*> openNoFollow(const std::string& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == ELOOP) return fail(Error(p + " è un collegamento simbolico", ErrorKind::Permission));
    return fail(Error::fromErrno("open", p, e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error(p + " non è un file regolare", ErrorKind::Permission));
  }
  return streamOf(fd, "rb", p);
}

Result<std::FILE*> createExclusive(const std::string& p) {
  // O_EXCL fails with EEXIST when the name is taken, even by a dangling link. The file is
  // therefore new and needs no further check.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::fromErrno("create", p, errno));
  return streamOf(fd, "wb", p);
}

Status checkSecretFile(std::FILE* f, const std::string& p) {
  struct stat st {};
  if (auto s = checkOwnRegular(::fileno(f), p, st); !s) return s;
  if ((st.st_mode & 077) != 0) {
    return fail(Error(fmt::format("{} è leggibile da altri utenti (permessi {:o}, attesi 600)", p, st.st_mode & 07777),
                      ErrorKind::Permission));
  }
  return {};
}

Result<std::string> executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (::_NSGetExecutablePath(buf.data(), &size) != 0) return fail("executable path not available");
  buf.resize(std::strlen(buf.c_str()));
  std::error_code ec;
  auto canon = std::filesystem::weakly_canonical(buf, ec);
  return ec ? buf : canon.string();
#else
  std::string buf(256, '\0');
  for (;;) {
    // readlink adds no zero and cuts a long path silently. A result that fills the buffer may be
    // cut, so the size doubles: a path of 300 bytes fills 256, then fits into 512.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(Error::fromErrno("readlink", "/proc/self/exe", errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
#endif
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  auto failed = [&](int e) { return fail(Error::fromErrno("rename", from + " -> " + to, e)); };
#ifdef __linux__
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These three say that the kernel or the file system lacks the flag, and lead to the hard link
  // below. Other errors, EEXIST for a taken name among them, are final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failed(errno);
#endif
  // link does not replace an existing name either, so the promise holds on this path too.
  if (::link(from.c_str(), to.c_str()) != 0) return failed(errno);
  // The file has its new name; an old name left behind (the removal failed)
  // is only a second name of the same file.
  (void)::unlink(from.c_str());
  return {};
}

Status syncFile(std::FILE* f, const std::string& name) {
  // fsync sees only what has reached the kernel, so the stream's own buffer must go first.
  if (std::fflush(f) != 0) return fail(Error::fromErrno("write", name, errno));
  if (::fsync(::fileno(f)) != 0) return fail(Error::fromErrno("sync", name, errno));
  return {};
}

}  // namespace vesmo::os
