/*
 * Shows the program's log in one of three ways: handed to the desktop's viewer, as a listing
 * classified by severity, or byte for byte. runLog picks the way and words the errors, giving a
 * missing file the same message whether it was to be opened or read. The listing works on text
 * already in memory, so only the other two ways can report a failure.
 */
#include "cmd/log_viewer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "logger/log_file.h"
#include "logger/logger.h"
#include "platform/os.h"
#include "platform/terminal.h"
#include "platform/utf8_paths.h"

namespace vesmo::cmd {

namespace {

constexpr const char* kProgramName = "vesmo";
constexpr const char* kLogNotFound = "file di log non trovato";

std::string upper(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: toupper is undefined for the negative values a plain char
  // can have with non-ASCII text.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

Status showLogInGUI() {
  auto checked = logger::CheckedLogPath(kProgramName);
  if (!checked) return fail(checked.error());
  const std::string& path = *checked;
  std::error_code ec;
  if (!std::filesystem::exists(os::fsPath(path), ec)) {
    // exists returns false with ec clear when the file is simply absent, so ENOENT is supplied
    // here; otherwise the real cause, converted to an errno value, is reported.
    int e = ec ? ec.default_error_condition().value() : ENOENT;
    return fail(Error::fromErrno("stat", path, e));
  }
  if (auto s = os::openInViewer(path); !s) {
    // A viewer that cannot be started is not a missing log: keep only its text.
    return fail(Error(s.error().message()));
  }
  return {};
}

void printPrettyLog(const std::string& text, std::FILE* out) {
  term::Renderer r(out);
  r.setShowDebug(true);
  r.header("Log vesmo");

  size_t start = 0;
  // With "<=" a text ending in a newline gets one last empty line, which the blank test drops;
  // start then moves past the size and the loop ends.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + start, nl - start);
    // Windows line ends.
    if (nl < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    start = nl + 1;
    if (blank(line)) continue;

    std::string up = upper(line);
    // A match anywhere in the line counts, and the most severe is tested first: "INFO retry after
    // error" is shown as an error.
    if (up.find("ERROR") != std::string::npos || up.find("ERR") != std::string::npos) {
      r.error(line);
    } else if (up.find("WARN") != std::string::npos) {
      r.warning(line);
    } else if (up.find("INFO") != std::string::npos) {
      r.info(line);
    } else if (up.find("DEBUG") != std::string::npos) {
      r.debug(line);
    } else {
      r.plain(line);
    }
  }
  std::fflush(out);
}

Status runLog(bool gui, bool pretty, std::FILE* out) {
  if (gui) {
    auto s = showLogInGUI();
    if (s) return {};
    // isNotExist separates an absent log from a viewer that would not start, which gets the GUI
    // prefix instead.
    if (isNotExist(s.error())) return fail(Error::wrap(kLogNotFound, s.error()));
    return fail(Error::wrapPrefix("errore apertura finestra GUI: ", s.error()));
  }
  auto text = logger::ReadLog(kProgramName);
  if (!text) {
    if (isNotExist(text.error())) return fail(Error::wrap(kLogNotFound, text.error()));
    return fail(text.error());
  }
  if (pretty) {
    printPrettyLog(*text, out);
    return {};
  }
  // The flush is checked as well, because buffered output may fail only when it is really written,
  // for example on a full disk.
  if (std::fwrite(text->data(), 1, text->size(), out) != text->size() || std::fflush(out) != 0) {
    return fail(Error::fromErrno("write", errno));
  }
  return {};
}

}  // namespace vesmo::cmd
