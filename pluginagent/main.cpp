// The plug-in agent: runs the plug-in commands of its command line, or, when
// the first argument is none of them, becomes a windowless application that
// receives a double-clicked package.
#include "pluginagent/AppDelegate.h"
#include "pluginagent/Tska.h"
#include "platform/windows/Windows.h"

int main(int argc, char** argv) {
  if (tska::isCommandMode(argc, argv)) return tska::runCommandMode(argc, argv);
  namespace windows = lumora::platform::windows;
  windows::Application& application = windows::Application::shared();
  application.setActivationPolicy(windows::Application::ActivationPolicy::kProhibited);
  AppDelegate delegate;
  application.setDelegate(&delegate);
  return application.run(argc, argv);
}
