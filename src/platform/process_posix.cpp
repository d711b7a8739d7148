/*
 * Starts and supervises a child over socket pairs, turns termination signals into ordinary
 * function calls, and looks up processes and executables. Launching hands the fork to a reaper
 * thread, which answers through a promise, then waits for the child's end and records it, while a
 * second thread collects the error output. The signal handler only passes a byte through a pipe to
 * a detached thread, which runs the registered cleanups and ends the process.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/child_state.h"
#include "platform/os.h"
#include "platform/process.h"

extern char** environ;

namespace vesmo::os {
namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls are allowed.
struct ExecPlan {
  // The stores own the text that argv and envp point into. A plan must therefore not be copied,
  // nor a store changed once its pointers are taken, since growth would move short strings.
  std::vector<std::string> argvStore;
  std::vector<std::string> envStore;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecPlan(const PipedProcessOptions& o, const std::vector<std::string>& cmdline) {
    argvStore = cmdline;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view kv(*e);
      bool replaced = false;
      for (const auto& [k, v] : o.env) {
        // Requiring the equals sign right after the name keeps a prefix from matching: setting
        // PATH drops PATH=/bin but leaves PATHEXT=x.
        if (kv.size() > k.size() && kv.substr(0, k.size()) == k && kv[k.size()] == '=') replaced = true;
      }
      if (!replaced) envStore.emplace_back(kv);
    }
    for (const auto& [k, v] : o.env) envStore.push_back(k + "=" + v);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

class PosixPipedProcess final : public PipedProcess {
 public:
  // The order matters. The kill lets the reaper's waitpid return so that it can be joined, and the
  // shutdown wakes the stderr reader from recv. Descriptors are closed last, so neither thread can
  // touch a number that has been reused.
  ~PosixPipedProcess() override {
    kill();
    if (reaper_.joinable()) reaper_.join();
    shutdownStderr();
    if (stderrReader_.joinable()) stderrReader_.join();
    closeFd(sock_);
    closeFd(errSock_);
  }

  Status launch(const PipedProcessOptions& o) {
    cmdline_.push_back(o.program);
    // The browser reads our messages from fd 3 and writes its own to fd 4.
    cmdline_.push_back("--remote-debugging-pipe");
    cmdline_.insert(cmdline_.end(), o.args.begin(), o.args.end());

    int sv[2], ev[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      return fail(Error::fromErrno("socketpair", errno));
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ev) != 0) {
      int e = errno;
      ::close(sv[0]);
      ::close(sv[1]);
      return fail(Error::fromErrno("socketpair", e));
    }
    sock_ = sv[0];
    errSock_ = ev[0];
    // The child's ends belong to reap from here on, which closes them in this process on each of
    // its paths; launch cleans up only its own two.
    int childSock = sv[1];
    int childErr = ev[1];

    // The child is forked by a thread that stays in waitpid() for as long as
    // the child lives: PR_SET_PDEATHSIG follows the thread that forked, so the
    // child is killed exactly when we go away, never earlier.
    std::promise<Status> started;
    auto startedFuture = started.get_future();
    auto plan = std::make_shared<ExecPlan>(o, cmdline_);
    reaper_ = std::thread([this, plan, childSock, childErr, &started] { reap(*plan, childSock, childErr, started); });
    // Blocks until reap sets a value, so every way out of reap must set one.
    Status s = startedFuture.get();
    if (!s) {
      if (reaper_.joinable()) reaper_.join();
      closeFd(sock_);
      closeFd(errSock_);
      return s;
    }
    stderrReader_ = std::thread([this] { drainStderr(); });
    return {};
  }

  const std::vector<std::string>& commandLine() const override { return cmdline_; }
  int pid() const override { return pid_; }

  Result<size_t> read(char* buf, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(sock_, buf, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      // A peer that closes with our data still unread causes a reset; that counts as end of
      // stream, not as an error.
      if (errno == ECONNRESET || errno == ENOTCONN) return size_t{0};
      return fail(Error::fromErrno("read from browser", errno));
    }
  }

  Status writeAll(std::string_view data) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A send may also
      // be partial: if 4 of 10 bytes go out, the loop continues with the other 6.
      ssize_t n = ::send(sock_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Error::fromErrno("write to browser", errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void shutdownPipes() override {
    // Shutting down wakes a recv blocked in another thread, which closing would not reliably do,
    // and keeps the descriptor number reserved until the destructor.
    if (sock_ >= 0) ::shutdown(sock_, SHUT_RDWR);
  }

  bool waitExit(std::chrono::milliseconds timeout) override { return exit_.wait(timeout); }

  bool exited() const override { return exit_.code().has_value(); }

  std::string exitDescription() const override {
    auto status = exit_.code();
    if (!status) return "running";
    if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "ended";
  }

  void onExit(std::function<void()> cb) override { exit_.onExit(std::move(cb)); }

  void kill() override {
    // Never signal a pid that has been reaped: the number may belong to
    // someone else by now.
    exit_.whileRunning([&] {
      // The id is -1 until a launch succeeds. Without the check below, the second call would
      // become kill(-1), which signals every process we are permitted to signal.
      pid_t pid = pid_;
      if (pid > 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
      }
    });
  }

  std::string stderrTail(std::chrono::milliseconds settle) const override { return stderr_.get(settle); }

 private:
  void reap(const ExecPlan& plan, int childSock, int childErr, std::promise<Status>& started) {
    int execErr[2];
    if (::pipe2(execErr, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(childSock);
      ::close(childErr);
      started.set_value(fail(Error::fromErrno("pipe", e)));
      return;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      // Child: async-signal-safe calls only from here on.
      ::setpgid(0, 0);
#ifdef __linux__
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no death signal will ever come; the changed
      // parent id reveals that.
      if (::getppid() != parent) ::_exit(127);
#endif
      // Move our sockets out of the way of fds 0..4 before placing them.
      int s = ::fcntl(childSock, F_DUPFD, 10);
      int e = ::fcntl(childErr, F_DUPFD, 10);
      int devnull = ::open("/dev/null", O_RDONLY);
      if (s < 0 || e < 0 || devnull < 0) ::_exit(127);
      // dup2 clears close-on-exec on the copies, so 0 to 4 survive execve. Standard output and
      // error share one socket, and 3 and 4 are the same two-way socket.
      if (::dup2(devnull, 0) < 0 || ::dup2(e, 1) < 0 || ::dup2(e, 2) < 0 || ::dup2(s, 3) < 0 || ::dup2(s, 4) < 0) {
        ::_exit(127);
      }
      // Nothing else of ours leaks into the browser.
#ifdef SYS_close_range
      ::syscall(SYS_close_range, 5U, ~0U, 0U);
#endif
      // execve keeps the signal mask and ignored signals, so both are reset here or the child
      // would inherit ours.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::signal(SIGHUP, SIG_DFL);
      ::signal(SIGPIPE, SIG_DFL);
      ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
      int err = errno;
      (void)!::write(execErr[1], &err, sizeof err);
      ::_exit(127);
    }
    // Saved before the closes can change errno. Our copy of the write end must go before the read
    // below, which could otherwise never see end-of-file.
    int forkErr = errno;
    ::close(execErr[1]);
    ::close(childSock);
    ::close(childErr);
    if (pid < 0) {
      ::close(execErr[0]);
      started.set_value(fail(Error::fromErrno("fork", forkErr)));
      return;
    }
    int childErrno = 0;
    ssize_t n;
    do {
      n = ::read(execErr[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    ::close(execErr[0]);
    if (n == sizeof childErrno) {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      started.set_value(fail(Error::fromErrno("exec " + plan.argvStore[0], childErrno)));
      return;
    }
    // Set before the promise, so that pid() and kill() have the id as soon as launch returns.
    pid_ = pid;
    started.set_value(Status{});

    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // The browser's helpers share its process group; none of them is of
    // any use once it is gone. The group id cannot be reused while any
    // member lives, so this reaches only them.
    exit_.record(st, [&] { ::kill(-pid, SIGKILL); });
  }

  // Reads all the time so that the child never stalls on a full socket. It stops at end-of-file,
  // an error or shutdownStderr, and marks the tail as ended in each case.
  void drainStderr() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(errSock_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stderr_.end();
        return;
      }
      stderr_.append(buf, static_cast<size_t>(n));
    }
  }

  void shutdownStderr() {
    if (errSock_ >= 0) ::shutdown(errSock_, SHUT_RDWR);
  }

  std::vector<std::string> cmdline_;
  int sock_ = -1;
  int errSock_ = -1;
  std::thread reaper_;
  std::thread stderrReader_;

  std::atomic<pid_t> pid_{-1};
  // The status as waitpid gives it.
  detail::ChildExit<int> exit_;
  detail::StderrTail stderr_;
};

// --- termination signals -------------------------------------------------

int gSignalPipe[2] = {-1, -1};

// Does nothing but an async-signal-safe write, and restores errno because the interrupted code may
// be about to read it.
void onSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(gSignalPipe[1], &b, 1);
  errno = saved;
}

// `mu` guards the other fields; callers of cleanups() take it before touching them.
struct Cleanups {
  std::mutex mu;
  std::map<uint64_t, std::function<void()>> fns;
  uint64_t next = 1;
  bool installed = false;
};

Cleanups& cleanups() {
  static Cleanups* c = new Cleanups();  // outlives static destruction
  return *c;
}

// The pipe and its reader come before the handlers, so a signal never finds an unopened pipe. If
// the pipe cannot be made, no handler is installed and signals keep their previous effect.
void installSignalThread() {
  if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    unsigned char b = 0;
    for (;;) {
      ssize_t n = ::read(gSignalPipe[0], &b, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    std::map<uint64_t, std::function<void()>> fns;
    {
      std::lock_guard lock(cleanups().mu);
      // Copied so that the cleanups run without the lock; one that calls removeTerminationCleanup
      // would otherwise deadlock. The map's order runs them in the order they were added.
      fns = cleanups().fns;
    }
    for (auto& [h, fn] : fns) fn();
    ::_exit(1);
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

Result<std::unique_ptr<PipedProcess>> PipedProcess::start(const PipedProcessOptions& options) {
  auto p = std::make_unique<PosixPipedProcess>();
  if (auto s = p->launch(options); !s) return std::unexpected(s.error());
  return std::unique_ptr<PipedProcess>(std::move(p));
}

uint64_t addTerminationCleanup(std::function<void()> cleanup) {
  auto& c = cleanups();
  std::lock_guard lock(c.mu);
  if (!c.installed) {
    c.installed = true;
    installSignalThread();
  }
  // Handles count up from 1, so 0 is not given out.
  uint64_t h = c.next++;
  c.fns.emplace(h, std::move(cleanup));
  return h;
}

void removeTerminationCleanup(uint64_t handle) {
  auto& c = cleanups();
  std::lock_guard lock(c.mu);
  c.fns.erase(handle);
}

// `needle` must not be empty, since an empty string is found in every command line. The count
// comes from the first scan; later scans only decide how long to wait.
int killProcessesMentioning(const std::string& needle, std::chrono::milliseconds limit) {
#ifdef __linux__
  auto scan = [&] {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      int pid = std::atoi(name.c_str());
      if (pid == ::getpid()) continue;
      std::ifstream in(e.path() / "cmdline", std::ios::binary);
      // Arguments are separated by NUL bytes here, so a needle with a space does not match across
      // two arguments.
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ifstream st(e.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
      if (stat.find(") Z") != std::string::npos) continue;  // already dead
      if (cmd.find(needle) != std::string::npos) found.push_back(pid);
    }
    return found;
  };
  auto pids = scan();
  for (int pid : pids) ::kill(pid, SIGKILL);
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pids.empty() && !scan().empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return static_cast<int>(pids.size());
#else
  (void)needle;
  (void)limit;
  return 0;
#endif
}

// Signal 0 only tests for existence, and EPERM means the process exists but is not ours to signal.
// Ids of 0 or less would address groups, so they are refused first.
bool processAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

int currentPid() { return static_cast<int>(::getpid()); }

bool isExecutable(const std::string& path) {
  struct stat st {};
  // A folder can pass the X_OK test too, hence the check for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutable(name) ? name : "";
  auto p = env("PATH");
  size_t start = 0;
  // Using <= lets a trailing empty entry count: for "/bin:" the second round starts at 5, the
  // size, and yields the current folder.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string d = p.substr(start, end - start);
    if (d.empty()) d = ".";
    std::string cand = d + "/" + name;
    if (isExecutable(cand)) return cand;
    start = end + 1;
  }
  return "";
}

}  // namespace vesmo::os
