/*
 * Takes a digest in one call by way of Sha256Stream and spells bytes in hexadecimal; an empty
 * digest gives an empty text.
 */
#include "platform/sha256.h"

namespace vesmo::digest {

std::string sha256(std::string_view data) {
  Sha256Stream s;
  s.update(data);
  return s.digest();
}

std::string hex(std::string_view d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(d.size() * 2);
  for (unsigned char c : d) {
    // High half first: byte 0xAF gives "af".
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

}  // namespace vesmo::digest
