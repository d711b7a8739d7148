#include "files/downloads.h"

#include <filesystem>
#include <system_error>

#include "base/unicode.h"
#include "files/file_walk.h"
#include "platform/os.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo {

Status createDownloadDir(const std::string& folder) { return os::mkdirAll(folder, kDownloadDirMode); }

Status clearDownloadDir(const std::string& folder, const std::function<bool(const DirEntry&)>& keep) {
  auto entries = listSorted(folder);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries) {
    if (keep && keep(e)) continue;
    std::string p = path::join({folder, e.name});
    std::error_code ec;
    fs::remove_all(fsPath(p), ec);
    if (ec) {
      Error cause = fsError("remove", p, ec);
      return fail(Error::wrap(fmt::format("errore pulizia download {}: {}", p, cause.message()), cause));
    }
  }
  return {};
}

void preSafeCaseRename(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return;
  auto entries = listSorted(folder);
  if (!entries) return;
  const std::string wanted = unicode::toLower(name);
  for (const auto& e : *entries) {
    if (e.isDir || e.name == name || unicode::toLower(e.name) != wanted) continue;
    std::string from = path::join({folder, e.name});
    auto to = buildUniqueTargetPath(from);
    if (to) {
      std::error_code ec;
      fs::rename(fsPath(from), fsPath(*to), ec);
    }
    return;
  }
}

Result<std::string> buildUniqueTargetPath(const std::string& p, int maxAttempts) {
  const std::string last = path::base(p);
  const size_t dot = last.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  const std::string stem = last.substr(0, last.size() - ext.size());
  const std::string dir = path::dir(p);
  std::error_code lastErr;
  for (int n = 1; n <= maxAttempts; n++) {
    std::string candidate = path::join({dir, fmt::format("{}_{}{}", stem, n, ext)});
    std::error_code ec;
    // A dangling link counts as taken: its name is not free.
    auto st = fs::symlink_status(fsPath(candidate), ec);
    if (st.type() == fs::file_type::not_found) return candidate;
    if (ec) lastErr = ec;
  }
  if (lastErr) {
    Error cause = fsError("stat", path::join({dir, fmt::format("{}_{}{}", stem, maxAttempts, ext)}), lastErr);
    return fail(Error::wrap(fmt::format("nessun nome libero per {} dopo {} tentativi: {}", p, maxAttempts,
                                        cause.message()),
                            cause));
  }
  return failf("nessun nome libero per {} dopo {} tentativi", p, maxAttempts);
}

bool isBrowserTempDownloadFile(std::string_view p) {
  const std::string name = unicode::toLower(path::base(p));
  auto endsWith = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return endsWith(".crdownload") || endsWith(".htm") || endsWith(".html");
}

bool isBrowserLeftover(std::string_view relative, const DeliveredFiles& delivered) {
  return isBrowserTempDownloadFile(relative) && !delivered.contains(std::string(relative));
}

}  // namespace vesmo
