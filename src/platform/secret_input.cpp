// The part of reading a secret that is the same everywhere: a line from a
// stream that is not a terminal.
#include "platform/secret_input.h"

#include <cerrno>

namespace vesmo::os {

Result<std::optional<std::string>> readPlainLine(std::FILE* in) {
  std::string line;
  bool any = false;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (std::ferror(in) != 0) return fail(Error::fromErrno("lettura dallo standard input", errno));
  if (!any) return std::optional<std::string>();
  if (line.ends_with('\r')) line.pop_back();
  return std::optional<std::string>(std::move(line));
}

}  // namespace vesmo::os
