// The invoice as a page to print: our own HTML template filled with what
// the reader found in the file (documents/invoice.h). Pure: no browser, no
// file; src/print turns the page into a PDF.
//
// Every text of the file is escaped; the page loads nothing (its
// Content-Security-Policy allows nothing but its own inline style) and holds
// no script. Each document of the file (a lotto has several) starts on a
// page of its own; long tables go on over several pages with their header
// repeated, for A4 paper.
#pragma once

#include <string>

#include "base/error.h"
#include "documents/invoice.h"

namespace vesmo::documents {

// The Content-Security-Policy of the page.
inline constexpr const char* kInvoicePagePolicy = "default-src 'none'; style-src 'unsafe-inline'";

// The page of `inv`. An invoice with detailErrors is not printed: the error
// holds each of them.
Result<std::string> invoiceHtml(const Invoice& inv);

}  // namespace vesmo::documents
