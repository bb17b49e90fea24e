#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), so parallel tests never share or race for one. DISPLAY is
// set to it for the test's process while the object lives.

#include <sys/types.h>

#include <string>

namespace lumora::testing {

class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // False when Xvfb is not installed or did not come up; error() says why.
  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  std::string previousDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace lumora::testing
