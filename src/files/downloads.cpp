/*
 * Prepares and empties a folder, finds names in it that nothing holds yet, and tells names with
 * browser endings from the rest. Numbered names all come from numberedPath: buildUniqueTargetPath
 * only looks for a free one, while publishUnderFreeName takes one by renaming. preSafeCaseRename
 * builds on the former to move a clashing file aside. No state is kept between calls.
 */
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
    // keep is asked about top-level entries only: a folder it keeps stays with all its contents,
    // one it turns down goes whole.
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
    // With name "Fattura.xml", a "FATTURA.xml" found here becomes "FATTURA_1.xml", while an exact
    // "Fattura.xml" is passed over. The first match ends the search, so one file at most is moved.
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

namespace {

// stem_n.ext beside `p`: only the last dot of the last element starts the
// extension.
std::string numberedPath(const std::string& p, int n) {
  // "a.xml.p7m" with n = 2 gives "a.xml_2.p7m"; without a dot the number ends the name.
  const std::string last = path::base(p);
  const size_t dot = last.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  const std::string stem = last.substr(0, last.size() - ext.size());
  return path::join({path::dir(p), fmt::format("{}_{}{}", stem, n, ext)});
}

}  // namespace

Result<std::string> buildUniqueTargetPath(const std::string& p, int maxAttempts) {
  std::error_code lastErr;
  for (int n = 1; n <= maxAttempts; n++) {
    std::string candidate = numberedPath(p, n);
    std::error_code ec;
    // A dangling link counts as taken: its name is not free.
    auto st = fs::symlink_status(fsPath(candidate), ec);
    // The type is tested before ec, since a missing name may set ec too and here means success.
    if (st.type() == fs::file_type::not_found) return candidate;
    // Other failures do not end the search; the last one is reported if no candidate proves free.
    if (ec) lastErr = ec;
  }
  if (lastErr) {
    Error cause = fsError("stat", numberedPath(p, maxAttempts), lastErr);
    return fail(Error::wrap(fmt::format("nessun nome libero per {} dopo {} tentativi: {}", p, maxAttempts,
                                        cause.message()),
                            cause));
  }
  return failf("nessun nome libero per {} dopo {} tentativi", p, maxAttempts);
}

Result<std::string> publishUnderFreeName(const std::string& temp, const std::string& p, int maxAttempts) {
  for (int n = 0; n <= maxAttempts; n++) {
    // 0 stands for p itself, so up to maxAttempts + 1 names are tried.
    std::string candidate = n == 0 ? p : numberedPath(p, n);
    auto s = os::renameNoReplace(temp, candidate);
    if (s) return candidate;
    // Only a taken name leads on to the next number.
    if (!s.error().is(ErrorKind::Exist)) return fail(s.error());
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
  // The ending is judged on the last element, but delivered is searched for the whole relative
  // path, byte for byte: a delivered "a.html" does not cover "sub/a.html".
  return isBrowserTempDownloadFile(relative) && !delivered.contains(std::string(relative));
}

}  // namespace vesmo
