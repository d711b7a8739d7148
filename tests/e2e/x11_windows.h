// The windows of an X11 display as a person sees them: how many are shown
// with a close button, and pressing those buttons. Kept apart from the tests'
// other headers, whose names the X11 headers' macros would clash with.
#pragma once

#include <string>

namespace vesmo::e2e {

// The top-level windows shown on `display` (":N") that have a close button;
// -1 when the display cannot be opened.
int shownWindows(const std::string& display);

// Presses the close button of each of them, as a window manager does (the
// WM_PROTOCOLS message with WM_DELETE_WINDOW); how many, or -1.
int closeWindows(const std::string& display);

}  // namespace vesmo::e2e
