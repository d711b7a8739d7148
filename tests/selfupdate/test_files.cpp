/*
 * Builds zip, tar.gz and bzip2 data in memory: libarchive hands its output to a callback that
 * appends it to a string. The makers differ in the setup function they give writeArchive, which
 * then takes every entry through header and body and closes the archive. Failures to open, write
 * or close become exceptions. The remaining helpers handle a scratch folder and whole files as raw
 * bytes, converting between UTF-8 texts and filesystem paths.
 */
#include "test_files.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/utf8_paths.h"

namespace vesmo::selfupdate::testing {

namespace fs = std::filesystem;

namespace {

// Libarchive reads the result as the number of bytes consumed, so it must be the full len.
la_ssize_t appendTo(archive*, void* user, const void* buf, size_t len) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buf), len);
  return static_cast<la_ssize_t>(len);
}

// ARCHIVE_WARN is -20 and worse codes lie below it: a warning passes, while ARCHIVE_FAILED (-25)
// and ARCHIVE_FATAL (-30) throw.
void check(archive* a, int r) {
  if (r < ARCHIVE_WARN) throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

std::string writeArchive(const std::vector<ArchiveEntry>& entries, void (*setup)(archive*)) {
  std::string out;
  archive* a = archive_write_new();
  // Format and filters must be set before the archive is opened.
  setup(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the data, as the usual tools write
  check(a, archive_write_open(a, &out, nullptr, appendTo, nullptr));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, 1714557600, 0);
    switch (e.kind) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, 0);
        break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        // For a symlink, data holds the link's target and no body is written.
        archive_entry_set_symlink(entry, e.data.c_str());
        archive_entry_set_size(entry, 0);
        break;
    }
    check(a, archive_write_header(a, entry));
    if (e.kind == ArchiveEntry::File && !e.data.empty()) {
      // The result is a byte count or a negative error, so an error is passed on as ARCHIVE_FATAL
      // to make check throw.
      if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
    archive_entry_free(entry);
  }
  check(a, archive_write_close(a));
  archive_write_free(a);
  return out;
}

}  // namespace

std::string makeZip(const std::vector<ArchiveEntry>& entries) {
  return writeArchive(entries, [](archive* a) { archive_write_set_format_zip(a); });
}

std::string makeTarGz(const std::vector<ArchiveEntry>& entries) {
  return writeArchive(entries, [](archive* a) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  });
}

std::string makeBzip2(const std::string& data) {
  // The raw format stores the body alone, so the entry name "data" does not appear in the output.
  return writeArchive({{"data", data}}, [](archive* a) {
    archive_write_set_format_raw(a);
    archive_write_add_filter_bzip2(a);
  });
}

#ifdef _WIN32
// Windows users' folders are often named outside ASCII.
TempDir::TempDir() : dir_("vesmo-selfupdate-\xC3\xA8") {}
#else
TempDir::TempDir() : dir_("vesmo-selfupdate") {}
#endif

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give them back first.
  for (auto it = fs::recursive_directory_iterator(dir_.path(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Done before the iterator advances, because advancing is what opens this folder. dir_ is
    // destroyed after this body, when the permissions are already back.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

std::string TempDir::file(const std::string& name) const { return os::pathText(dir_.path() / os::fsPath(name)); }

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(os::pathText(e.path().filename()));
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(os::fsPath(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(os::fsPath(path), std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace vesmo::selfupdate::testing
