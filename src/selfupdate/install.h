// Installing a downloaded release: unpacking the one executable an archive
// holds and moving it into place with a backup of the file it replaces. Its
// hash is checked beforehand (checksums.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "selfupdate/release.h"

namespace vesmo::selfupdate {

// Largest unpacked executable we write; a bigger one is refused before it
// can fill the disk.
inline constexpr uint64_t kMaxPayloadSize = uint64_t{512} << 20;

// Moves a file; the file system's rename unless a test passes its own.
using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
Status renameFile(const std::string& from, const std::string& to);

// Unpacks the executable from `data` (a .tar.gz, .bz2 or .zip archive, or
// the executable itself, told apart by `assetName`) and installs it at
// `target`, keeping the file it replaces as "<target>.bak". Nothing at the
// target changes unless the new file is fully written; the target path is
// never left empty, and a failure leaves the target and the earlier backup
// as they were.
Status extractToFile(std::string_view data, std::string_view assetName, const std::string& target,
                     const Printer& printer, uint64_t maxPayload = kMaxPayloadSize, const RenameFn& rename = {});

// The backup name of `target`: "<dir>/<base of target>.bak".
std::string backupPath(const std::string& dir, const std::string& target);

// A second name `to` for the file at `from`: a hard link, or a copy with
// the same permission bits where links are not to be had (or allowLink is
// false). An existing `to` is never replaced (an error of kind Exist).
Status linkOrCopy(const std::string& from, const std::string& to, bool allowLink = true);

// When a file is at `target`, replaces any earlier backup with it by moving
// it there: the step a system that cannot replace a running executable
// takes before moving the new one in.
Status removeOldBinary(const std::string& dir, const std::string& target, const RenameFn& rename = {});

}  // namespace vesmo::selfupdate
