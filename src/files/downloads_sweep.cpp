// The sweep of the browser's temporary files, the one part of the download
// folder handling that logs.
#include <filesystem>
#include <system_error>

#include "files/downloads.h"
#include "files/file_walk.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo {

void sweepBrowserTempFiles(const std::string& folder, const logger::LoggerPtr& log, const DeliveredFiles& delivered) {
  // The browser writes only into the folder itself; its subfolders are
  // other downloads' (each client's of a run over several).
  auto listed = listSorted(folder);
  if (!listed) {
    if (log) log->warn().err(listed.error()).msg("errore scansione file temporanei browser");
    return;
  }
  for (const auto& e : *listed) {
    if (e.isDir || !isBrowserLeftover(e.name, delivered)) continue;
    const std::string p = path::join({folder, e.name});
    std::error_code ec;
    fs::remove(fsPath(p), ec);
    if (ec && ec != std::errc::no_such_file_or_directory && log) {
      log->warn().err(fsError("remove", p, ec)).msgf("impossibile rimuovere file temporaneo browser: {}", e.name);
    }
  }
}

}  // namespace vesmo
