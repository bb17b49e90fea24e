#pragma once
// A user at an X server of a test's own (testing/XServer.h): presses the
// pointer's first button and keys through the X test extension, finds
// windows by name and keeps what the screen shows (kept apart: Xlib's macros
// clash with other headers).

#include <optional>
#include <string>

class FakeUser {
 public:
  explicit FakeUser(const std::string& display);
  ~FakeUser();
  FakeUser(const FakeUser&) = delete;
  FakeUser& operator=(const FakeUser&) = delete;

  bool ready() const { return display_ != nullptr; }
  // At a point of the screen.
  void click(int x, int y);
  // A drag in steps: the button pressed at a point, the pointer moved, the
  // button released.
  void press(int x, int y);
  void moveTo(int x, int y);
  void release();
  void pressReturn();

 private:
  void* display_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The viewable window named `name` on `display` as xwininfo reports it; none
// when it is not there.
std::optional<WindowGeometry> findWindow(const std::string& display, const std::string& name);

// The whole screen of `display` as a PNG file at `path`; false when it could
// not be read or written.
bool saveScreen(const std::string& display, const std::string& path);
