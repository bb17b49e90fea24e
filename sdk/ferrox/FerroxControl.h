#pragma once
// The app-control library of the message bus, FerroxControl.dylib: whether
// an application is installed or running, and launching it.

#include <cstdint>

#include "sdk/ferrox/FerroxMessage5.h"

namespace zarvo::ferrox::api5 {

class FERROX_API IFerroxController {
 public:
  static int32_t GetInstance(IFerroxController** controller);
  static void ReleaseInstance();

  // `arguments` is one text, split at blanks outside double quotes.
  virtual bool LaunchApp(const char* appId, bool bringToFront, const char* arguments,
                         void* reserved) = 0;
  virtual bool IsAppRunning(const char* appId, void* reserved) = 0;
  virtual bool IsAppInstalled(const char* appId, void* reserved) = 0;

 protected:
  virtual ~IFerroxController();
};

}  // namespace zarvo::ferrox::api5
