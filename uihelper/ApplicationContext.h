#pragma once
// The process singleton of the renderer role: the log file, the process
// logger, the message-bus client and the health monitor.

#include <memory>
#include <vector>

#include "uihelper/FerroxWrapperInterface.h"
#include "uihelper/HealthMonitor.h"
#include "uihelper/R7Logger.h"
#include "utility/LogTargetDefault.h"

// The helper's settings (a property list under the system root):
// "HealthIntervalMs", the health monitor's interval.
inline constexpr const char* kUIHelperSettingsPlist = "/private/var/db/lumora/UIHelperSettings.plist";

namespace zarvo::UVXHelper {

class ApplicationContext {
 public:
  enum PROCESS_TYPE { PROCESS_TYPE_RENDERER = 1 };

  // Created on the first call (on the main thread, before the framework
  // starts any thread).
  static ApplicationContext* GetInstance();
  static void DestroyInstance();

  // Creates the bus client; starts the health monitor in the renderer role.
  void initialize(PROCESS_TYPE type);
  // Starts the health monitor once.
  void healthMonitor();

  // False until the context's destruction starts; read by page calls.
  static bool isShuttingDown;

  zarvo::UVXHelper::FerroxWrapperInterface* busClient() const { return ferroxInterface_.get(); }
  bool hasHealthMonitor() const { return healthMonitor_ != nullptr; }

  // The health monitor's callback: the events over the bus, then the
  // memory limit that ends the renderer.
  void onHealthData(KIVAUtils::HealthData::HealthParams& params,
                    const std::vector<KIVAUtils::HealthEvent>& events);

 private:
  ApplicationContext();
  ~ApplicationContext();
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  std::unique_ptr<R7Logger> logger_;
  std::unique_ptr<kiva::LogTargetDefault> logTarget_;
  std::unique_ptr<zarvo::UVXHelper::FerroxWrapperInterface> ferroxInterface_;
  std::unique_ptr<KIVAUtils::HealthMonitor> healthMonitor_;

  static ApplicationContext* _instance;
};

}  // namespace zarvo::UVXHelper
