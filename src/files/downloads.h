// The download folder: its preparation, the guard against names that clash
// only by letter case, free names beside taken ones, and the browser's
// temporary download files.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "files/file_walk.h"
#include "logger/logger.h"

namespace vesmo {

inline constexpr unsigned kDownloadDirMode = 0755;
// buildUniqueTargetPath gives up after this many numbered candidates.
inline constexpr int kMaxUniqueNameAttempts = 10000;
// What a file the program writes itself is called while it fills: its own
// name followed by this, renamed into place once complete. The browser's
// temporary files end the same way, so the sweep takes what a crash leaves.
inline constexpr std::string_view kPartialFileSuffix = ".parziale.crdownload";

// Creates the folder with its missing parents (0755).
Status createDownloadDir(const std::string& folder);

// Removes everything inside folder, in name order, but the entries `keep`
// (when set) keeps. A folder that cannot be listed gives the listing error
// unchanged; the first entry that cannot be removed gives "errore pulizia
// download <path>: <cause>" and stops.
Status clearDownloadDir(const std::string& folder, const std::function<bool(const DirEntry&)>& keep = {});

// Before the browser saves `name` into folder: a file there whose name equals
// `name` only when both are lower-cased (and not byte for byte) is moved to a
// free numbered name, so that a case-insensitive file system does not make the
// browser overwrite or rename around it. Failures are silent.
void preSafeCaseRename(const std::string& folder, const std::string& name);

// A free path beside `path`: stem_1.ext, stem_2.ext, ... (the path itself is
// never returned). Only the last dot of the last element starts the
// extension. Fails when none of the first maxAttempts candidates is free.
Result<std::string> buildUniqueTargetPath(const std::string& path, int maxAttempts = kMaxUniqueNameAttempts);

// Gives the complete file `temp` the name `path`, or, when that is taken,
// the first free one of the names buildUniqueTargetPath tries, and gives the
// name it took. Never replaces a file (os::renameNoReplace): of processes
// publishing under one name at the same moment each gets a name of its own.
// Fails with the system's reason, or when none of the first maxAttempts
// numbered names is free; `temp` then keeps its name.
Result<std::string> publishUnderFreeName(const std::string& temp, const std::string& path,
                                         int maxAttempts = kMaxUniqueNameAttempts);

// True for names the browser uses for downloads in progress or for saved
// pages: ending in .crdownload, .htm or .html, whatever the case.
bool isBrowserTempDownloadFile(std::string_view path);

// The files an operation itself delivered into the download folder, by their
// names at the top of the folder. A delivered file is the operation's result
// whatever its name ends with: never a browser temporary file.
using DeliveredFiles = std::set<std::string>;

// True for an entry of the download folder that the browser left behind: a
// browser temporary file name (isBrowserTempDownloadFile) that is not one of
// the delivered files. `relative` is its path below the folder.
bool isBrowserLeftover(std::string_view relative, const DeliveredFiles& delivered);

// Deletes every browser temporary file directly in folder (its subfolders
// are not the browser's), the delivered files excepted. Problems are logged as warnings on `log` and
// never returned.
void sweepBrowserTempFiles(const std::string& folder, const logger::LoggerPtr& log,
                           const DeliveredFiles& delivered = {});

}  // namespace vesmo
