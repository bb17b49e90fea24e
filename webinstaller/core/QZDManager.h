#pragma once
// QZDManager: the desktop app and desktop service launches. The application context owns one; a shell
// until its work is built.

namespace webinstaller {

class QZDManager {
 public:
  QZDManager() = default;
  ~QZDManager() = default;
  QZDManager(const QZDManager&) = delete;
  QZDManager& operator=(const QZDManager&) = delete;

  void launchAppFromWorkflow() {}
};

}  // namespace webinstaller
