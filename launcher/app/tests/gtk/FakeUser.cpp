/*
 * Sends fake input over one X connection, which ready() must confirm before any action, and
 * flushes without waiting for the server to handle it.
 */
#include "launcher/app/tests/gtk/FakeUser.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
Display* x(void* display) { return static_cast<Display*>(display); }
}  // namespace

FakeUser::FakeUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

FakeUser::~FakeUser() {
  if (display_) XCloseDisplay(x(display_));
}

void FakeUser::click(int left, int top) {
  // Screen -1 means the one the pointer is on; the move goes first because button events carry no
  // position.
  XTestFakeMotionEvent(x(display_), -1, left, top, 0);
  XTestFakeButtonEvent(x(display_), 1, True, 0);
  XTestFakeButtonEvent(x(display_), 1, False, 0);
  XFlush(x(display_));
}

void FakeUser::pressReturn() {
  const KeyCode code = XKeysymToKeycode(x(display_), XK_Return);
  XTestFakeKeyEvent(x(display_), code, True, 0);
  XTestFakeKeyEvent(x(display_), code, False, 0);
  XFlush(x(display_));
}
