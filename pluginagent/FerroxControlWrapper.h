#pragma once
// The app-control wrapper of the message bus: launches the desktop app and
// tells whether an application is installed or running. Without a
// controller every answer is false, so the agent works through the plug-in
// installer library.

#include <memory>
#include <string>

#include "sdk/ferrox/FerroxControl.h"

namespace tska {

// The message-bus app id of the desktop app.
inline constexpr const char* kQzdFerroxControlId = "KQZK";

class FerroxControlWrapper {
  struct TskPrivate {
    explicit TskPrivate() = default;
  };

 public:
  explicit FerroxControlWrapper(TskPrivate);
  ~FerroxControlWrapper();
  FerroxControlWrapper(const FerroxControlWrapper&) = delete;
  FerroxControlWrapper& operator=(const FerroxControlWrapper&) = delete;

  static std::shared_ptr<FerroxControlWrapper> instance();

  bool launchApp(const std::string& appId, const std::string& arguments);
  bool isAppRunning(const std::string& appId);
  bool isAppInstalled(const std::string& appId);
  // Handed to the plug-in installer library as a plain function.
  static bool isAppRunningWrapper(const char* appId);

 private:
  zarvo::ferrox::api5::IFerroxController* controller_ = nullptr;
};

}  // namespace tska
