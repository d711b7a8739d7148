// Child processes and termination on Windows.
//
// The browser gets two anonymous pipes, handed over as inheritable handles
// whose numbers are on its command line, and runs in a job object that kills
// it and everything it started when the job's last handle closes: ours,
// which the system closes however vesmo ends.
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/child_state.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace vesmo::os {
namespace {

Error winError(std::string_view what, DWORD code) { return Error(fmt::format("{}: {}", what, win::errorText(code))); }

void closeHandle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

// A pipe whose one end (the child's) is inheritable.
bool makePipe(HANDLE& ours, HANDLE& theirs, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return false;
  ours = childReads ? w : r;
  theirs = childReads ? r : w;
  ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// The environment block: ours with `env` set or replaced (names compared
// without regard to case, as Windows does).
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& env) {
  std::map<std::wstring, std::wstring,
           decltype([](const std::wstring& a, const std::wstring& b) { return ::_wcsicmp(a.c_str(), b.c_str()) < 0; })>
      vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring kv(p);
    size_t eq = kv.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (eq == std::wstring::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : env) vars[win::wide(k)] = win::wide(v);
  std::wstring out;
  for (const auto& [k, v] : vars) {
    out += k;
    out += L'=';
    out += v;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

class WindowsPipedProcess final : public PipedProcess {
 public:
  ~WindowsPipedProcess() override {
    kill();
    if (waiter_.joinable()) waiter_.join();
    if (stderrReader_.joinable()) stderrReader_.join();
    closeHandle(toChild_);
    closeHandle(fromChild_);
    closeHandle(errFromChild_);
    closeHandle(process_);
    closeHandle(job_);
  }

  Status launch(const PipedProcessOptions& o) {
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    auto closeChildEnds = [&] {
      closeHandle(childIn);
      closeHandle(childOut);
      closeHandle(childErr);
    };
    if (!makePipe(toChild_, childIn, true) || !makePipe(fromChild_, childOut, false) ||
        !makePipe(errFromChild_, childErr, false)) {
      DWORD e = ::GetLastError();
      closeChildEnds();
      return fail(winError("CreatePipe", e));
    }

    cmdline_.push_back(o.program);
    cmdline_.push_back("--remote-debugging-pipe");
    cmdline_.push_back(fmt::format("--remote-debugging-io-pipes={},{}", reinterpret_cast<uintptr_t>(childIn),
                                   reinterpret_cast<uintptr_t>(childOut)));
    cmdline_.insert(cmdline_.end(), o.args.begin(), o.args.end());

    job_ = ::CreateJobObjectW(nullptr, nullptr);
    if (job_ == nullptr) {
      DWORD e = ::GetLastError();
      closeChildEnds();
      return fail(winError("CreateJobObject", e));
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // Only the three pipe ends are inherited, nothing else of ours.
    HANDLE inherit[] = {childIn, childOut, childErr};
    SIZE_T attrSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    ::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize);
    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nullptr;
    si.StartupInfo.hStdOutput = childErr;
    si.StartupInfo.hStdError = childErr;
    si.lpAttributeList = attrs;

    std::wstring app = win::wide(o.program);
    std::wstring cmd = win::wide(win::commandLine(cmdline_));
    std::wstring envBlock = environmentBlock(o.env);
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                                   EXTENDED_STARTUPINFO_PRESENT,
                               envBlock.data(), nullptr, &si.StartupInfo, &pi);
    DWORD createErr = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    closeChildEnds();
    if (!ok) return fail(winError("exec " + o.program, createErr));
    // In the job before it runs a single instruction: whatever it starts is
    // in the job too.
    if (!::AssignProcessToJobObject(job_, pi.hProcess)) {
      DWORD e = ::GetLastError();
      ::TerminateProcess(pi.hProcess, 1);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
      return fail(winError("AssignProcessToJobObject", e));
    }
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = static_cast<int>(pi.dwProcessId);

    waiter_ = std::thread([this] { waitForChild(); });
    stderrReader_ = std::thread([this] { drainStderr(); });
    return {};
  }

  const std::vector<std::string>& commandLine() const override { return cmdline_; }
  int pid() const override { return pid_; }

  Result<size_t> read(char* buf, size_t size) override {
    readers_++;
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { n--; }
    } leave{readers_};
    if (shut_) return size_t{0};
    DWORD n = 0;
    if (::ReadFile(fromChild_, buf, static_cast<DWORD>(std::min<size_t>(size, 1 << 20)), &n, nullptr)) {
      return static_cast<size_t>(n);
    }
    DWORD e = ::GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_OPERATION_ABORTED || shut_) return size_t{0};
    return fail(winError("read from browser", e));
  }

  Status writeAll(std::string_view data) override {
    std::lock_guard lock(writeMu_);
    if (toChild_ == nullptr) return fail("write to browser: the pipe is closed");
    while (!data.empty()) {
      DWORD n = 0;
      if (!::WriteFile(toChild_, data.data(), static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20)), &n,
                       nullptr)) {
        return fail(winError("write to browser", ::GetLastError()));
      }
      data.remove_prefix(n);
    }
    return {};
  }

  void shutdownPipes() override {
    shut_ = true;
    {
      // The child sees the end of its input.
      std::lock_guard lock(writeMu_);
      closeHandle(toChild_);
    }
    // A read blocked in the system is cancelled; one that was just about to
    // start sees shut_ or is cancelled on a later round.
    for (int i = 0; i < 200 && readers_ > 0; i++) {
      ::CancelIoEx(fromChild_, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool waitExit(std::chrono::milliseconds timeout) override { return exit_.wait(timeout); }

  bool exited() const override { return exit_.code().has_value(); }

  std::string exitDescription() const override {
    auto code = exit_.code();
    return code ? "exit status " + std::to_string(*code) : "running";
  }

  void onExit(std::function<void()> cb) override { exit_.onExit(std::move(cb)); }

  void kill() override {
    // The job names only our child and its descendants, however long ago
    // it ended: nothing else can be hit.
    if (job_ != nullptr) ::TerminateJobObject(job_, 1);
  }

  std::string stderrTail(std::chrono::milliseconds settle) const override { return stderr_.get(settle); }

 private:
  void waitForChild() {
    ::WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    // The browser's helpers are of no use once it is gone.
    ::TerminateJobObject(job_, 1);
    exit_.record(code);
  }

  void drainStderr() {
    char buf[4096];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(errFromChild_, buf, sizeof buf, &n, nullptr) || n == 0) {
        stderr_.end();
        return;
      }
      stderr_.append(buf, n);
    }
  }

  std::vector<std::string> cmdline_;
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
  HANDLE errFromChild_ = nullptr;
  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  std::mutex writeMu_;
  std::atomic<bool> shut_{false};
  std::atomic<int> readers_{0};
  std::thread waiter_;
  std::thread stderrReader_;

  int pid_ = -1;
  detail::ChildExit<DWORD> exit_;
  detail::StderrTail stderr_;
};

// --- Ctrl+C, Ctrl+Break, console close -------------------------------------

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

// Runs on a thread the system starts for the event, never inside an
// interrupted one: the cleanups may lock and wait.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) {
    std::map<uint64_t, std::function<void()>> fns;
    {
      std::lock_guard lock(cleanups().mu);
      fns = cleanups().fns;
    }
    for (auto& [h, fn] : fns) fn();
    ::ExitProcess(1);
  }
  // A second event while the first is cleaning up: wait for its exit.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

Result<std::unique_ptr<PipedProcess>> PipedProcess::start(const PipedProcessOptions& options) {
  auto p = std::make_unique<WindowsPipedProcess>();
  if (auto s = p->launch(options); !s) return std::unexpected(s.error());
  return std::unique_ptr<PipedProcess>(std::move(p));
}

uint64_t addTerminationCleanup(std::function<void()> cleanup) {
  auto& c = cleanups();
  std::lock_guard lock(c.mu);
  if (!c.installed) {
    c.installed = true;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
  uint64_t h = c.next++;
  c.fns.emplace(h, std::move(cleanup));
  return h;
}

void removeTerminationCleanup(uint64_t handle) {
  auto& c = cleanups();
  std::lock_guard lock(c.mu);
  c.fns.erase(handle);
}

// Our browsers die with their job; there is nothing left over to look for.
int killProcessesMentioning(const std::string&, std::chrono::milliseconds) { return 0; }

bool processAlive(int pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return alive;
}

int currentPid() { return static_cast<int>(::GetCurrentProcessId()); }

bool isExecutable(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(win::wide(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lookPath(const std::string& name) {
  auto withExe = [](const std::string& p) {
    return path::base(p).find('.') == std::string::npos ? std::vector<std::string>{p + ".exe", p}
                                                        : std::vector<std::string>{p};
  };
  if (name.find_first_of("/\\:") != std::string::npos) {
    for (const auto& c : withExe(name)) {
      if (isExecutable(c)) return c;
    }
    return "";
  }
  auto p = env("PATH");
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(';', start);
    if (end == std::string::npos) end = p.size();
    std::string d = p.substr(start, end - start);
    start = end + 1;
    if (d.empty()) continue;
    for (const auto& c : withExe(path::join({d, name}))) {
      if (isExecutable(c)) return c;
    }
  }
  return "";
}

}  // namespace vesmo::os
