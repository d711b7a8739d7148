// The bytes of an XML invoice as UTF-8 text, whichever of the encodings
// invoices come in they were written in: UTF-8 with or without a byte-order
// mark, or a single-byte Western encoding named by the XML declaration
// (ISO-8859-1, windows-1252, ISO-8859-15).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo::documents {

// The encoding the XML declaration names, as written; "" without one.
std::string declaredEncoding(std::string_view xml);

// The document as UTF-8, without a byte-order mark. A file declared as
// ISO-8859-1 is read as windows-1252, its superset in the range files use
// (the euro sign at 0x80 in files labelled Latin-1 is common); UTF-16 and
// encodings of other scripts are refused, as is UTF-8 that is not valid
// (the error names the first bad byte).
Result<std::string> xmlTextToUtf8(std::string_view xml);

// Single-byte text to UTF-8.
std::string windows1252ToUtf8(std::string_view text);
std::string latin9ToUtf8(std::string_view text);

}  // namespace vesmo::documents

namespace vesmo::documents {

// The local name of the document's root element ("FatturaElettronica" for
// "<p:FatturaElettronica ...>"), found without reading the document: past
// the declaration, comments, processing instructions and a document type
// declaration. "" when the text holds no element or is not in an encoding
// xmlTextToUtf8 reads.
std::string rootElementName(std::string_view xml);

}  // namespace vesmo::documents
