// One CMS (PKCS #7) SignedData envelope, opened by the system's own
// cryptographic library: OpenSSL's libcrypto on Linux (cms_openssl.cpp),
// CryptoAPI's message functions on Windows (cms_crypt32.cpp).
//
// Opening is all it does: what the envelope carries and who it says signed
// it. No signature is checked and no certificate is trusted.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vesmo::documents {

struct Envelope {
  // The signed content, as it was signed (a content split into several
  // pieces comes back joined).
  std::string content;
  // The subject common names of the signers whose certificate travels in
  // the envelope, in the envelope's order; a signer without one is left out.
  std::vector<std::string> signers;
};

enum class EnvelopeFault {
  Unreadable,  // not a CMS structure at all, or a truncated or damaged one
  NotSigned,   // a CMS structure of another kind (enveloped, digested, ...)
  Detached,    // a signature without the content it signs
};

struct EnvelopeFailure {
  EnvelopeFault fault;
  // The library's own words, for the user's error message; may be empty.
  std::string detail;
};

// Opens the DER or BER bytes of an envelope (definite or indefinite
// lengths, the content whole or in pieces).
std::expected<Envelope, EnvelopeFailure> openEnvelope(std::string_view der);

}  // namespace vesmo::documents
