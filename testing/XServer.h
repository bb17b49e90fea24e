#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), so parallel tests never share or race for one. While the
// object lives, DISPLAY names it, and the desktop's per-user folders
// (XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME) lie in a temporary folder
// of its own with settings kept in memory (GSETTINGS_BACKEND), so GTK and
// WebKit write nothing outside it.

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testing/TempDir.h"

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
  enum class WindowManager {
    kPlain,        // openbox (Debian package openbox)
    kCompositing,  // xfwm4 with its compositor, on a session bus of its own (xfwm4, dbus-daemon)
  };
  // Starts a window manager on the server, ended with it; false when none
  // could start. Whether it manages yet is for the caller to see (e.g.
  // GDK's view of the window manager's hints).
  bool startWindowManager(WindowManager kind = WindowManager::kPlain);

 private:
  pid_t pid_ = -1;
  pid_t windowManager_ = -1;
  std::string display_;
  std::string error_;
  std::unique_ptr<TempDir> home_;
  std::map<std::string, std::optional<std::string>> previous_;  // environment to restore
};

}  // namespace lumora::testing
