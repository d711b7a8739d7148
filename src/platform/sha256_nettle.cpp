#include <nettle/sha2.h>
#include <nettle/version.h>

#include <cstdint>

#include "platform/sha256.h"

namespace vesmo::digest {

// nettle rather than libcrypto: the archive code needs nettle anyway, and
// libcrypto is a large library to load for a digest.
std::string sha256(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t md[SHA256_DIGEST_SIZE];
#if NETTLE_VERSION_MAJOR >= 4
  sha256_digest(&ctx, md);
#else
  sha256_digest(&ctx, sizeof md, md);
#endif
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

}  // namespace vesmo::digest
