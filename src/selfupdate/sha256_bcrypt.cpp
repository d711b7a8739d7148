// SHA-256 through Windows' own cryptography (CNG).
#include <windows.h>
#include <bcrypt.h>

#include "selfupdate/install.h"

namespace vesmo::selfupdate {

std::string sha256(std::string_view data) {
  std::string digest(32, '\0');
  // The pseudo-handle of the SHA-256 provider needs no opening or closing.
  NTSTATUS st = ::BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0,
                             reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()),
                             reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()));
  if (st < 0) {
    // Older systems without the pseudo-handles: the classic sequence.
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return {};
    bool ok = ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
              ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                               static_cast<ULONG>(data.size()), 0) >= 0 &&
              ::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                                 0) >= 0;
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) return {};
  }
  return digest;
}

}  // namespace vesmo::selfupdate
