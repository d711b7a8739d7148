// The operating-system layer: environment, well-known folders, console and
// opening a file in the desktop's viewer. Everything OS-specific in vesmo
// lives under src/platform/.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesmo::os {

// The value of an environment variable; nullopt when unset.
std::optional<std::string> getEnv(const char* name);
// The value, or "" when unset.
std::string env(const char* name);

// The user's temporary folder: TMPDIR (or TEMP/TMP on Windows), else /tmp.
std::string tempDir();
// The user's home folder: HOME (USERPROFILE on Windows), else "/".
std::string homeDir();
// The user's cache folder: XDG_CACHE_HOME when it is an absolute path, else
// ~/.cache (~/Library/Caches on macOS); LOCALAPPDATA on Windows, else
// USERPROFILE\AppData\Local.
std::string cacheDir();

// The platform name and processor in the usual short form ("linux", "amd64").
const char* osName();
const char* archName();

// True when the program runs with the system administrator's identity
// (root on POSIX). Chrome refuses to start its sandbox as root.
bool runsAsRoot();

// Whether a window can be shown: always on Windows and macOS; elsewhere when
// DISPLAY (X11) or WAYLAND_DISPLAY names a display.
bool hasDisplay();

// Console.
bool isTerminal(std::FILE* f);
// Columns of the terminal on `f`, or `fallback` when it is not one.
int terminalWidth(std::FILE* f, int fallback = 80);
// Windows: turn on virtual-terminal processing so colour codes work.
// Elsewhere nothing to do.
void enableVirtualTerminal(std::FILE* f);

// Starts `program` with `args` and returns without waiting for it. Errors
// of starting it (not found, not executable) are returned; the child is
// reaped by the system (it is not left as a zombie).
Status startDetached(const std::string& program, const std::vector<std::string>& args);

// Opens `path` in the desktop's text viewer: Notepad on Windows, `open` on
// macOS, `xdg-open` elsewhere. Returns at once.
Status openInViewer(const std::string& path);

// Creates a folder and its missing parents with the given permission bits.
Status mkdirAll(const std::string& path, unsigned mode = 0755);

// True when `path` itself (a link is not followed) is a folder whose owner
// is the user this program runs as: the uid on POSIX; on Windows the token's
// user, or its default owner for new objects (the Administrators group for
// an elevated administrator). False when that cannot be told.
bool ownDirectory(const std::string& path);

// The path of the running program's executable.
Result<std::string> executablePath();

// Gives the file `from` the name `to` (in the same folder), unless something
// already has that name, a dangling link included: a name is never replaced.
// A taken name fails with an Exist error and leaves both names as they were.
// Linux renames with RENAME_NOREPLACE, other systems and file systems that
// lack it add the new name as a hard link and then remove the old one;
// Windows moves the file without MOVEFILE_REPLACE_EXISTING.
Status renameNoReplace(const std::string& from, const std::string& to);

// Pushes what was written to `f` down to the storage device (fflush, then
// fsync / FlushFileBuffers). `name` only labels the error.
Status syncFile(std::FILE* f, const std::string& name);

}  // namespace vesmo::os
