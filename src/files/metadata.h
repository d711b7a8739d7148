// Metadata files of invoices: reading the invoice file name they record and
// renaming them after it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "files/downloads.h"

namespace vesmo {

struct metadatoXML {
  std::string Nome;
  std::string Valore;
};

struct metadatiFatturaXML {
  std::vector<metadatoXML> Metadati;
};

// The prefix of the names the portal gives to metadata files.
inline constexpr std::string_view kMetadataFilePrefix = "informazioni_associate";
inline constexpr std::string_view kMetadataFileSuffix = "_metaDato.xml";

// The longest file name (one path element) the file systems we write to
// take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

namespace detail {
constexpr size_t decimalDigits(long long n) { return n < 10 ? 1 : 1 + decimalDigits(n / 10); }
}  // namespace detail

// The longest sanitised name: room is left for the "_<n>" that
// buildUniqueTargetPath adds when the name is taken, and for the longest
// suffix a name gets after it: the metadata suffix when a metadata file is
// renamed, the partial-file suffix while a file is written.
inline constexpr size_t kMaxMetadataNameBytes = kMaxFileNameBytes -
                                                std::max(kMetadataFileSuffix.size(), kPartialFileSuffix.size()) - 1 -
                                                detail::decimalDigits(kMaxUniqueNameAttempts);

// name trimmed of white space, with each character that Windows forbids in
// file names (\ / : * ? " < > |), each control character (U+0000-U+001F,
// U+007F-U+009F), each bidirectional control (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) and each byte that is not UTF-8 replaced by
// "_", so the result is valid UTF-8. A result longer than
// kMaxMetadataNameBytes bytes is cut at a character boundary before its
// extension, which stays whole: "_metaDato.xml", ".xml.p7m", ".xml", ".p7m"
// (any letter case), else a last ".<ext>" of at most kMaxKeptExtensionBytes.
std::string sanitizeMetadataFileName(std::string_view name);
inline constexpr size_t kMaxKeptExtensionBytes = 16;

// Parses a metadata document (UTF-8 only) into its direct "metadato"
// children. Fails with "xml metadati non valido: <cause>".
Result<metadatiFatturaXML> parseMetadati(std::string_view xml);

// The sanitised value of the first "metadato" whose name is "nomefile"
// (trimmed, any case) in the file at path.
Result<std::string> extractNomeFileFromMetadata(const std::string& path);

struct RenameOutcome {
  int renamed = 0;  // files renamed before the end or the first failure
  Status status;    // the first failure, if any
};

// Renames every "informazioni_associate*" file directly in folder to
// "<nomefile>_metaDato.xml" (numbered when taken), in name order, stopping at
// the first failure.
RenameOutcome renameMetadataFiles(const std::string& folder);

}  // namespace vesmo
