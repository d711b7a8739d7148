#include "selfupdate/install.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

#include "platform/os.h"
#include "platform/paths.h"
#include "platform/utf8_paths.h"

namespace vesmo::selfupdate {

namespace fs = std::filesystem;

namespace {

Error fsError(std::string_view op, std::string_view what, const std::error_code& ec) {
  ErrorKind kind = ErrorKind::Generic;
  if (ec == std::errc::no_such_file_or_directory) kind = ErrorKind::NotExist;
  else if (ec == std::errc::file_exists) kind = ErrorKind::Exist;
  else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) kind = ErrorKind::Permission;
  return Error(fmt::format("{} {}: {}", op, what, ec.message()), kind);
}

// Receives the unpacked executable piece by piece.
using Sink = std::function<Status(const char* data, size_t len)>;
// Feeds the unpacked executable to a Sink.
using Producer = std::function<Status(const Sink&)>;

Error tooLarge(uint64_t limit) {
  return Error(fmt::format("unpacked file is larger than {} bytes, refusing to install it", limit));
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

Error archiveError(archive* a) {
  const char* msg = archive_error_string(a);
  return Error(msg != nullptr ? msg : "archive read failed");
}

// Streams the data of the current entry into `sink`.
Status copyEntry(archive* a, const Sink& sink) {
  char buf[64 * 1024];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return fail(archiveError(a));
    if (n == 0) return {};
    if (auto s = sink(buf, static_cast<size_t>(n)); !s) return s;
  }
}

using ArchiveSetup = std::function<void(archive*)>;

Result<ArchivePtr> openArchive(std::string_view data, const ArchiveSetup& setup) {
  ArchivePtr a(archive_read_new());
  if (!a) return fail("unable to start the archive reader");
  setup(a.get());
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) return fail(archiveError(a.get()));
  return a;
}

// The one regular file of a gzip-compressed tar archive, read whole.
Result<std::string> readTarGz(std::string_view data, uint64_t limit) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b) {
    return fail("gzip: invalid header");
  }
  auto a = openArchive(data, [](archive* ar) {
    archive_read_append_filter(ar, ARCHIVE_FILTER_GZIP);
    archive_read_support_format_tar(ar);
  });
  if (!a) return fail(a.error());
  std::optional<std::string> content;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a->get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archiveError(a->get()));
    // Folders, links and special files are not the executable.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    if (content) return fail("TAR.GZ archive contains more than one file");
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<uint64_t>(archive_entry_size(entry)) > limit) {
      return fail(tooLarge(limit));
    }
    std::string body;
    auto s = copyEntry(a->get(), [&](const char* p, size_t n) -> Status {
      if (body.size() + n > limit) return fail(tooLarge(limit));
      body.append(p, n);
      return {};
    });
    if (!s) return fail(s.error());
    content = std::move(body);
  }
  if (!content) return fail("TAR.GZ archive does not contain a file");
  return std::move(*content);
}

ArchiveSetup zipSetup() {
  return [](archive* ar) { archive_read_support_format_zip_seekable(ar); };
}

// A zip archive without entries is only its end-of-directory record, which
// the archive reader does not take for a zip.
bool isEmptyZip(std::string_view data) {
  return data.size() >= 22 && data.starts_with(std::string_view("PK\x05\x06", 4)) && data[8] == 0 && data[9] == 0 &&
         data[10] == 0 && data[11] == 0;
}

// Checks that a zip archive holds exactly one entry, a file.
Status checkZip(std::string_view data) {
  if (isEmptyZip(data)) return fail("ZIP archive contains more than one file");
  auto a = openArchive(data, zipSetup());
  if (!a) return fail(a.error());
  int entries = 0;
  bool isFile = false;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a->get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archiveError(a->get()));
    entries++;
    isFile = archive_entry_filetype(entry) == AE_IFREG;
    if (entries > 1) break;
  }
  if (entries != 1) return fail("ZIP archive contains more than one file");
  if (!isFile) return fail("ZIP archive does not contain a file");
  return {};
}

Status streamZip(std::string_view data, const Sink& sink) {
  auto a = openArchive(data, zipSetup());
  if (!a) return fail(a.error());
  archive_entry* entry = nullptr;
  if (archive_read_next_header(a->get(), &entry) < ARCHIVE_WARN) return fail(archiveError(a->get()));
  return copyEntry(a->get(), sink);
}

Status streamBzip2(std::string_view data, const Sink& sink) {
  if (!std::string_view(data).starts_with("BZh")) return fail("bzip2 data invalid: bad magic value");
  auto a = openArchive(data, [](archive* ar) {
    archive_read_append_filter(ar, ARCHIVE_FILTER_BZIP2);
    archive_read_support_format_raw(ar);
  });
  if (!a) return fail(a.error());
  archive_entry* entry = nullptr;
  int r = archive_read_next_header(a->get(), &entry);
  if (r == ARCHIVE_EOF) return {};
  if (r < ARCHIVE_WARN) return fail(archiveError(a->get()));
  return copyEntry(a->get(), sink);
}

// A fresh name "vesmo<random digits>" in `dir`, taken by `create`; a name
// already there (an error of kind Exist) is never reused, another is tried.
Result<std::string> takeTempName(const std::string& dir, std::string_view op,
                                 const std::function<Status(const std::string&)>& create) {
  std::random_device rd;
  std::mt19937 gen(rd());
  for (int attempt = 0; attempt < 10000; attempt++) {
    std::string name = path::join({dir, "vesmo" + std::to_string(gen())});
    auto s = create(name);
    if (s) return name;
    if (s.error().kind() != ErrorKind::Exist) return fail(s.error());
  }
  return failf("{} {}: unable to create a temporary file", op, path::join({dir, "vesmo*"}));
}

void removeQuietly(const std::string& p) {
  std::error_code ec;
  fs::remove(os::fsPath(p), ec);
}

// A new file "vesmo<random digits>" in `dir`, opened for writing; never an
// existing one.
Result<std::pair<std::FILE*, std::string>> createTemp(const std::string& dir) {
  std::FILE* f = nullptr;
  auto name = takeTempName(dir, "open", [&](const std::string& n) -> Status {
#ifdef _WIN32
    // O_EXCL through the C runtime's own open: not every Windows C runtime
    // takes fopen's "x".
    int fd = ::_wopen(os::fsPath(n).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return fail(Error::fromErrno("open", n, errno));
    f = ::_fdopen(fd, "wb");
    if (f == nullptr) {
      Error e = Error::fromErrno("open", n, errno);
      ::_close(fd);
      removeQuietly(n);
      return fail(e);
    }
#else
    f = std::fopen(n.c_str(), "wbx");
    if (f == nullptr) return fail(Error::fromErrno("open", n, errno));
#endif
    return {};
  });
  if (!name) return fail(name.error());
  return std::pair{f, *name};
}

Status renameWith(const RenameFn& rename, const std::string& from, const std::string& to) {
  return rename ? rename(from, to) : renameFile(from, to);
}

#ifndef _WIN32
// Puts `fresh` at `target` and keeps what was there as the backup, without
// a moment in which `target` is missing: the old file gets a second name
// (a hard link, or a copy) beside it, the new one is renamed over `target`
// in one step, and only then does the second name become the backup. When
// a step fails, `target` and the earlier backup are what they were.
//
// (Windows cannot replace a running executable, only rename it: its variant
// moves the target to the backup with removeOldBinary, moves `fresh` in and
// moves the backup back when that fails.)
Status replaceKeepingBackup(const std::string& fresh, const std::string& dir, const std::string& target, bool hadTarget,
                            const RenameFn& rename) {
  if (!hadTarget) return renameWith(rename, fresh, target);

  auto kept = takeTempName(dir, "link", [&](const std::string& n) { return linkOrCopy(target, n); });
  if (!kept) return fail(Error::wrapPrefix("unable to rename target file: ", kept.error()));

  if (auto moved = renameWith(rename, fresh, target); !moved) {
    removeQuietly(*kept);
    return moved;
  }

  // A folder in the backup's place that is empty goes, as an earlier backup
  // would; anything else there is replaced by the rename or stops it.
  const std::string backup = backupPath(dir, target);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(os::fsPath(backup), ec))) fs::remove(os::fsPath(backup), ec);
  if (auto s = renameWith(rename, *kept, backup); !s) {
    // Put the old executable back in its place.
    if (auto back = renameWith(rename, *kept, target); !back) {
      return fail(Error::wrap(fmt::format("unable to rename target file: {} (the previous executable is kept as {})",
                                          s.error().message(), *kept),
                              s.error()));
    }
    return fail(Error::wrapPrefix("unable to rename target file: ", s.error()));
  }
  return {};
}
#else
// A running executable can be renamed but not overwritten or deleted: the
// target moves aside to the backup name, `fresh` takes its place, and when
// that fails the backup goes back. If even that fails, the error says where
// the previous executable is.
Status replaceKeepingBackup(const std::string& fresh, const std::string& dir, const std::string& target, bool hadTarget,
                            const RenameFn& rename) {
  if (!hadTarget) return renameWith(rename, fresh, target);
  if (auto s = removeOldBinary(dir, target, rename); !s) return s;
  const std::string backup = backupPath(dir, target);
  if (auto moved = renameWith(rename, fresh, target); !moved) {
    if (auto back = renameWith(rename, backup, target); !back) {
      return fail(Error::wrap(fmt::format("{} (the previous executable is kept as {})", moved.error().message(),
                                          backup),
                              moved.error()));
    }
    return moved;
  }
  return {};
}
#endif

}  // namespace

Status renameFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(os::fsPath(from), os::fsPath(to), ec);
  if (ec) return fail(fsError("rename", from + " " + to, ec));
  return {};
}

std::string backupPath(const std::string& dir, const std::string& target) {
  return path::join({dir, path::base(target) + ".bak"});
}

Status linkOrCopy(const std::string& from, const std::string& to, bool allowLink) {
  if (allowLink) {
    std::error_code ec;
    fs::create_hard_link(os::fsPath(from), os::fsPath(to), ec);
    if (!ec) return {};
    if (ec == std::errc::file_exists) return fail(fsError("link", from + " " + to, ec));
    // A file system without hard links: a copy does as well.
  }
  std::error_code ec;
  // copy_file refuses an existing `to` and gives the copy the permission
  // bits of `from`.
  fs::copy_file(os::fsPath(from), os::fsPath(to), fs::copy_options::none, ec);
  if (ec) {
    if (ec != std::errc::file_exists) removeQuietly(to);
    return fail(fsError("copy", from + " " + to, ec));
  }
  return {};
}

Status removeOldBinary(const std::string& dir, const std::string& target, const RenameFn& rename) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(os::fsPath(target), ec))) return {};
  std::string backup = backupPath(dir, target);
  fs::remove(os::fsPath(backup), ec);  // a stale backup that cannot go shows up in the rename below
  auto s = rename ? rename(target, backup) : renameFile(target, backup);
  if (!s) return fail(Error::wrapPrefix("unable to rename target file: ", s.error()));
  return {};
}

Status extractToFile(std::string_view data, std::string_view assetName, const std::string& target,
                     const Printer& printer, uint64_t maxPayload, const RenameFn& rename) {
  // The extension: from the last "." after the last path separator.
  std::string_view ext;
  size_t slash = assetName.find_last_of("/\\");
  size_t dot = assetName.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) ext = assetName.substr(dot);

  // Everything that can be checked before writing is checked first.
  Producer produce;
  std::string tarContent;
  if (ext == ".gz") {
    if (!assetName.ends_with(".tar.gz")) return failf("unsupported .gz archive format: {}", assetName);
    auto content = readTarGz(data, maxPayload);
    if (!content) return fail(content.error());
    tarContent = std::move(*content);
    produce = [&](const Sink& sink) { return sink(tarContent.data(), tarContent.size()); };
  } else if (ext == ".bz2") {
    produce = [&](const Sink& sink) { return streamBzip2(data, sink); };
  } else if (ext == ".zip") {
    if (auto s = checkZip(data); !s) return s;
    produce = [&](const Sink& sink) { return streamZip(data, sink); };
  } else {
    produce = [&](const Sink& sink) { return sink(data.data(), data.size()); };
  }

  std::string dir = path::dir(target);
  auto tmp = createTemp(dir);
  if (!tmp) return fail(tmp.error());
  auto [file, tmpName] = *tmp;
  auto discard = [&, tmpName = tmpName](std::FILE* open) {
    if (open != nullptr) std::fclose(open);
    std::error_code ec;
    fs::remove(os::fsPath(tmpName), ec);
  };

  uint64_t written = 0;
  Status copied = produce([&](const char* p, size_t n) -> Status {
    if (written + n > maxPayload) return fail(tooLarge(maxPayload));
    if (std::fwrite(p, 1, n, file) != n) return fail(Error::fromErrno("write", tmpName, errno));
    written += n;
    return {};
  });
  if (!copied) {
    discard(file);
    return copied;
  }
  if (auto s = os::syncFile(file, tmpName); !s) {
    discard(file);
    return s;
  }
  if (std::fclose(file) != 0) {
    Error e = Error::fromErrno("close", tmpName, errno);
    discard(nullptr);
    return fail(e);
  }

  // The mode of the file being replaced, or rwxr-xr-x for a new one. It is
  // given to the new file before it takes the target's place, so the target
  // is never there without its permission bits.
  std::error_code ec;
  fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                   fs::perms::others_exec;
  auto st = fs::symlink_status(os::fsPath(target), ec);
  bool hadTarget = !ec && fs::exists(st);
  if (hadTarget) mode = st.permissions() & fs::perms::mask;
  fs::permissions(os::fsPath(tmpName), mode, fs::perm_options::replace, ec);
  if (ec) {
    Error e = fsError("chmod", tmpName, ec);
    discard(nullptr);
    return fail(e);
  }

  if (auto s = replaceKeepingBackup(tmpName, dir, target, hadTarget, rename); !s) {
    discard(nullptr);
    return s;
  }
  emit(printer, "saved {} bytes in {}\n", written, target);
  return {};
}

}  // namespace vesmo::selfupdate
