// Reading the checksums file of a release; hexadecimal digits.
#include "selfupdate/checksums.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vesmo::selfupdate {

namespace {

// Go's strings.Split: every non-overlapping occurrence of `sep`, left to right.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  parts.push_back(s.substr(start));
  return parts;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> decodeHex(std::string_view s) {
  for (char c : s) {
    if (hexValue(c) < 0) {
      auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7f) return failf("encoding/hex: invalid byte: U+{:04X} '{}'", b, c);
      return failf("encoding/hex: invalid byte: U+{:04X}", b);
    }
  }
  if (s.size() % 2 == 1) return fail("encoding/hex: odd length hex string");
  std::string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) out.push_back(static_cast<char>(hexValue(s[i]) * 16 + hexValue(s[i + 1])));
  return out;
}

}  // namespace

std::string hexString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

Result<std::string> findHash(std::string_view checksums, std::string_view filename) {
  size_t pos = 0;
  while (pos < checksums.size()) {
    size_t nl = checksums.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? checksums.substr(pos) : checksums.substr(pos, nl - pos);
    // Longer lines end the reading, as a line-scanner with a 64 KiB buffer does.
    if (line.size() >= kMaxChecksumLine) break;
    pos = nl == std::string_view::npos ? checksums.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto parts = split(line, "  ");
    if (parts.size() != 2 || parts[1] != filename) continue;
    // A SHA-256 hash is 64 hexadecimal digits; anything else on the line of
    // our file is a broken checksums file, not a hash to compare.
    if (parts[0].size() != kSha256HexDigits ||
        !std::all_of(parts[0].begin(), parts[0].end(), [](char c) { return hexValue(c) >= 0; })) {
      return failf("checksums file is malformed: the hash for file {} is not {} hexadecimal digits", filename,
                   kSha256HexDigits);
    }
    return decodeHex(parts[0]);
  }
  return failf("hash for file {} not found", filename);
}

}  // namespace vesmo::selfupdate
