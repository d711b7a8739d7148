// The names an invoice's attachments get on disk. An attachment's name
// (NomeAttachment) comes from whoever wrote the invoice: here it becomes a
// plain file name that stays in its folder on every system and that no
// system runs or opens as a program or a page by its extension.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesmo::documents {

// The longest name, in bytes, an attachment's file gets: under 200, with
// room for the "_<n>" of a free name beside a taken one.
inline constexpr size_t kMaxAttachmentFileName = 190;

// The name of an invoice file without its ".p7m" endings and then ".xml"
// (in any case): "IT01234567890_0255T.xml.p7m" gives "IT01234567890_0255T".
std::string invoiceStem(std::string_view invoiceFileName);

// The attachment's own name made safe as the last part of a file name: every
// path separator, control or invisible direction character, character
// Windows refuses in names (< > : " / \ | ? *) and byte that is not UTF-8
// becomes "_"; a run of dots becomes one dot; dots and blanks at the start,
// and dots and blanks at the end, go; a name Windows keeps for its devices
// (CON, NUL, COM1, LPT1, ..., whatever follows the first dot) gets "_" in
// front. An empty result is "allegato". No length limit here.
std::string safeAttachmentName(std::string_view name);

// True when `name` ends in an extension an attachment's file keeps: pdf,
// jpg, jpeg, png, txt, xml, csv, zip, p7m, doc, docx, xls, xlsx, odt (in any
// case).
bool keepsExtension(std::string_view name);

// The file name of attachment `n` (from 1, counted across the file's
// documents) named `attachmentName` in the invoice file `invoiceFileName`:
// "<invoice stem>_allegato_<n>_<safe name>", ".bin" added unless the safe
// name keepsExtension. Past kMaxAttachmentFileName bytes the attachment's
// name (then, if need be, the invoice's) is cut on a character boundary,
// its extension kept.
std::string attachmentFileName(std::string_view invoiceFileName, int n, std::string_view attachmentName);

}  // namespace vesmo::documents
