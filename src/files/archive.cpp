#include "files/archive.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "base/unicode.h"
#include "base/utf8.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "platform/file_sync.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo {

namespace {

// Invoice type labels as they appear in archive names.
std::string tipologiaLabel(std::string_view code) {
  if (code == "E") return "emesse";
  if (code == "R") return "ricevute";
  if (code == "MD") return "messe a disposizione";
  return unicode::toLower(code);
}

std::string withoutSlashes(std::string_view date) {
  std::string out;
  out.reserve(date.size());
  for (char c : date) {
    if (c != '/') out.push_back(c);
  }
  return out;
}

// The archive's base name becomes one file name in the folder: nothing in it
// may lead elsewhere (a separator) or be refused by the file system.
bool validBaseName(std::string_view base) {
  if (base.empty()) return false;
  for (char c : base) {
    if (c == '\0' || path::isSeparator(path::kNative, c)) return false;
    if (path::kNative == path::Flavor::Windows) {
      if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return false;
    }
  }
  return true;
}

constexpr size_t kCopyChunk = 64 * 1024;

// Where libarchive's output goes: the temporary file, with the first write
// error kept for the report.
struct ArchiveOutput {
  std::FILE* file = nullptr;
  std::string path;
  std::optional<Error> error;
};

la_ssize_t writeOutput(struct archive* a, void* data, const void* buf, size_t n) {
  auto* out = static_cast<ArchiveOutput*>(data);
  size_t written = std::fwrite(buf, 1, n, out->file);
  if (written < n) {
    int err = errno != 0 ? errno : EIO;
    if (!out->error) out->error = Error::fromErrno("write", out->path, err);
    archive_set_error(a, err, "%s", out->error->message().c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(written);
}

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

class ZipWriter {
 public:
  ZipWriter(std::FILE* f, std::string path) : buf_(kCopyChunk) {
    out_.file = f;
    out_.path = std::move(path);
  }

  Status open(int level) {
    a_.reset(archive_write_new());
    entry_.reset(archive_entry_new());
    if (!a_ || !entry_) return fail("out of memory");
    if (archive_write_set_format_zip(a_.get()) != ARCHIVE_OK ||
        archive_write_set_options(a_.get(), fmt::format("zip:compression=deflate,zip:compression-level={},"
                                                        "zip:hdrcharset=UTF-8",
                                                        level)
                                                .c_str()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a_.get(), static_cast<int>(kCopyChunk)) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a_.get(), 1) != ARCHIVE_OK ||
        archive_write_open2(a_.get(), &out_, nullptr, writeOutput, nullptr, nullptr) != ARCHIVE_OK) {
      return fail(archiveError());
    }
    return {};
  }

  // Adds the file at `path` under `name` ("/" separators, UTF-8). When the
  // name is refused before any byte of the entry is written, `refused` is
  // set: the archive is as it was and can take the next entry.
  Status add(const std::string& path, const std::string& name, bool& refused) {
    refused = false;
    if (!utf8::valid(name)) {
      refused = true;
      return failf("{}: file name is not valid UTF-8", quote(path));
    }
    std::error_code ec;
    auto st = fs::status(fsPath(path), ec);
    if (ec) return fail(fsError("stat", path, ec));
    if (st.type() != fs::file_type::regular) return failf("open {}: not a regular file", path);
    auto size = fs::file_size(fsPath(path), ec);
    if (ec) return fail(fsError("stat", path, ec));

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(openFile(path, "rb"), &std::fclose);
    if (!in) return fail(Error::fromErrno("open", path, errno));
    std::setvbuf(in.get(), nullptr, _IONBF, 0);

    archive_entry_clear(entry_.get());
    archive_entry_set_pathname_utf8(entry_.get(), name.c_str());
    archive_entry_set_filetype(entry_.get(), AE_IFREG);
    archive_entry_set_perm(entry_.get(), 0644);
    archive_entry_set_size(entry_.get(), static_cast<la_int64_t>(size));
    if (int r = archive_write_header(a_.get(), entry_.get()); r != ARCHIVE_OK) {
      refused = r == ARCHIVE_FAILED && !out_.error;
      return fail(archiveError());
    }

    uintmax_t total = 0;
    while (true) {
      size_t n = std::fread(buf_.data(), 1, buf_.size(), in.get());
      if (n > 0) {
        total += n;
        // More bytes than the size announced in the header would be cut off.
        if (total > size) return failf("read {}: file grew while being archived", path);
        la_ssize_t w = archive_write_data(a_.get(), buf_.data(), n);
        if (w < 0 || static_cast<size_t>(w) != n) return fail(archiveError());
      }
      if (n < buf_.size()) break;
    }
    if (std::ferror(in.get())) return fail(Error::fromErrno("read", path, errno));
    if (total != size) return failf("read {}: file shrank while being archived", path);
    if (archive_write_finish_entry(a_.get()) != ARCHIVE_OK) return fail(archiveError());
    return {};
  }

  // Writes the central directory.
  Status finish() {
    if (archive_write_close(a_.get()) != ARCHIVE_OK) return fail(archiveError());
    return {};
  }

 private:
  Error archiveError() const {
    if (out_.error) return *out_.error;
    const char* msg = a_ ? archive_error_string(a_.get()) : nullptr;
    return Error(msg != nullptr ? msg : "archive error");
  }

  ArchiveOutput out_;
  std::unique_ptr<struct archive, ArchiveDeleter> a_;
  std::unique_ptr<struct archive_entry, EntryDeleter> entry_;
  std::vector<char> buf_;
};

void removeQuietly(const std::string& p) {
  std::error_code ec;
  fs::remove(fsPath(p), ec);
}

std::unexpected<Error> wrapf(std::string_view prefix, const Error& cause) {
  return std::unexpected<Error>(Error::wrapPrefix(prefix, cause));
}

}  // namespace

std::string buildZipName(std::string_view tipologia, bool transfrontaliere, std::string_view dallaData,
                         std::string_view allaData) {
  const auto label = tipologiaLabel(tipologia);
  const auto from = withoutSlashes(dallaData);
  const auto to = withoutSlashes(allaData);
  if (transfrontaliere) return fmt::format("fatture_tf_{}_{}_{}", label, from, to);
  return fmt::format("fatture_{}_{}_{}", label, from, to);
}

bool isArchiveName(std::string_view name) {
  const std::string lower = unicode::toLower(name);
  return lower.ends_with(".zip") || lower.ends_with(".zip.tmp");
}

Status clearDownloadFiles(const std::string& folder, bool keepArchives) {
  return clearDownloadDir(folder,
                          [&](const DirEntry& e) { return e.isDir || (keepArchives && isArchiveName(e.name)); });
}

Result<ZipResult> zipAndCleanupDownloadDir(const std::string& folder, const std::string& base, int level,
                                           const std::function<void()>& beforeCleanup, const DeliveredFiles& delivered,
                                           bool keepEarlier) {
  if (!validBaseName(base)) return failf("nome archivio non valido: {}", quote(base));
  std::string zipPath = path::join({folder, base + ".zip"});
  if (keepEarlier) {
    std::error_code ec;
    if (fs::symlink_status(fsPath(zipPath), ec).type() != fs::file_type::not_found) {
      auto free = buildUniqueTargetPath(zipPath);
      if (!free) return wrapf("errore creazione zip temporaneo: ", free.error());
      zipPath = *free;
    }
  }
  const std::string tmpPath = zipPath + ".tmp";

  // What there is to pack: the files directly in the folder. Its folders
  // (each client's of a run over several) and the archives in it belong to
  // other runs.
  auto listed = listSorted(folder);
  if (!listed) return wrapf("errore creazione zip temporaneo: ", listed.error());

  os::keepFreedMemory();
  std::FILE* f = openFile(tmpPath, "w+b");
  if (f == nullptr) return wrapf("errore creazione zip temporaneo: ", Error::fromErrno("open", tmpPath, errno));
  std::setvbuf(f, nullptr, _IONBF, 0);  // libarchive hands over whole blocks

  int files = 0;
  ZipResult result;
  // What the clean-up may remove, as the listing saw it: the files packed.
  // Anything that appears later is not in the archive and stays.
  std::vector<std::string> packed;
  std::optional<Error> firstError;
  {
    ZipWriter zw(f, tmpPath);
    Status walked = zw.open(level);
    for (const auto& e : *listed) {
      if (!walked) break;
      if (e.isDir || isBrowserLeftover(e.name, delivered)) continue;
      if (isArchiveName(e.name) && !delivered.contains(e.name)) continue;
      const std::string p = path::join({folder, e.name});
      bool refused = false;
      if (auto s = zw.add(p, e.name, refused); !s) {
        if (!refused) {
          walked = s;
          break;
        }
        result.refused.push_back({e.name, s.error()});
        continue;
      }
      packed.push_back(p);
      files++;
    }
    if (!walked) firstError = walked.error();
    if (auto s = zw.finish(); !s && !firstError) firstError = s.error();
  }
  if (!firstError && files > 0) {
    if (auto s = os::syncFile(f, tmpPath); !s) firstError = s.error();
  }
  if (std::fclose(f) != 0 && !firstError) firstError = Error::fromErrno("close", tmpPath, errno);

  if (firstError) {
    removeQuietly(tmpPath);
    return wrapf("errore creazione zip: ", *firstError);
  }
  if (files == 0) {
    removeQuietly(tmpPath);
    return fail("nessun file da comprimere");
  }
  std::error_code ec;
  fs::rename(fsPath(tmpPath), fsPath(zipPath), ec);
  if (ec) {
    removeQuietly(tmpPath);
    return wrapf("errore finalizzazione zip: ", fsError("rename", tmpPath + " " + zipPath, ec));
  }
  // The archive's name must be on the disk before the files it replaces go.
  (void)os::syncDir(folder);

  if (beforeCleanup) beforeCleanup();

  for (const auto& p : packed) {
    // A file already gone is no failure: what matters is that it is not left.
    fs::remove(fsPath(p), ec);
    if (ec) {
      Error cause = fsError("remove", p, ec);
      return fail(Error::wrap(fmt::format("zip creato ma errore pulizia file {}: {}", p, cause.message()), cause));
    }
  }
  result.path = zipPath;
  result.files = files;
  return result;
}

}  // namespace vesmo
