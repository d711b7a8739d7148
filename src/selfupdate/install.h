// Installing a downloaded release: finding its hash in the checksums file,
// unpacking the one executable an archive holds and moving it into place
// with a backup of the file it replaces.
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
// Lines of the checksums file longer than this end the reading.
inline constexpr size_t kMaxChecksumLine = 64 * 1024;

// The hash bytes listed for `filename` in a checksums text ("<hex>  <name>"
// lines).
Result<std::string> findHash(std::string_view checksums, std::string_view filename);

// Lowercase hexadecimal, two digits per byte.
std::string hexString(std::string_view bytes);
// The SHA-256 digest (32 bytes) of `data`.
std::string sha256(std::string_view data);

// Moves a file; the file system's rename unless a test passes its own.
using RenameFn = std::function<Status(const std::string& from, const std::string& to)>;
Status renameFile(const std::string& from, const std::string& to);

// Unpacks the executable from `data` (a .tar.gz, .bz2 or .zip archive, or
// the executable itself, told apart by `assetName`) and installs it at
// `target`, keeping the file it replaces as "<target>.bak". Nothing at the
// target changes unless the new file is fully written.
Status extractToFile(std::string_view data, std::string_view assetName, const std::string& target,
                     const Printer& printer, uint64_t maxPayload = kMaxPayloadSize, const RenameFn& rename = {});

// The backup name of `target`: "<dir>/<base of target>.bak".
std::string backupPath(const std::string& dir, const std::string& target);

// When a file is at `target`, replaces any earlier backup with it.
Status removeOldBinary(const std::string& dir, const std::string& target, const RenameFn& rename = {});

}  // namespace vesmo::selfupdate
