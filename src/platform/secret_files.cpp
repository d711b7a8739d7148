// Files that hold secrets (a kept session's cookies), read and written the
// same way on every system; what is the system's own (the file's owner and
// permissions) is checkSecretFile.
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "platform/os.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/utf8_paths.h"

namespace vesmo::os {

Result<std::string> readSecretFile(const std::string& p, size_t maxBytes) {
  auto f = openNoFollow(p);
  if (!f) return fail(f.error());
  struct Close {
    std::FILE* f;
    ~Close() { std::fclose(f); }
  } close{*f};
  if (auto s = checkSecretFile(*f, p); !s) return fail(s.error());
  std::string out;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, *f)) > 0) {
    out.append(buf, n);
    if (out.size() > maxBytes) return failf("{}: file troppo grande (al massimo {} byte)", p, maxBytes);
  }
  if (std::ferror(*f) != 0) return fail(Error::fromErrno("read", p, EIO));
  return out;
}

Status writeSecretFile(const std::string& p, std::string_view bytes) {
  const std::string tmp = fmt::format("{}.{}.nuovo", p, currentPid());
  std::error_code ec;
  std::filesystem::remove(fsPath(tmp), ec);  // a leftover of a run that died while writing
  auto f = createExclusive(tmp);
  if (!f) return fail(f.error());
  Status s;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), *f) != bytes.size()) {
    s = fail(Error::fromErrno("write", tmp, errno));
  }
  if (s) s = syncFile(*f, tmp);
  std::fclose(*f);
  if (s) {
    // Replaces the earlier file in one step, on Windows as well.
    std::filesystem::rename(fsPath(tmp), fsPath(p), ec);
    if (ec) s = failf("rename {} -> {}: {}", tmp, p, ec.message());
  }
  if (!s) std::filesystem::remove(fsPath(tmp), ec);
  return s;
}

}  // namespace vesmo::os
