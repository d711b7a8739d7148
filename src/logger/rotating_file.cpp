/*
 * Appends log lines to one live file, renames it when the next line would pass the size limit, and
 * compresses or removes the renamed files. A write opens, rotates and puts the line out under one
 * lock, then cleans up under a second, so that other writers need not wait for gzip. Age and order
 * of rotated files are read from their names alone, so the code that builds names and the code
 * that parses them must change together.
 */
#include "logger/rotating_file.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/utf8_paths.h"

namespace vesmo::logger {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

namespace {

constexpr std::string_view kGzSuffix = ".gz";
// 2026-07-14T08-20-34.123
constexpr size_t kStampLen = 23;

Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  // Keep the NotExist/Permission kinds recognisable.
  auto cond = ec.default_error_condition();
  if (cond.category() == std::generic_category()) return Error::fromErrno(op, path, cond.value());
  return Error(fmt::format("{} {}: {}", op, path, ec.message()));
}

// Gives UTC; the zero padding yields the fixed width and separators that parseStamp insists on.
std::string formatStamp(SysClock::time_point t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> hms{ms - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Does not check its input: callers pass digits only, at most seven of them, so the result fits an
// int.
int toInt(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

std::optional<SysClock::time_point> parseStamp(std::string_view s) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH-MM-SS.mmm
  if (s.size() != kStampLen) return std::nullopt;
  // Offset and length of each number, year to milliseconds: {11, 2} picks the 08 of
  // 2026-07-14T08-20-34.123.
  static constexpr size_t digitsAt[][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}, {20, 3}};
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != '-' || s[16] != '-' || s[19] != '.') return std::nullopt;
  int v[7];
  for (int i = 0; i < 7; i++) {
    auto part = s.substr(digitsAt[i][0], digitsAt[i][1]);
    if (!allDigits(part)) return std::nullopt;
    v[i] = toInt(part);
  }
  year_month_day ymd{year{v[0]}, month{static_cast<unsigned>(v[1])}, day{static_cast<unsigned>(v[2])}};
  if (!ymd.ok() || v[3] > 23 || v[4] > 59 || v[5] > 59) return std::nullopt;
  return sys_days{ymd} + hours{v[3]} + minutes{v[4]} + seconds{v[5]} + milliseconds{v[6]};
}

}  // namespace

RotatingFile::RotatingFile(std::string path, uint64_t maxSize, int maxBackups, SysClock::duration maxAge, bool compress,
                           Clock clock)
    : path_(std::move(path)),
      maxSize_(maxSize),
      maxBackups_(maxBackups),
      maxAge_(maxAge),
      compress_(compress),
      clock_(clock ? std::move(clock) : Clock([] { return SysClock::now(); })) {
  dir_ = path::dir(path_);
  liveName_ = path::base(path_);
  // The same split as in parseBackupName, so that names made here are recognised there. A name
  // whose only dot comes first, such as .log, is all stem.
  auto dot = liveName_.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    stem_ = liveName_;
  } else {
    stem_ = liveName_.substr(0, dot);
    ext_ = liveName_.substr(dot);
  }
}

RotatingFile::~RotatingFile() {
  if (file_ != nullptr) std::fclose(file_);
}

// Peels the name from both ends. For live vesmo.log, vesmo-2026-07-14T08-20-34.123-2.log.gz loses
// vesmo-, .gz and .log; the first 23 characters left are the time, and -2 is the counter. Anything
// else gives nullopt, which keeps foreign files out of the clean-up.
std::optional<RotatingFile::Backup> RotatingFile::parseBackupName(std::string_view liveName,
                                                                  std::string_view fileName) {
  std::string_view stem = liveName, ext;
  auto dot = liveName.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    stem = liveName.substr(0, dot);
    ext = liveName.substr(dot);
  }
  Backup b;
  b.name = std::string(fileName);
  std::string_view rest = fileName;
  if (rest.size() < stem.size() + 1 || rest.substr(0, stem.size()) != stem || rest[stem.size()] != '-') {
    return std::nullopt;
  }
  rest.remove_prefix(stem.size() + 1);
  if (rest.ends_with(kGzSuffix)) {
    b.compressed = true;
    rest.remove_suffix(kGzSuffix.size());
  }
  if (!rest.ends_with(ext)) return std::nullopt;
  rest.remove_suffix(ext.size());
  if (rest.size() < kStampLen) return std::nullopt;
  auto t = parseStamp(rest.substr(0, kStampLen));
  if (!t) return std::nullopt;
  b.time = *t;
  rest.remove_prefix(kStampLen);
  if (!rest.empty()) {
    if (rest[0] != '-' || !allDigits(rest.substr(1)) || rest.size() > 8) return std::nullopt;
    b.counter = toInt(rest.substr(1));
  }
  return b;
}

std::string RotatingFile::backupName(SysClock::time_point now) {
  // The new name must sort after every rotated file there (pruning keeps the
  // newest by name): after the newest one found in the folder, in any form,
  // and after the last one this writer made (a folder listing may miss a
  // file that the compression is renaming meanwhile).
  std::pair<SysClock::time_point, int> next{std::chrono::floor<std::chrono::milliseconds>(now), 0};
  std::optional<std::pair<SysClock::time_point, int>> newest = lastBackup_;
  std::error_code ec;
  for (auto it = fs::directory_iterator(os::fsPath(dir_.empty() ? "." : dir_), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto b = parseBackupName(liveName_, os::pathText(it->path().filename()));
    if (b && (!newest || std::pair(b->time, b->counter) > *newest)) newest = std::pair(b->time, b->counter);
  }
  // With the newest at 08-20-34.123 and no counter, a clock at that millisecond or before it gives
  // 08-20-34.123-1. A later clock keeps its own time and counter 0.
  if (newest && newest->first >= next.first) next = {newest->first, newest->second + 1};
  lastBackup_ = next;
  return stem_ + "-" + formatStamp(next.first) + (next.second == 0 ? "" : "-" + std::to_string(next.second)) + ext_;
}

// Sets file_ only on success, which write() relies on. A missing folder is created and the open
// tried once more; other errors are returned.
Status RotatingFile::openAppend() {
  // Unbuffered: every line goes out as one write of its own.
  auto f = os::openPrivateAppend(path_);
  if (!f && isNotExist(f.error()) && !dir_.empty()) {
    if (auto s = os::ensurePrivateDir(dir_); !s) return s;
    f = os::openPrivateAppend(path_);
  }
  if (!f) return fail(f.error());
  // An append stream need not start at the end, so it is moved there to learn the present length.
  long end = std::fseek(*f, 0, SEEK_END) == 0 ? std::ftell(*f) : -1;
  size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  file_ = *f;
  return {};
}

// Applies the limit to a file left by an earlier run: 10485700 bytes plus a line of 80 passes
// 10485760 and rotates. An empty file is not rotated, and anything but a regular file is left to
// openAppend.
Status RotatingFile::openExistingOrNew(size_t nextWrite) {
  std::error_code ec;
  auto st = fs::symlink_status(os::fsPath(path_), ec);
  if (!ec && st.type() == fs::file_type::regular) {
    auto sz = fs::file_size(os::fsPath(path_), ec);
    if (!ec && sz > 0 && sz + nextWrite > maxSize_) return rotate();
  }
  return openAppend();
}

Status RotatingFile::rotate() {
  // Set before anything can fail and cleared only once there is a stream, so a failed reopening
  // merely delays the clean-up.
  rotated_ = true;
  if (file_ != nullptr) {
    // Closed before the rename: an open stream would follow the renamed file, and Windows may
    // refuse to rename a file in use.
    std::fclose(file_);
    file_ = nullptr;
  }
  Status result;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(os::fsPath(path_), ec))) {
    std::string target = path::join({dir_, backupName(clock_())});
    fs::rename(os::fsPath(path_), os::fsPath(target), ec);
    if (ec) result = fail(fsError("rename", path_, ec));
  }
  // Go on with a live file in any case: when the rename failed, the old one.
  auto s = openAppend();
  if (!s) return s;
  return result;
}

Status RotatingFile::write(std::string_view line) {
  Status result;
  bool rotated = false;
  {
    std::lock_guard lock(mu_);
    if (file_ == nullptr) {
      // An error can still leave a stream, as when only the rename fails, so file_ decides whether
      // the line can be written.
      result = openExistingOrNew(line.size());
      if (file_ == nullptr) return result;
    }
    // A line longer than the limit still goes whole into a file of its own.
    if (size_ > 0 && size_ + line.size() > maxSize_) {
      // With a limit of 100 and size_ 90, a line of 10 stays and one of 11 comes here.
      result = rotate();
      if (file_ == nullptr) return result;
    }
    // Taken under the lock, so one writer gets the flag and runs the clean-up for this rotation.
    rotated = std::exchange(rotated_, false);
    size_t n = std::fwrite(line.data(), 1, line.size(), file_);
    size_ += n;
    if (n != line.size()) {
      int e = errno;
      std::clearerr(file_);
      if (result) result = fail(Error::fromErrno("write", path_, e));
    }
  }
  if (rotated) mill();
  return result;
}

// Orders the rotated files newest first, removes those past the limits and compresses the rest.
// mu_ is not held, so writes and new rotations may happen meanwhile.
void RotatingFile::mill() {
  std::lock_guard lock(millMu_);
  // One entry per rotated file, whether plain, compressed or (after an
  // interrupted compression) both.
  struct Entry {
    Backup info;
    bool plain = false;
    bool gz = false;
  };
  std::map<std::string, Entry> byName;
  std::error_code ec;
  for (auto it = fs::directory_iterator(os::fsPath(dir_.empty() ? "." : dir_), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Regular files only: a link is neither compressed nor removed.
    std::error_code fec;
    if (it->symlink_status(fec).type() != fs::file_type::regular) continue;
    std::string name = os::pathText(it->path().filename());
    if (name == liveName_) continue;
    auto b = parseBackupName(liveName_, name);
    if (!b) continue;
    // x.log and x.log.gz share the key x.log and so count as one backup, not two.
    std::string key = b->compressed ? name.substr(0, name.size() - kGzSuffix.size()) : name;
    auto& e = byName[key];
    e.info = *b;
    e.info.name = key;
    (b->compressed ? e.gz : e.plain) = true;
  }
  std::vector<Entry> entries;
  for (auto& [_, e] : byName) entries.push_back(e);
  // By parsed values, not text: counter 10 is newer than counter 2, though -10 sorts before -2 as
  // a string.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.info.time != b.info.time) return a.info.time > b.info.time;
    return a.info.counter > b.info.counter;
  });

  auto cutoff = clock_() - maxAge_;
  for (size_t i = 0; i < entries.size(); i++) {
    const auto& e = entries[i];
    std::string plain = path::join({dir_, e.info.name});
    std::string gz = plain + std::string(kGzSuffix);
    // Index 0 is the newest, so with maxBackups_ 5 removal starts at index 5, the sixth file.
    bool tooMany = maxBackups_ > 0 && i >= static_cast<size_t>(maxBackups_);
    bool tooOld = maxAge_.count() > 0 && e.info.time < cutoff;
    if (tooMany || tooOld) {
      std::error_code rec;
      if (e.plain) fs::remove(os::fsPath(plain), rec);
      if (e.gz) fs::remove(os::fsPath(gz), rec);
      continue;
    }
    if (compress_ && e.plain) {
      // Both forms: a compression was cut short, the plain file is whole.
      std::error_code rec;
      // gzipFile refuses a destination that exists, so the cut-off one must go first.
      if (e.gz) fs::remove(os::fsPath(gz), rec);
      if (auto s = gzipFile(plain, gz); !s) {
        std::fprintf(stderr, "errore nel log: %s\n", s.error().message().c_str());
      }
    }
  }
}

// The source is removed last, once the output has closed without error, so a failure on the way
// leaves the plain file whole.
Status gzipFile(const std::string& src, const std::string& dst) {
  auto opened = os::openNoFollow(src);
  if (!opened) return fail(opened.error());
  std::FILE* in = *opened;
  auto created = os::createExclusive(dst);
  if (!created) {
    std::fclose(in);
    return fail(created.error());
  }
  std::FILE* out = *created;
  archive* a = archive_write_new();
  auto failWith = [&](std::string what) -> Status {
    // Freeing the archive may still write through out, so it comes before the fclose.
    archive_write_free(a);
    std::fclose(in);
    std::fclose(out);
    std::error_code ec;
    fs::remove(os::fsPath(dst), ec);
    return fail(Error(fmt::format("gzip {}: {}", src, what)));
  };
  // The raw format adds no archive header, so the result is an ordinary .gz; a last block of 1
  // byte turns off padding.
  if (archive_write_add_filter_gzip(a) != ARCHIVE_OK || archive_write_set_format_raw(a) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK || archive_write_open_FILE(a, out) != ARCHIVE_OK) {
    return failWith(archive_error_string(a) ? archive_error_string(a) : "cannot start");
  }
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, path::base(src).c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  int r = archive_write_header(a, entry);
  archive_entry_free(entry);
  if (r != ARCHIVE_OK) return failWith(archive_error_string(a) ? archive_error_string(a) : "header");
  char buf[64 * 1024];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n > 0 && archive_write_data(a, buf, n) != static_cast<la_ssize_t>(n)) {
      return failWith(archive_error_string(a) ? archive_error_string(a) : "write");
    }
    // A short read is the end or an error, and ferror tells which. A source of 128 KiB takes two
    // full reads and one of 0 bytes.
    if (n < sizeof buf) {
      if (std::ferror(in)) return failWith("read error");
      break;
    }
  }
  if (archive_write_close(a) != ARCHIVE_OK) {
    return failWith(archive_error_string(a) ? archive_error_string(a) : "close");
  }
  archive_write_free(a);
  std::fclose(in);
  // Buffered bytes can still fail to reach the disk here, when it is full for example; the
  // incomplete file is then removed and src kept.
  if (std::fclose(out) != 0) {
    int e = errno;
    std::error_code ec;
    fs::remove(os::fsPath(dst), ec);
    return fail(Error::fromErrno("close", dst, e));
  }
  std::error_code ec;
  fs::remove(os::fsPath(src), ec);
  if (ec) return fail(fsError("remove", src, ec));
  return {};
}

}  // namespace vesmo::logger
