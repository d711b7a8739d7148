#include "documents/signed_file.h"

#include "documents/base64_text.h"
#include "documents/cms.h"
#include "platform/read_file.h"

namespace vesmo::documents {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// Tag of an ASN.1 SEQUENCE, the first byte of every CMS envelope.
constexpr unsigned char kSequenceTag = 0x30;
// Base64 inside base64 happens; more than this is no invoice.
constexpr int kMaxTextLevels = 2;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool looksLikeXml(std::string_view s) {
  if (s.starts_with(kUtf16LeBom) || s.starts_with(kUtf16BeBom)) return s.size() > 2;
  if (s.starts_with(kUtf8Bom)) s.remove_prefix(kUtf8Bom.size());
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  return i < s.size() && s[i] == '<';
}

std::string envelopeMessage(const EnvelopeFailure& f) {
  switch (f.fault) {
    case EnvelopeFault::NotSigned: return "la busta CMS non è una busta firmata (SignedData)";
    case EnvelopeFault::Detached: return "la busta firmata non contiene il documento (firma separata, detached)";
    case EnvelopeFault::Unreadable: break;
  }
  std::string msg = "busta firmata illeggibile (file troncato o danneggiato)";
  if (!f.detail.empty()) msg += ": " + f.detail;
  return msg;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

Result<Extracted> extractSigned(std::string_view bytes, const std::string& name) {
  if (bytes.size() > kMaxSignedFileBytes) {
    return failf("{}: file troppo grande ({} byte, al massimo {})", name, bytes.size(), kMaxSignedFileBytes);
  }
  if (bytes.empty()) return failf("{}: file vuoto", name);
  Extracted out;
  std::string held;  // what the last step produced; `bytes` may point into it
  int textLevels = 0;
  while (!looksLikeXml(bytes)) {
    std::string next;
    if (static_cast<unsigned char>(bytes.front()) == kSequenceTag) {
      if (out.levels == kMaxEnvelopeLevels) {
        return failf("{}: più di {} buste firmate una dentro l'altra", name, kMaxEnvelopeLevels);
      }
      auto env = openEnvelope(bytes);
      if (!env) return failf("{}: {}", name, envelopeMessage(env.error()));
      ++out.levels;
      out.signers.insert(out.signers.end(), env->signers.begin(), env->signers.end());
      next = std::move(env->content);
    } else if (looksLikeBase64Text(bytes)) {
      if (textLevels == kMaxTextLevels)
        return failf("{}: testo base64 dentro un testo base64, più di {} volte", name, kMaxTextLevels);
      auto decoded = decodeBase64Text(bytes);
      if (!decoded) return failf("{}: {}", name, decoded.error().message());
      ++textLevels;
      next = std::move(*decoded);
    } else if (out.levels > 0) {
      return failf("{}: il documento firmato non è un file XML", name);
    } else {
      return failf("{}: non è né un file XML né una busta firmata (.p7m)", name);
    }
    held = std::move(next);
    bytes = held;
  }
  out.xml = held.empty() ? std::string(bytes) : std::move(held);
  return out;
}

Result<Extracted> extractSignedFile(const std::string& path) {
  auto bytes = os::readFileUpTo(path, kMaxSignedFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return extractSigned(*bytes, path);
}

std::string xmlNameFor(std::string_view signedName) {
  constexpr std::string_view kP7m = ".p7m";
  while (endsWithNoCase(signedName, kP7m)) signedName.remove_suffix(kP7m.size());
  std::string name(signedName);
  if (!endsWithNoCase(name, ".xml")) name += ".xml";
  return name;
}

}  // namespace vesmo::documents
