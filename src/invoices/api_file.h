// An invoice file as the portal's REST services hand it over, and writing
// it into a folder (api_file.cpp).
#pragma once

#include <string>

#include "base/error.h"

namespace vesmo {

// What fetchFileByAPI gives once the page's base64 text is decoded.
struct apiFileResponse {
  int Status = 0;                  // "status"
  std::string Bytes;               // decoded from "bodyBase64"
  std::string ContentDisposition;  // "contentDisposition"
  std::string ContentType;         // "contentType"
};

// One invoice file reply written into folder, under the name the portal
// gives (else id + suffix), never over an existing file, through a temporary
// name; gives its path. A status other than 200, an empty body or an HTML
// page (html_page.h) is an error.
Result<std::string> saveFatturaAPIFile(const std::string& folder, const std::string& id, const std::string& kind,
                                       const std::string& suffix, const apiFileResponse& r);

}  // namespace vesmo
