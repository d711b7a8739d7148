// The snapshot a failed portal operation leaves behind: what its page looked
// like (a PNG), what it held (the DOM as HTML) and a short note (time,
// operation, failed step, error, address, title), so that a change of the
// portal's pages can be found and fixed from one folder.
//
//   <log folder>/diagnostica/20261215T223309.123Z-login/
//       pagina.png   pagina.html   nota.json
//
// Folders are named by UTC time and operation, so they sort by time; only
// the newest few are kept. Folders 0700, files 0600, never through a link.
// Before anything is read from the page, every password field and every
// field holding the password or the PIN is emptied in the page, and both
// secrets are masked in whatever text is written; cookies, storage and the
// portal's tokens are never read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/tab.h"

namespace vesmo::diagnostics {

// The folder beside the log file that holds the snapshots.
inline constexpr const char* kFolderName = "diagnostica";
// The whole snapshot, from the page to the files, on a deadline of its own:
// the operation's may have passed already, and a hung page must not hold the
// exit.
inline constexpr std::chrono::seconds kSnapshotTimeout{5};
// A page taller than this (CSS pixels) is shot as its viewport only.
inline constexpr int kFullPageMaxHeight = 4000;

// How many snapshots stay, and how many bytes all of them together may
// take; the newest one always stays.
struct Retention {
  int count = 20;
  std::uintmax_t bytes = 30ull * 1024 * 1024;
};

struct Failure {
  std::string operation;  // e.g. "login", "fatture"
  std::string step;       // the failed step's label, may be empty
  std::string error;      // the operation's error text
};

// "20261215T223309.123Z-<operation>" (operation: letters, digits and '-'
// kept, anything else becomes '-').
std::string folderName(std::chrono::system_clock::time_point t, const std::string& operation);

// `text` with every occurrence of each non-empty secret replaced.
std::string maskSecrets(std::string text, const std::vector<std::string>& secrets);

// Removes the oldest snapshot folders of `root` (by name) beyond keep.count,
// then beyond keep.bytes; `newest` is never removed. Only folders with a
// snapshot's name are touched; links are removed as links.
void prune(const std::string& root, const Retention& keep, const std::string& newest);

// Takes the snapshot of the tab's page into a new folder of `root` and gives
// that folder. Fails (writing nothing) when the page cannot be reached or
// masked within `limit`.
Result<std::string> take(browser::Tab& tab, const std::string& root, const Failure& failure,
                         const std::vector<std::string>& secrets, const Retention& keep,
                         Duration limit = kSnapshotTimeout);

}  // namespace vesmo::diagnostics
