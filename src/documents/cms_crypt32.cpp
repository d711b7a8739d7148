// openEnvelope through CryptoAPI's message functions (crypt32), which every
// Windows has: the Windows build gains no library for it.
#include <windows.h>
#include <wincrypt.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "documents/cms.h"
#include "platform/windows_text.h"

namespace vesmo::documents {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct MessageClose {
  void operator()(void* m) const { CryptMsgClose(m); }
};
struct StoreClose {
  void operator()(void* s) const { CertCloseStore(s, 0); }
};
struct CertFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Message = std::unique_ptr<std::remove_pointer_t<HCRYPTMSG>, MessageClose>;
using Store = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, StoreClose>;
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

std::string lastError() { return os::win::errorText(GetLastError()); }

// One parameter of the decoded message, as bytes (into a std::string, or a
// std::vector whose buffer operator new aligns for any structure).
template <class Bytes>
bool readParam(HCRYPTMSG msg, DWORD type, DWORD index, Bytes& out) {
  DWORD size = 0;
  if (!CryptMsgGetParam(msg, type, index, nullptr, &size)) return false;
  out.resize(size);
  if (size == 0) return true;
  if (!CryptMsgGetParam(msg, type, index, out.data(), &size)) return false;
  out.resize(size);
  return true;
}

bool readDword(HCRYPTMSG msg, DWORD type, DWORD& value) {
  DWORD size = sizeof(value);
  return CryptMsgGetParam(msg, type, 0, &value, &size) != FALSE;
}

std::string commonName(PCCERT_CONTEXT cert) {
  void* oid = const_cast<char*>(szOID_COMMON_NAME);
  DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
  if (n <= 1) return "";  // only the terminating NUL: no such attribute
  std::wstring name(n, L'\0');
  n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), n);
  name.resize(n > 0 ? n - 1 : 0);
  return os::win::utf8(name);
}

std::vector<std::string> signerNames(HCRYPTMSG msg) {
  std::vector<std::string> names;
  DWORD count = 0;
  if (!readDword(msg, CMSG_SIGNER_COUNT_PARAM, count) || count == 0) return names;
  // The certificates that travel in the message.
  Store store(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg));
  if (!store) return names;
  std::vector<unsigned char> info;
  for (DWORD i = 0; i < count; ++i) {
    // The signer's issuer and serial number (or key identifier), laid out
    // as a CERT_INFO in a buffer the message fills.
    if (!readParam(msg, CMSG_SIGNER_CERT_INFO_PARAM, i, info) || info.size() < sizeof(CERT_INFO)) continue;
    Cert cert(CertGetSubjectCertificateFromStore(store.get(), kEncoding, reinterpret_cast<CERT_INFO*>(info.data())));
    if (!cert) continue;
    if (auto cn = commonName(cert.get()); !cn.empty()) names.push_back(std::move(cn));
  }
  return names;
}

}  // namespace

std::expected<Envelope, EnvelopeFailure> openEnvelope(std::string_view der) {
  if (der.size() > MAXDWORD) return std::unexpected(EnvelopeFailure{EnvelopeFault::Unreadable, ""});
  Message msg(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!msg) return std::unexpected(EnvelopeFailure{EnvelopeFault::Unreadable, lastError()});
  if (!CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()), TRUE)) {
    return std::unexpected(EnvelopeFailure{EnvelopeFault::Unreadable, lastError()});
  }
  DWORD type = 0;
  if (!readDword(msg.get(), CMSG_TYPE_PARAM, type)) {
    return std::unexpected(EnvelopeFailure{EnvelopeFault::Unreadable, lastError()});
  }
  if (type != CMSG_SIGNED) return std::unexpected(EnvelopeFailure{EnvelopeFault::NotSigned, ""});
  Envelope e;
  // A detached signature decodes with an empty content; an attached empty
  // one signs nothing we could read either.
  if (!readParam(msg.get(), CMSG_CONTENT_PARAM, 0, e.content) || e.content.empty()) {
    return std::unexpected(EnvelopeFailure{EnvelopeFault::Detached, ""});
  }
  e.signers = signerNames(msg.get());
  return e;
}

}  // namespace vesmo::documents
