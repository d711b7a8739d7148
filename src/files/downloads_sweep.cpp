// The sweep of the browser's temporary files, the one part of the download
// folder handling that logs.
#include <filesystem>
#include <system_error>

#include "files/downloads.h"
#include "files/file_walk.h"

namespace fs = std::filesystem;

namespace vesmo {

void sweepBrowserTempFiles(const std::string& folder, const logger::LoggerPtr& log, const DeliveredFiles& delivered) {
  auto walked = walkSorted(folder, [&](const WalkEntry& e) -> Status {
    if (e.isDir || !isBrowserLeftover(e.relative, delivered)) return {};
    std::error_code ec;
    fs::remove(fsPath(e.path), ec);
    if (ec && ec != std::errc::no_such_file_or_directory && log) {
      log->warn().err(fsError("remove", e.path, ec)).msgf("impossibile rimuovere file temporaneo browser: {}", e.name);
    }
    return {};
  });
  if (!walked && log) log->warn().err(walked.error()).msg("errore scansione file temporanei browser");
}

}  // namespace vesmo
