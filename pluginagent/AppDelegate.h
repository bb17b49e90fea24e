#pragma once
// The delegate of package-open mode: the system hands it the double-clicked
// package before launching finishes, and the agent ends when it does.

#include <string>

#include "platform/windows/Windows.h"

class AppDelegate : public lumora::platform::windows::Application::Delegate {
 public:
  // Hands the package to the desktop app; false when it is refused.
  bool openFile(const std::string& path) override;
  // Ends the process with status 0.
  void didFinishLaunching() override;
  void willTerminate() override {}
};
