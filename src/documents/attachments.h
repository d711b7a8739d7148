// An invoice's attachments (its Allegati) written out as files beside it,
// for `vesmo estrai --allegati` and for the download folder of `vesmo
// fatture --allegati`. Names follow attachment_names.h; contents are
// decoded here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "documents/attachment_names.h"
#include "documents/invoice.h"
#include "logger/logger.h"

namespace vesmo::documents {

// The largest attachment written, decoded and unpacked: the reader's limit.
inline constexpr size_t kMaxAttachmentBytes = kMaxInvoiceBytes;

// What an attachment's file holds: its base64 text decoded (nothing but the
// base64 alphabet, padding, blanks and line ends is taken), and for
// AlgoritmoCompressione ZIP the one file of the zip when it holds exactly
// one. A zip of several files, or one that cannot be unpacked (damaged, its
// file past kMaxAttachmentBytes), is written as the zip it is; `note` says
// why in the second case, and for a compression other than ZIP.
struct AttachmentContent {
  std::string bytes;
  std::string note;
};
Result<AttachmentContent> attachmentContent(const Attachment& a);

struct WrittenAttachments {
  std::vector<std::string> paths;  // written, in the file's order
  std::vector<Error> failures;     // the invoice unreadable, or one per attachment that failed
};

// The attachments of the invoice `xml`, whose file is named `invoiceFileName`
// (attachmentFileName names them after it), written into `folder`. `label`
// names the invoice in messages. A file is never replaced: a name already
// taken gets the first free one beside it (stem_1.ext) and a warning on
// `log`, as does a zip written as it is for a fault of its own. An
// attachment that fails (bad base64, a file that cannot be written) is one
// failure naming the invoice and the attachment; the others go on.
WrittenAttachments writeAttachments(std::string_view xml, const std::string& label, std::string_view invoiceFileName,
                                    const std::string& folder, const logger::LoggerPtr& log);

// True for a name whose file's attachments are written: a signed file
// (".p7m"), or an XML file that is not one of the portal's metadata files
// ("_metaDato.xml", "_MT_001.xml").
bool isInvoiceName(std::string_view name);

// Of `paths` (files, in any folders), those whose attachments are written,
// in the same order: every invoice name, except a plain XML file beside a
// signed file that gives its name (xmlNameFor), which holds the same
// invoice and so the same attachments.
std::vector<std::string> attachmentSources(const std::vector<std::string>& paths);

// vesmo fatture --allegati: the attachments of every invoice file directly
// in the download folder (attachmentSources) written beside it. Failures are
// warnings naming the file; the download goes on. Gives the names of the
// files written.
std::vector<std::string> addAttachments(const std::string& folder, const logger::LoggerPtr& log);

}  // namespace vesmo::documents
