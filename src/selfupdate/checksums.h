// The checksums file of a release ("<hex>  <name>" lines): the hash it
// lists for one asset, and the digest to compare it with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/sha256.h"

namespace vesmo::selfupdate {

// Lines of the checksums file longer than this end the reading.
inline constexpr size_t kMaxChecksumLine = 64 * 1024;

// Digits of a SHA-256 hash written in hexadecimal.
inline constexpr size_t kSha256HexDigits = 64;

// The hash bytes listed for `filename` in a checksums text ("<hex>  <name>"
// lines). The first line naming the file must carry exactly 64 hexadecimal
// digits, else the checksums file is malformed.
Result<std::string> findHash(std::string_view checksums, std::string_view filename);

// Lowercase hexadecimal, two digits per byte.
std::string hexString(std::string_view bytes);
// The SHA-256 digest (32 bytes) of `data`.
using digest::sha256;

}  // namespace vesmo::selfupdate
