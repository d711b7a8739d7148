// Metadata files of invoices: reading the invoice file name they record and
// renaming them after it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// name trimmed of white space, with each character that Windows forbids in
// file names (\ / : * ? " < > |) and NUL replaced by "_".
std::string sanitizeMetadataFileName(std::string_view name);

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

// Shell-style match of a whole name: "*" any run, "?" one character, "[...]"
// a class ("[!...]" / "[^...]" negated, ranges, "\" escapes). Letter case
// is exact. A malformed pattern is an error.
Result<bool> matchNamePattern(std::string_view pattern, std::string_view name);

}  // namespace vesmo
