// SHA-256 through Windows' own cryptography (CNG).
#include <windows.h>

#include <algorithm>

#include <bcrypt.h>

#include "platform/sha256.h"

namespace vesmo::digest {

// A failure anywhere leaves `ok` false: the digest is then empty, which
// matches no other.
struct Sha256Stream::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (alg != nullptr) ::BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.ok = ::BCryptOpenAlgorithmProvider(&s.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
         ::BCryptCreateHash(s.alg, &s.hash, nullptr, 0, nullptr, 0, 0) >= 0;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) {
  State& s = *state_;
  // BCryptHashData takes at most 4 GiB at a time.
  while (s.ok && !data.empty()) {
    const auto n = static_cast<ULONG>(std::min<size_t>(data.size(), 1u << 30));
    s.ok = ::BCryptHashData(s.hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), n, 0) >= 0;
    data.remove_prefix(n);
  }
}

std::string Sha256Stream::digest() {
  State& s = *state_;
  std::string out(kSha256Bytes, '\0');
  if (!s.ok ||
      ::BCryptFinishHash(s.hash, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0) < 0) {
    s.ok = false;
    return {};
  }
  s.ok = false;
  return out;
}

}  // namespace vesmo::digest
