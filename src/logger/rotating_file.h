// A log file that rotates by size.
//
// When a line would take the live file past the size limit, the live file is
// renamed to <stem>-<UTC time>.log (time as 2026-07-14T08-20-34.123, with a
// "-N" counter after the first of a millisecond) beside it, a new live file starts,
// rotated files are gzip-compressed (<name>.gz) and those beyond the newest
// `maxBackups` or older than `maxAge` (by the time in their name) are removed.
// A rotated name never equals the live one, and it always sorts after every
// rotated file already there: in the same millisecond the counter is one more
// than the highest present, and a clock that went back keeps the time of the
// newest rotated file, so pruning never takes the newest lines.
//
// The folder and the files are the user's alone (0700, 0600): links are never
// followed, compressed files are created anew, never over something there.
//
// The file is opened at the first write and stays open. One write or rotation
// runs at a time, under a lock; each line is written whole, so lines from
// several threads never interleave. Compression and clean-up run after the
// lock is released, serialised among themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "logger/logger.h"

namespace vesmo::logger {

inline constexpr uint64_t kMaxLogSize = 10ull * 1024 * 1024;
inline constexpr int kMaxLogBackups = 5;
inline constexpr std::chrono::hours kMaxLogAge{30 * 24};

class RotatingFile : public Sink {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // maxBackups 0 keeps every rotated file; maxAge 0 removes none by age.
  // `clock` (the system clock when empty) names rotated files and ages them.
  explicit RotatingFile(std::string path, uint64_t maxSize = kMaxLogSize, int maxBackups = kMaxLogBackups,
                        std::chrono::system_clock::duration maxAge = kMaxLogAge, bool compress = true,
                        Clock clock = {});
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  Status write(std::string_view line) override;

  const std::string& path() const { return path_; }

  // A rotated file's name taken apart (exposed for tests and tools).
  struct Backup {
    std::string name;  // file name, no folder
    std::chrono::system_clock::time_point time;
    int counter = 0;
    bool compressed = false;
  };
  // Parses `fileName` as a rotated file of the live file `liveName`.
  static std::optional<Backup> parseBackupName(std::string_view liveName, std::string_view fileName);

 private:
  Status openExistingOrNew(size_t nextWrite);
  Status openAppend();
  Status rotate();
  std::string backupName(std::chrono::system_clock::time_point now);
  void mill();

  std::string path_;
  std::string dir_;
  std::string liveName_;
  std::string stem_;
  std::string ext_;
  uint64_t maxSize_;
  int maxBackups_;
  std::chrono::system_clock::duration maxAge_;
  bool compress_;
  Clock clock_;

  std::mutex mu_;  // the live file: open, write, rotate
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
  bool rotated_ = false;  // since the last clean-up
  // The last rotated name this writer gave (its time and counter).
  std::optional<std::pair<std::chrono::system_clock::time_point, int>> lastBackup_;

  std::mutex millMu_;  // compression and clean-up of rotated files
};

// gzip-compresses `src` into `dst` (written whole, then `src` is removed).
// Neither is reached through a link; `dst` must not exist yet.
Status gzipFile(const std::string& src, const std::string& dst);

}  // namespace vesmo::logger
