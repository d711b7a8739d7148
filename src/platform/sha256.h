// SHA-256 through the system's own library: nettle on Linux, CNG (BCrypt)
// on Windows.
#pragma once

#include <string>
#include <string_view>

namespace vesmo::digest {

// Bytes of a SHA-256 digest.
inline constexpr size_t kSha256Bytes = 32;

// The SHA-256 digest (32 bytes) of `data`; empty only when the system's
// library fails, which then matches no digest.
std::string sha256(std::string_view data);

// The same digest as 64 lowercase hexadecimal digits ("" when it failed).
std::string sha256Hex(std::string_view data);

}  // namespace vesmo::digest
