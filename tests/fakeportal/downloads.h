// The practice portal's download page: buttons that make the browser start
// real downloads (small, large, slow, two at once, a name that differs from
// another only by letter case, and one that starts nothing).
//
// Every file is made of bytes computed from its name and length
// (downloadBytes), so a test can check what reached the disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vesmo::fakeportal {

inline constexpr const char* kDownloadPagePath = "/download";
inline constexpr const char* kDownloadFilePath = "/download/file";

struct DownloadKnobs {
  // The large file (button #scarica-grande, "archivio.bin").
  size_t largeBytes = 8 << 20;
  // The slow file (#scarica-lento, "lento.bin"): slowBytes sent evenly over
  // slowDuration, so a test can cancel it or let a short limit expire.
  size_t slowBytes = 1 << 20;
  std::chrono::milliseconds slowDuration{30000};
  // #scarica-due starts "primo.xml", which takes twinFirstDuration, and
  // twinGap later "secondo.xml", which arrives at once.
  std::chrono::milliseconds twinFirstDuration{1500};
  std::chrono::milliseconds twinGap{300};
};

// The small file (#scarica-piccolo) and the one whose name clashes by case
// (#scarica-invoice).
inline constexpr size_t kSmallFileBytes = 2048;
inline constexpr size_t kTwinFileBytes = 64 << 10;

// The content of a practice file.
std::string downloadBytes(std::string_view name, size_t n);

}  // namespace vesmo::fakeportal
