// A page of the portal where a file was expected: the sign-in page the
// portal serves in place of a file once its session has ended, or an error
// page. Such a page is never an invoice nor its metadata, whatever name it
// comes under.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo {

// How many of a file's first bytes tell whether it is a page.
inline constexpr size_t kHtmlSniffBytes = 4096;

// True when a file reply is an HTML page. By its bytes: after an optional
// byte-order mark, blanks, an XML declaration and comments, they open an
// HTML document ("<!DOCTYPE html", "<html", in any letter case). By its
// Content-Type (text/html, application/xhtml+xml; empty when unknown): a
// page, unless the bytes are plainly an XML document (a declaration, or a
// root element no HTML page has: prefixed or with capitals, such as
// "<p:FatturaElettronica") or a CMS envelope (DER or its base64).
bool isHtmlPage(std::string_view contentType, std::string_view bytes);

// isHtmlPage of a file on disk by its first bytes, with no Content-Type.
Result<bool> fileIsHtmlPage(const std::string& path);

// The error of a file that came as an HTML page: "<what>: pagina HTML al
// posto del file".
Error htmlPageError(std::string_view what);

}  // namespace vesmo
