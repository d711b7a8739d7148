// Signed invoices (.p7m): the invoice XML out of its CMS envelope, in every
// form such files circulate in, and plain XML invoices passed through.
//
// This extracts; it does not verify. Nothing here says a signature is valid
// or a signer trustworthy: the signer's name is what the envelope states.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesmo::documents {

// The largest file taken in. Invoices with attachments reach a few
// megabytes; the exchange system itself refuses files past 5 MB.
inline constexpr size_t kMaxSignedFileBytes = 50u << 20;
// An envelope inside an envelope (signed again by a second signer) is
// opened down to this many levels.
inline constexpr int kMaxEnvelopeLevels = 4;

struct Extracted {
  // The document exactly as it was signed (or the file itself when it
  // was plain XML).
  std::string xml;
  // The envelopes opened to reach it: 0 for a plain XML file.
  int levels = 0;
  // The common names of the signers whose certificate travels in the
  // envelopes, outermost envelope first.
  std::vector<std::string> signers;
};

// The document in `bytes`, which may be: plain XML (UTF-8 with or without
// BOM, or UTF-16 with BOM); a CMS SignedData envelope with the content
// attached, DER or BER (indefinite lengths, the content in pieces); the
// same as base64 text, with or without line breaks and armour; or an
// envelope inside another, up to kMaxEnvelopeLevels. `name` is the file's
// name for the error messages, each of which starts with it.
Result<Extracted> extractSigned(std::string_view bytes, const std::string& name);

// extractSigned on the contents of the file at `path` (UTF-8); a file past
// kMaxSignedFileBytes is refused before it is read.
Result<Extracted> extractSignedFile(const std::string& path);

// The name of the XML document inside a signed file of name `signedName`:
// every ".p7m" ending taken off (in any case), ".xml" added when what is
// left does not end in it. "IT01234567890_0255T.xml.p7m" gives
// "IT01234567890_0255T.xml", "fattura.P7M" gives "fattura.xml".
std::string xmlNameFor(std::string_view signedName);

}  // namespace vesmo::documents
