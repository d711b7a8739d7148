/*
 * Lists folders in byte order of their names and walks trees on top of that. walkSorted starts
 * walkInto, which takes one folder's sorted listing, hands each entry to the visitor and calls
 * itself for real folders. Listing failures are described by fsError, and an error at any depth
 * ends the whole walk.
 */
#include "files/file_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo {

namespace {

Status walkInto(const std::string& dir, const std::string& relDir, const WalkVisitor& visit) {
  auto entries = listSorted(dir);
  if (!entries) return fail(entries.error());
  for (const auto& e : *entries) {
    WalkEntry w;
    w.path = path::join({dir, e.name});
    // relDir is empty only for the root's own entries, which must not start with a separator.
    w.relative = relDir.empty() ? e.name : relDir + path::separator(path::kNative) + e.name;
    w.name = e.name;
    w.isDir = e.isDir;
    if (auto s = visit(w); !s) return s;
    // isDir dates from the listing, before visit ran: if the visitor removes the folder, listing
    // it fails and ends the walk.
    if (w.isDir) {
      if (auto s = walkInto(w.path, w.relative, visit); !s) return s;
    }
  }
  return {};
}

}  // namespace

Error fsError(std::string_view op, std::string_view path, const std::error_code& ec) {
  ErrorKind kind = ErrorKind::Generic;
  if (ec == std::errc::no_such_file_or_directory) {
    kind = ErrorKind::NotExist;
  } else if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) {
    kind = ErrorKind::Exist;
  } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    kind = ErrorKind::Permission;
  }
  return Error(fmt::format("{} {}: {}", op, path, ec.message()), kind);
}

Result<std::vector<DirEntry>> listSorted(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(fsPath(folder), ec);
  if (ec) return fail(fsError("open", folder, ec));
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeEc;
    // symlink_status: a link to a folder is not walked into.
    auto st = it->symlink_status(typeEc);
    // An entry whose type cannot be read is still listed, as a non-folder.
    out.push_back({pathText(it->path().filename()), !typeEc && st.type() == fs::file_type::directory});
  }
  // A failed increment turns the iterator into the end one, so the loop just stops; without this
  // check a partial listing would pass as complete.
  if (ec) return fail(fsError("open", folder, ec));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Status walkSorted(const std::string& root, const WalkVisitor& visit) { return walkInto(root, "", visit); }

}  // namespace vesmo
