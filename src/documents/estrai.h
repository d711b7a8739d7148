// The XML of signed invoices written out beside them: for one file, for the
// signed files of a folder or of a zip archive (vesmo estrai, and with
// --allegati the invoices' attachments too), and for the files of a
// download folder before it is archived (vesmo fatture --xml).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "documents/signed_file.h"
#include "logger/logger.h"

namespace vesmo::documents {

// True for a name that ends in ".p7m", in any case.
bool isSignedName(std::string_view name);

// Writes `xml` as the file `target`, through a temporary file beside it
// that replaces `target` only when complete.
Status writeFileReplacing(const std::string& target, std::string_view xml);

// Each signed file directly in `folder` ("*.p7m") gets the XML inside it
// written beside it under xmlNameFor(its name). A file that cannot be
// opened keeps its original alone and is logged as a warning naming it; a
// name already taken by another file is left as it is (warning too). Gives
// how many XML files were written.
int addSignedXml(const std::string& folder, const logger::LoggerPtr& log);

// vesmo estrai: every path is a signed file (its XML written beside it), a
// folder (every signed file below it, likewise) or a zip archive (the XML
// of every signed file in it written into a folder beside the archive named
// as the archive without ".zip", the archive's own folders kept). An XML
// whose name an earlier file of the run took ("x.xml.p7m", then
// "x.xml.p7m.p7m") goes under a free name beside it (x_1.xml), with a
// warning. Each written path goes to `out` as one line as soon as it is
// written; a file that fails is logged with its name and the others go on.
// Fails, once all are done, when any file failed.
//
// With `attachments` (vesmo estrai --allegati) every invoice read, signed
// or plain XML (in a folder or an archive: attachmentSources), also has its
// attachments written beside its XML (writeAttachments), each path printed
// as a line; an attachment that fails counts as a failed file. A plain XML
// file is only read, never written again.
Status Estrai(const std::vector<std::string>& paths, std::FILE* out, const logger::LoggerPtr& log,
              bool attachments = false);

}  // namespace vesmo::documents
