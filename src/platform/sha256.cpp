#include "platform/sha256.h"

namespace vesmo::digest {

std::string sha256Hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::string d = sha256(data);
  std::string out;
  out.reserve(d.size() * 2);
  for (unsigned char c : d) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace vesmo::digest
