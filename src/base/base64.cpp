/*
 * Decodes base64 in one pass, gathering four 6-bit values at a time and writing up to three bytes
 * per group, or fails with a byte offset.
 */
#include "base/base64.h"

#include <cstdint>

namespace vesmo {

Result<std::string> decodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  int n = 0, pad = 0;
  size_t pos = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (pad > 0 && c != '=') return failf("illegal base64 data at input byte {}", i);
    if (c == '=') {
      // One character carries only 6 bits, less than a byte, so padding needs two before it. This
      // also refuses another '=' after a padded group, where n is back at 0.
      if (n < 2) return failf("illegal base64 data at input byte {}", i);
      pad++;
      quad[n++] = 0;
    } else {
      int d = value(c);
      if (d < 0) return failf("illegal base64 data at input byte {}", i);
      quad[n++] = static_cast<uint32_t>(d);
    }
    pos = i;
    if (n == 4) {
      // "TWE=" gives 19, 22, 4 and 0, so w is 0x4d6100; with pad at 1 only 4d and 61 are written.
      uint32_t w = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out.push_back(static_cast<char>(w >> 16));
      if (pad < 2) out.push_back(static_cast<char>(w >> 8 & 0xff));
      if (pad < 1) out.push_back(static_cast<char>(w & 0xff));
      n = 0;
      if (pad > 0) pad = 3;  // only line breaks may follow
    }
  }
  if (n != 0) return failf("illegal base64 data at input byte {}", pos + 1);
  return out;
}

}  // namespace vesmo
