#include "files/zip_reader.h"

#include <cstdint>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "files/file_walk.h"
#include "platform/sha256.h"

namespace vesmo {

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive opens the file itself (it seeks to the central directory);
// the name is wide on Windows.
constexpr size_t kBlock = 64 * 1024;
[[maybe_unused]] int openPath(archive* a, const char* p) { return archive_read_open_filename(a, p, kBlock); }
[[maybe_unused]] int openPath(archive* a, const wchar_t* p) { return archive_read_open_filename_w(a, p, kBlock); }

std::string archiveText(archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "errore sconosciuto";
}

// Every regular file of the opened archive `a` to visit; `path` names it in
// the errors.
Status readEntries(archive* a, const std::string& path, size_t maxBytes,
                   const std::function<Status(const ZipFile&)>& visit) {
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return failf("lettura archivio {}: {}", path, archiveText(a));
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = archive_entry_pathname(entry);
    ZipFile file;
    file.name = utf8 != nullptr ? utf8 : (raw != nullptr ? raw : "");
    auto tooLarge = [&] { return failf("{}: più di {} byte", file.name, maxBytes); };
    bool keep = !(archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) > maxBytes);
    if (!keep) file.bytes = tooLarge();
    std::string bytes;
    digest::Sha256Stream hash;
    int64_t size = 0;
    bool damaged = false;
    char buf[64 * 1024];
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n == 0) break;
      if (n == ARCHIVE_FATAL) return failf("lettura archivio {}: {}", path, archiveText(a));
      if (n < 0) {
        // A damaged entry (a bad checksum, say): it is lost, the next
        // ones may still be read.
        file.bytes = failf("{}: {}", file.name, archiveText(a));
        damaged = true;
        break;
      }
      const std::string_view piece(buf, static_cast<size_t>(n));
      hash.update(piece);
      size += n;
      if (keep && bytes.size() + piece.size() > maxBytes) {
        keep = false;
        file.bytes = tooLarge();
        std::string().swap(bytes);
      }
      if (keep) bytes.append(piece);
    }
    if (!damaged) {
      file.size = size;
      file.sha256 = digest::hex(hash.digest());
      if (keep) file.bytes = std::move(bytes);
    }
    if (auto s = visit(file); !s) return s;
  }
}

}  // namespace

Status readZipFiles(const std::string& path, size_t maxBytes, const std::function<Status(const ZipFile&)>& visit) {
  std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
  if (!a) return failf("lettura archivio {}: memoria insufficiente", path);
  archive_read_support_format_zip_seekable(a.get());
  if (openPath(a.get(), fsPath(path).c_str()) != ARCHIVE_OK) {
    return failf("lettura archivio {}: {}", path, archiveText(a.get()));
  }
  return readEntries(a.get(), path, maxBytes, visit);
}

Status readZipBytes(std::string_view bytes, const std::string& name, size_t maxBytes,
                    const std::function<Status(const ZipFile&)>& visit) {
  std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
  if (!a) return failf("lettura archivio {}: memoria insufficiente", name);
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return failf("lettura archivio {}: {}", name, archiveText(a.get()));
  }
  return readEntries(a.get(), name, maxBytes, visit);
}

}  // namespace vesmo
