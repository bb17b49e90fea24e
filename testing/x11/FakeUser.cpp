/*
 * Plays a user's hand on an X display and looks at the result. Pointer and key events are queued
 * through the XTest extension on one connection held for the object's life, and each input method
 * ends by flushing that queue. The two free functions share nothing with it: one parses what
 * xwininfo prints, the other opens its own connection and copies the root window into a PNG.
 */
#include "testing/x11/FakeUser.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>

namespace {
Display* x(void* display) { return static_cast<Display*>(display); }
}  // namespace

// A failed open leaves null, which ready() reports; the input methods don't test for it, so
// callers check ready() first.
FakeUser::FakeUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

FakeUser::~FakeUser() {
  if (display_) XCloseDisplay(x(display_));
}

void FakeUser::click(int left, int top) {
  // Screen -1 means the one the pointer is already on; the closing 0 asks for no delay.
  XTestFakeMotionEvent(x(display_), -1, left, top, 0);
  XTestFakeButtonEvent(x(display_), 1, True, 0);
  XTestFakeButtonEvent(x(display_), 1, False, 0);
  // Flushing sends the requests but doesn't wait for the server or the program under the pointer
  // to act on them.
  XFlush(x(display_));
}

// The button stays down until release(), so moveTo() calls in between act as a drag.
void FakeUser::press(int left, int top) {
  XTestFakeMotionEvent(x(display_), -1, left, top, 0);
  XTestFakeButtonEvent(x(display_), 1, True, 0);
  XFlush(x(display_));
}

void FakeUser::moveTo(int left, int top) {
  XTestFakeMotionEvent(x(display_), -1, left, top, 0);
  XFlush(x(display_));
}

void FakeUser::release() {
  XTestFakeButtonEvent(x(display_), 1, False, 0);
  XFlush(x(display_));
}

void FakeUser::pressReturn() {
  // XTest takes keycodes, which depend on the server's keyboard mapping, so the keysym is looked
  // up on each call.
  const KeyCode code = XKeysymToKeycode(x(display_), XK_Return);
  XTestFakeKeyEvent(x(display_), code, True, 0);
  XTestFakeKeyEvent(x(display_), code, False, 0);
  XFlush(x(display_));
}

std::optional<WindowGeometry> findWindow(const std::string& display, const std::string& name) {
  const std::string command = "xwininfo -display " + display + " -name '" + name + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  // Takes the first number after the label, so "Width: 640" gives 640; the sign is allowed because
  // a window may start left of or above the screen.
  auto field = [&](const char* label) -> std::optional<int> {
    const std::regex pattern(std::string(label) + ":\\s*(-?[0-9]+)");
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) return std::nullopt;
    return std::stoi(match[1]);
  };
  const auto left = field("Absolute upper-left X"), top = field("Absolute upper-left Y");
  const auto width = field("Width"), height = field("Height");
  const bool mapped = text.find("Map State: IsViewable") != std::string::npos;
  // An absent window leaves the fields empty, and an unmapped one still has a geometry, hence both
  // tests.
  if (!left || !top || !width || !height || !mapped) return std::nullopt;
  return WindowGeometry{*left, *top, *width, *height};
}

bool saveScreen(const std::string& display, const std::string& path) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes attributes;
  bool saved = false;
  if (XGetWindowAttributes(d, root, &attributes)) {
    XImage* image = XGetImage(d, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // The test servers are 24 bits deep: 32-bit pixels, as cairo's RGB24.
    if (image && image->bits_per_pixel == 32) {
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
      unsigned char* to = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      cairo_surface_flush(surface);
      // Rows are copied singly because the two images may pad their lines differently.
      for (int row = 0; row < image->height; ++row)
        std::memcpy(to + row * stride, image->data + row * image->bytes_per_line,
                    static_cast<size_t>(image->width) * 4);
      cairo_surface_mark_dirty(surface);
      saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
      cairo_surface_destroy(surface);
    }
    if (image) XDestroyImage(image);
  }
  XCloseDisplay(d);
  return saved;
}
