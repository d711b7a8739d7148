// The invoice archive: its name and the packing of the download folder into
// it, followed by the clean-up of the folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "files/downloads.h"

namespace vesmo {

// Deflate level of the archive entries (zlib's default).
inline constexpr int kZipCompressionLevel = 6;

// "fatture_<label>_<from>_<to>", or "fatture_tf_..." for cross-border
// invoices; the label is the invoice type's ("E" emesse, "R" ricevute, "MD"
// messe a disposizione) or the unknown code lower-cased; "/" is removed from
// the dates.
std::string buildZipName(std::string_view tipologia, bool transfrontaliere, std::string_view dallaData,
                         std::string_view allaData);

// A file the archive would not take under its name; it stays in the folder.
struct RefusedFile {
  std::string name;  // its path relative to the folder, as walked
  Error error;
};

struct ZipResult {
  std::string path;  // the archive, in the folder
  int files = 0;     // files packed
  std::vector<RefusedFile> refused;
};

// True for a name that an archive of the folder has, or its temporary file
// (".zip", ".zip.tmp", in any letter case).
bool isArchiveName(std::string_view name);

// Removes the files directly in the download folder, in name order: never
// a folder (each client's of a run over several), and with `keepArchives`
// never an archive either. A folder that cannot be listed gives the listing
// error unchanged; the first file that cannot be removed gives "errore
// pulizia download <path>: <cause>" and stops.
Status clearDownloadFiles(const std::string& folder, bool keepArchives);

// Packs every file directly in folder (browser temporary files and archives
// excepted; a delivered file is packed whatever its name) into
// folder/<base>.zip, written to a temporary file that is renamed into place
// only when complete, then removes exactly what was packed. The folder's
// subfolders (each client's in a run over several) and the archives in it
// (but a delivered file) are never packed nor removed, nor is a file that
// appeared after the folder was listed (it is in no archive). An earlier archive of the same
// name is replaced, unless `keepEarlier`: the new one then takes a free
// name beside it (buildUniqueTargetPath), which the result gives.
// A file whose name the archive refuses (not UTF-8, or refused by the
// writer before any of it was written) is left out and stays, reported in
// `refused`; any other failure to read or pack a file fails the whole
// archive. Until the rename, a failure leaves the folder as it was.
// `beforeCleanup`, when set, runs between the rename and the clean-up.
Result<ZipResult> zipAndCleanupDownloadDir(const std::string& folder, const std::string& base,
                                           int level = kZipCompressionLevel,
                                           const std::function<void()>& beforeCleanup = {},
                                           const DeliveredFiles& delivered = {}, bool keepEarlier = false);

}  // namespace vesmo
