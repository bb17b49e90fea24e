#pragma once
// Presses the pointer's first button and keys on an X server through the X
// test extension, as a user would (kept apart: Xlib's macros clash with
// other headers).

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
  void pressReturn();

 private:
  void* display_;
};
