// SHA-256 through the system's own library: nettle on Linux, CNG (BCrypt)
// on Windows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vesmo::digest {

// Bytes of a SHA-256 digest.
inline constexpr size_t kSha256Bytes = 32;

// A digest taken piece by piece, for files too large to hold at once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view data);
  // The digest (32 bytes) of everything given so far; empty when the
  // system's library failed. Once only: the stream is spent after it.
  std::string digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 digest (32 bytes) of `data`; empty only when the system's
// library fails, which then matches no digest.
std::string sha256(std::string_view data);

// Bytes as lowercase hexadecimal digits, two per byte.
std::string hex(std::string_view bytes);

// The same digest as 64 lowercase hexadecimal digits ("" when it failed).
std::string sha256Hex(std::string_view data);

}  // namespace vesmo::digest
