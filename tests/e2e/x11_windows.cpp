/*
 * Finds the visible windows of an X11 display that accept a close request, then counts them or
 * sends each one that request. Both public functions open their own connection, use the same
 * search and disconnect before returning, so nothing is kept between calls.
 */
#include "e2e/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace vesmo::e2e {

namespace {

// The top-level windows shown on the display that have a close button
// (they take WM_DELETE_WINDOW).
std::vector<Window> closableWindows(Display* d) {
  std::vector<Window> out;
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  // Only direct children of the root are listed: a window manager that puts windows into frames
  // would hide the programs' own windows from this search.
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    Atom* protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(d, children[i], &protocols, &count)) continue;
    for (int k = 0; k < count; k++) {
      if (protocols[k] == del) out.push_back(children[i]);
    }
    XFree(protocols);
  }
  if (children != nullptr) XFree(children);
  return out;
}

}  // namespace

int shownWindows(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return -1;
  const int n = static_cast<int>(closableWindows(d).size());
  XCloseDisplay(d);
  return n;
}

int closeWindows(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return -1;
  const auto windows = closableWindows(d);
  for (Window w : windows) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
  }
  // Waits until the server has handled the messages. Closing is up to each program, so windows may
  // still be shown afterwards.
  XSync(d, False);
  XCloseDisplay(d);
  return static_cast<int>(windows.size());
}

}  // namespace vesmo::e2e
