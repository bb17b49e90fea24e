#pragma once
// The agent's command back-ends. Each operation takes one text and answers a
// status: 0 or positive done, negative an error code. The two folder
// commands always go to the plug-in installer library.

#include <cstdint>
#include <string>

#include "pluginagent/TskLoader.h"

// Instances live in shared pointers made for their concrete type, so the
// destructor need not be virtual; it is protected against a delete through
// the base.
class TskaHelper {
 public:
  virtual int32_t invokeInstallAPI(const std::string& packagePath) = 0;
  virtual int32_t invokeUninstallAPI(const std::string& extensionName) = 0;
  // A product display name, or "all".
  virtual int32_t invokeListAPI(const std::string& product) = 0;
  virtual int32_t invokeInstallForAllFromDir(const std::string& folder);
  virtual int32_t invokeInstallFromDir(const std::string& folder);
  virtual int32_t invokeDoubleClickInstallAPI(const std::string& packagePath) = 0;

 protected:
  ~TskaHelper() = default;
  // One call of the library as the agent: -1 when it is not loaded.
  static int32_t executeTskCommand(TskCommand command, const std::string& argument);
};

// The agent as the plug-in installer library knows it.
inline constexpr const char* kTskaCallerName = "Tska";
inline constexpr const char* kTskaVersion = "1.6.0.34";
