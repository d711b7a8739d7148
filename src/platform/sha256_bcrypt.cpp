// SHA-256 through Windows' own cryptography (CNG).
#include <windows.h>
#include <bcrypt.h>

#include "platform/sha256.h"

namespace vesmo::digest {

std::string sha256(std::string_view data) {
  std::string digest(32, '\0');
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return {};
  bool ok = ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
            ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                             static_cast<ULONG>(data.size()), 0) >= 0 &&
            ::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()), 0) >=
                0;
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  // An empty digest matches no other: a comparison with it fails.
  if (!ok) return {};
  return digest;
}

}  // namespace vesmo::digest
