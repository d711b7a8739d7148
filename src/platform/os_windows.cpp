// The operating-system layer on Windows. Texts are UTF-8 everywhere in
// vesmo; they become UTF-16 only at the calls into Windows.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace vesmo::os {

namespace {

// Turns a Windows error code into an Error whose kind callers can test: missing, already there,
// access denied, or Generic for the rest. An empty path leaves just the operation before the
// colon.
Error winError(std::string_view op, std::string_view path, DWORD code) {
  ErrorKind kind = ErrorKind::Generic;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::NotExist;
  else if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) kind = ErrorKind::Exist;
  else if (code == ERROR_ACCESS_DENIED) kind = ErrorKind::Permission;
  std::string what = path.empty() ? std::string(op) : fmt::format("{} {}", op, path);
  return Error(fmt::format("{}: {}", what, win::errorText(code)), kind);
}

// The handle still belongs to the stream and must not be closed by the caller.
HANDLE osHandle(std::FILE* f) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f))); }

// Wraps an open handle into an unbuffered stream: every fwrite is one write
// of its own.
Result<std::FILE*> streamOf(HANDLE h, int flags, const char* mode, const std::string& p) {
  // On success the descriptor takes over the handle, and _close or fclose closes both. That is why
  // the first failure below closes the handle and the second only the descriptor.
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return fail(Error::fromErrno("open", p, errno));
  }
  std::FILE* f = ::_fdopen(fd, mode);
  if (f == nullptr) {
    // Saved because _close may change errno.
    int e = errno;
    ::_close(fd);
    return fail(Error::fromErrno("open", p, e));
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// Opens without following a link (a symbolic link or junction is opened
// itself, and then refused as not a regular file).
Result<std::FILE*> openFile(const std::string& p, DWORD access, DWORD disposition, int flags, const char* mode) {
  HANDLE h = ::CreateFileW(win::wide(p).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Taken before the message is put together, which may change the last error.
    DWORD code = ::GetLastError();
    return fail(winError(disposition == CREATE_NEW ? "create" : "open", p, code));
  }
  // Asked of the open handle, not of the name, so the answer is about the very file that will be
  // read or written.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ::CloseHandle(h);
    return fail(Error(p + " non è un file regolare", ErrorKind::Permission));
  }
  return streamOf(h, flags, mode, p);
}

}  // namespace

std::optional<std::string> getEnv(const char* name) {
  std::wstring w = win::wide(name);
  // With no buffer the call returns the size including the terminating zero, the second call the
  // length without it. For the value abc that is 4, then 3, and the resize drops the zero.
  DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    // Zero alone does not mean unset; only this error code does.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(n, L'\0');
  n = ::GetEnvironmentVariableW(w.c_str(), buf.data(), n);
  buf.resize(n);
  return win::utf8(buf);
}

std::string env(const char* name) { return getEnv(name).value_or(""); }

// Chrome starts its sandbox under an administrator's account as well.
bool runsAsRoot() { return false; }

bool hasDisplay() { return true; }

namespace {

// One SID-bearing record of this process's token (TokenUser, TokenOwner).
std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  // This first call is meant to fail: it only reports the size needed.
  DWORD n = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &n);
  std::vector<BYTE> buf(n);
  // An empty vector tells the caller that the record could not be read. The SID pointer inside a
  // filled record points into this same buffer, so the vector must outlive its use.
  if (n == 0 || !::GetTokenInformation(token, what, buf.data(), n, &n)) buf.clear();
  return buf;
}

}  // namespace

bool ownDirectory(const std::string& path) {
  const std::wstring w = win::wide(path);
  // The attributes are those of a link itself, not of its target, so a junction shows up as a
  // reparse point and is turned down.
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  // owner will point into sd, so sd is freed only after the comparisons.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool mine = false;
  HANDLE token = nullptr;
  if (owner != nullptr && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    auto user = tokenInformation(token, TokenUser);
    auto byDefault = tokenInformation(token, TokenOwner);
    // A record that could not be read makes its half false instead of being dereferenced.
    mine = (!user.empty() && ::EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, owner)) ||
           (!byDefault.empty() && ::EqualSid(reinterpret_cast<TOKEN_OWNER*>(byDefault.data())->Owner, owner));
    ::CloseHandle(token);
  }
  ::LocalFree(sd);
  return mine;
}

std::string tempDir() {
  // TMP, then TEMP, then USERPROFILE, then the Windows folder.
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  // n does not count the terminating zero. The buffer holds 262 characters, so 261 is the longest
  // result that fits; a larger n is the size that would have been needed.
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::string t = win::utf8(std::wstring_view(buf, n));
  while (t.size() > 3 && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  return t;
}

std::string homeDir() {
  auto h = env("USERPROFILE");
  return h.empty() ? "C:\\" : h;
}

std::string cacheDir() {
  // An empty LOCALAPPDATA is treated like an unset one.
  if (auto l = env("LOCALAPPDATA"); !l.empty()) return l;
  return path::join({homeDir(), "AppData", "Local"});
}

const char* osName() { return "windows"; }

const char* archName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "386";
#endif
}

bool isTerminal(std::FILE* f) {
  DWORD mode = 0;
  // Succeeds only for a console handle. _isatty would also accept other character devices, such as
  // NUL.
  return ::GetConsoleMode(osHandle(f), &mode) != 0;
}

int terminalWidth(std::FILE* f, int fallback) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(osHandle(f), &info)) {
    // The visible window counts, not the screen buffer, which may be wider. Both edges are
    // inclusive: Left 0 and Right 119 are 120 columns.
    int cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (cols > 0) return cols;
  }
  return fallback;
}

void enableVirtualTerminal(std::FILE* f) {
  // Only a real console: redirected output stays plain bytes.
  HANDLE h = osHandle(f);
  DWORD mode = 0;
  // The mode read here is the base of the new one, so the console's other settings survive. The
  // output code page is set as well, because our texts are UTF-8.
  if (!::GetConsoleMode(h, &mode)) return;
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Windows passes one command line, not a list, so the arguments are joined into one string
  // first. It must be a writable buffer of our own, as CreateProcessW may modify it.
  std::wstring cmd = win::wide(win::commandLine(argv));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No application name: the system searches the program the way the
  // command prompt does (the program's folder, System32, Windows, PATH).
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi)) {
    // Only a failure to start is reported; what the program does later is not seen here.
    return fail(winError("exec", program, ::GetLastError()));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // Closing the two handles gives up our references only; the process runs on.
  return {};
}

Status openInViewer(const std::string& path) { return startDetached("notepad.exe", {path}); }

// The mode has no effect here: a new folder takes its access list from its parent.
Status mkdirAll(const std::string& p, unsigned) {
  if (p.empty()) return fail(Error("mkdir : no such file or directory", ErrorKind::NotExist));
  std::wstring w = win::wide(p);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return fail(Error::fromErrno("mkdir", p, ENOTDIR));
  }
  std::string parent = path::dir(p);
  // The recursion ends at a folder that exists or where dir() returns its own input, as at the
  // root of a drive.
  if (parent != p && parent != ".") {
    if (auto s = mkdirAll(parent, 0755); !s) return s;
  }
  // Another process may have made the name since the first look. That is no error yet; the
  // attributes read next decide whether it is a folder.
  if (!::CreateDirectoryW(w.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(winError("mkdir", p, ::GetLastError()));
  }
  attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(Error::fromErrno("mkdir", p, ENOTDIR));
  }
  return {};
}

// The user's temporary folder is the user's own on Windows (its access list
// admits the user, the system and administrators): what is checked here is
// that the name is a real folder, not a link to somewhere else.
Status ensurePrivateDir(const std::string& p) {
  std::wstring w = win::wide(p);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    if (auto s = mkdirAll(p, 0700); !s) return s;
    // Read again so that the checks below judge what is there now, not what was asked for.
    attrs = ::GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail(winError("stat", p, ::GetLastError()));
  }
  // Tested before the folder flag, since a junction to a folder carries both attributes and would
  // pass the next test.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    return fail(Error(p + " è un collegamento simbolico", ErrorKind::Permission));
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail(Error::fromErrno("mkdir", p, ENOTDIR));
  return {};
}

namespace {

// Gives the folder an access list of its own (nothing inherited from its
// parent) with one entry: full control for the user, inherited by what is
// made inside it.
Status restrictToUser(const std::string& p) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail(winError("OpenProcessToken", p, ::GetLastError()));
  }
  // ea below keeps a pointer into this buffer, so it must live until SetEntriesInAclW has built
  // the list.
  auto user = tokenInformation(token, TokenUser);
  ::CloseHandle(token);
  if (user.empty()) return fail(winError("GetTokenInformation", p, ::GetLastError()));
  EXPLICIT_ACCESSW ea{};
  ea.grfAccessPermissions = GENERIC_ALL;
  ea.grfAccessMode = SET_ACCESS;
  ea.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  ea.Trustee.TrusteeType = TRUSTEE_IS_USER;
  ea.Trustee.ptstrName = reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  PACL acl = nullptr;
  // No old list is passed in, so the new one holds this single entry and nothing carried over. The
  // system allocates it, and it is freed with LocalFree once it has been applied.
  if (DWORD e = ::SetEntriesInAclW(1, &ea, nullptr, &acl); e != ERROR_SUCCESS) {
    return fail(winError("SetEntriesInAcl", p, e));
  }
  std::wstring w = win::wide(p);
  // The protected flag cuts the folder off from its parent's entries. Without it they would be
  // inherited next to ours, and onlyUserAdmitted would refuse the folder at the next call.
  DWORD e = ::SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    acl, nullptr);
  ::LocalFree(acl);
  if (e != ERROR_SUCCESS) return fail(winError("SetNamedSecurityInfo", p, e));
  return {};
}

// Whether the folder's access list is protected and admits nobody but the
// user (and the system, which can read everything anyway).
bool onlyUserAdmitted(const std::string& p) {
  // dacl points into sd and is not freed by itself; sd must stay until the loop is done.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = win::wide(p);
  if (::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  HANDLE token = nullptr;
  // A null list means full access for everyone, so it counts as not restricted. An unprotected
  // list is refused too, because entries could still flow in from the parent.
  if (dacl != nullptr && ::GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED) &&
      ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    auto user = tokenInformation(token, TokenUser);
    ::CloseHandle(token);
    PSID me = user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    // If the user's SID cannot be read the loop is skipped and the answer stays false.
    ok = me != nullptr;
    for (DWORD i = 0; ok && i < dacl->AceCount; i++) {
      ACE_HEADER* ace = nullptr;
      if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
        ok = false;
        break;
      }
      // Deny entries are passed over here, as they can only take access away.
      if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      // The SID is stored inside the entry itself, beginning at SidStart, so the address of that
      // field is the SID.
      PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      // One allowed SID other than the user's is enough: a list with the user and the
      // Administrators group gives false.
      if (!::EqualSid(sid, me)) ok = false;
    }
  }
  ::LocalFree(sd);
  return ok;
}

}  // namespace

Status ensureSecretDir(const std::string& p) {
  std::wstring w = win::wide(p);
  // Must be found out before ensurePrivateDir, which creates the folder and would make it look
  // like an old one.
  const bool fresh = ::GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES;
  if (auto s = ensurePrivateDir(p); !s) return s;
  // Only a folder that was missing gets the restricted list. An existing one is checked below and
  // refused, not repaired, since others may already have read its contents.
  if (fresh) return restrictToUser(p);
  if (!ownDirectory(p)) return fail(Error(p + " appartiene a un altro utente", ErrorKind::Permission));
  if (!onlyUserAdmitted(p)) return fail(Error(p + " è accessibile ad altri utenti", ErrorKind::Permission));
  return {};
}

Result<std::FILE*> openPrivateAppend(const std::string& p) {
  // Append access without general write access makes the system put each write at the current end
  // of the file, also when several processes write to it.
  return openFile(p, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, _O_APPEND | _O_WRONLY, "ab");
}

Result<std::FILE*> openNoFollow(const std::string& p) {
  // OPEN_EXISTING creates nothing, so a missing file comes back as a NotExist error.
  return openFile(p, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, "rb");
}

Result<std::FILE*> createExclusive(const std::string& p) {
  // CREATE_NEW fails when the name is taken, and winError reports that as Exist, under the label
  // create.
  return openFile(p, GENERIC_WRITE, CREATE_NEW, _O_WRONLY, "wb");
}

// The folder of a secret file is the user's alone (ensureSecretDir):
// openNoFollow has checked that it is a regular file, not a link.
Status checkSecretFile(std::FILE*, const std::string&) { return {}; }

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(winError("GetModuleFileName", "", ::GetLastError()));
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n is a whole
    // path. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return win::utf8(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name fails the move.
  if (::MoveFileExW(win::wide(from).c_str(), win::wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  // A taken name arrives as an Exist error through winError. Copying is not allowed either, so a
  // move to another volume fails instead of turning into a copy.
  return fail(winError("rename", from + " -> " + to, ::GetLastError()));
}

Status syncFile(std::FILE* f, const std::string& name) {
  // The stream's buffer goes to the system first, because FlushFileBuffers knows nothing of data
  // still held by the C library.
  if (std::fflush(f) != 0) return fail(Error::fromErrno("write", name, errno));
  if (!::FlushFileBuffers(osHandle(f))) return fail(winError("sync", name, ::GetLastError()));
  return {};
}

}  // namespace vesmo::os
