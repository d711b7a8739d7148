// The `log` command: shows vesmo's own log file.
#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"

namespace vesmo::cmd {

// Run step of `log`: --gui opens the file in the desktop's viewer (wins over
// --pretty), --pretty prints the classified, coloured listing, neither
// prints the file as it is. Errors: "file di log non trovato",
// "errore apertura finestra GUI: %w", or the read error itself.
Status runLog(bool gui, bool pretty, std::FILE* out = stdout);

// The classified listing of a log text (used by runLog with --pretty).
void printPrettyLog(const std::string& text, std::FILE* out = stdout);

// Opens the log file in the viewer; a missing file gives a NotExist error.
Status showLogInGUI();

}  // namespace vesmo::cmd
