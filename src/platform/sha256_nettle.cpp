#include <nettle/sha2.h>
#include <nettle/version.h>

#include <cstdint>

#include "platform/sha256.h"

namespace vesmo::digest {

// nettle rather than libcrypto: the archive code needs nettle anyway, and
// libcrypto is a large library to load for a digest.
struct Sha256Stream::State {
  sha256_ctx ctx;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) { sha256_init(&state_->ctx); }
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) {
  sha256_update(&state_->ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
}

std::string Sha256Stream::digest() {
  uint8_t md[SHA256_DIGEST_SIZE];
#if NETTLE_VERSION_MAJOR >= 4
  sha256_digest(&state_->ctx, md);
#else
  sha256_digest(&state_->ctx, sizeof md, md);
#endif
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

}  // namespace vesmo::digest
