/*
 * Loads a file into a string in one read, into a buffer sized by what the file system reported
 * beforehand; the size query, the open and the read each have their own error return.
 */
#include "platform/read_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "platform/utf8_paths.h"

namespace vesmo::os {

Result<std::string> readFileUpTo(const std::string& path, size_t maxBytes) {
  std::error_code ec;
  auto size = std::filesystem::file_size(fsPath(path), ec);
  if (ec) {
    return fail(Error(fmt::format("{}: {}", path, ec.message()),
                      ec == std::errc::no_such_file_or_directory ? ErrorKind::NotExist : ErrorKind::Generic));
  }
  if (size > maxBytes) return failf("{}: file troppo grande ({} byte, al massimo {})", path, size, maxBytes);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(openFile(path, "rb"), &std::fclose);
  if (!f) return fail(Error::fromErrno("open", path, errno));
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
  if (std::ferror(f.get())) return fail(Error::fromErrno("read", path, errno));
  // A file that shrank since its size was taken leaves zero bytes at the end, which are cut off
  // here; bytes added since then are not read.
  bytes.resize(got);
  return bytes;
}

}  // namespace vesmo::os
