// openEnvelope through OpenSSL's CMS functions.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

#include "documents/cms.h"

namespace vesmo::documents {
namespace {

struct CmsFree {
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
struct CertsFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

// The reason of the newest error in this thread's queue, which is emptied.
std::string libraryError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "";
}

std::string commonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at < 0) return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, value);
  if (n < 0) return "";
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return cn;
}

std::vector<std::string> signerNames(CMS_ContentInfo* cms) {
  std::vector<std::string> names;
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  std::unique_ptr<STACK_OF(X509), CertsFree> certs(CMS_get1_certs(cms));
  if (infos == nullptr || certs == nullptr) return names;
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, i);
    for (int j = 0; j < sk_X509_num(certs.get()); ++j) {
      X509* cert = sk_X509_value(certs.get(), j);
      if (CMS_SignerInfo_cert_cmp(info, cert) == 0) {
        if (auto cn = commonName(cert); !cn.empty()) names.push_back(std::move(cn));
        break;
      }
    }
  }
  return names;
}

}  // namespace

std::expected<Envelope, EnvelopeFailure> openEnvelope(std::string_view der) {
  ERR_clear_error();
  if (der.size() > static_cast<size_t>(LONG_MAX))
    return std::unexpected(EnvelopeFailure{EnvelopeFault::Unreadable, ""});
  auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
  if (!cms) return std::unexpected(EnvelopeFailure{EnvelopeFault::Unreadable, libraryError()});
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    return std::unexpected(EnvelopeFailure{EnvelopeFault::NotSigned, ""});
  }
  ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
  // An empty content signs nothing we could read: as good as detached.
  if (content == nullptr || *content == nullptr || ASN1_STRING_length(*content) == 0) {
    ERR_clear_error();
    return std::unexpected(EnvelopeFailure{EnvelopeFault::Detached, ""});
  }
  Envelope e;
  e.content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                   static_cast<size_t>(ASN1_STRING_length(*content)));
  e.signers = signerNames(cms.get());
  ERR_clear_error();
  return e;
}

}  // namespace vesmo::documents
