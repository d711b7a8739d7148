// Reading a zip archive's files one by one, such as the archives vesmo
// writes and the ones the portal's bulk download gives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo {

// One file of the archive: its name as stored (UTF-8 where the archive says
// so) and its bytes, or why they could not be held (an entry larger than the
// caller's limit, a damaged entry). Its size and SHA-256 digest (lowercase
// hexadecimal) are taken as it is read, whatever its size: both stay 0 and
// empty only for a damaged entry.
struct ZipFile {
  std::string name;
  Result<std::string> bytes;
  int64_t size = 0;
  std::string sha256;
};

// Calls visit for every regular file of the zip archive at path, in the
// archive's order; folders and links are passed over. An entry whose size is
// past maxBytes is read for its digest, not kept: its bytes are an error
// naming it. An archive
// that cannot be opened or read further ends the walk with an error naming
// path; an error of visit ends it and is returned.
Status readZipFiles(const std::string& path, size_t maxBytes, const std::function<Status(const ZipFile&)>& visit);

// The same for an archive held in memory (a zip inside another file);
// `name` names it in the errors.
Status readZipBytes(std::string_view bytes, const std::string& name, size_t maxBytes,
                    const std::function<Status(const ZipFile&)>& visit);

}  // namespace vesmo
