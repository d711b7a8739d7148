// Where the log file lies, once its folder has been found safe.
#pragma once

#include <string>

#include "base/error.h"

namespace vesmo::logger {

// GetFilenameLog, refused when the folder is not safe to hold the log: a
// link, another user's, or writable by others ("cartella di log non sicura:
// ..."). Only such a folder is refused; it is never changed.
Result<std::string> CheckedLogPath(const std::string& name);

}  // namespace vesmo::logger
