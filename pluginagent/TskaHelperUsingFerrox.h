#pragma once
// The agent's back-end through the desktop app: a JSON request over the
// message bus, or the desktop app launched with the request on its command
// line, then a wait for the answer tagged with the request's session.

#include <Poco/Event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pluginagent/PluginUtils.h"
#include "pluginagent/TskaHelper.h"

namespace tska::ferroxnames {
inline constexpr const char* kRequestType = "ferrox.SuiteMessage.tsk.plugin.request";
inline constexpr const char* kNotifyType = "ferrox.SuiteMessage.tskc.plugin.notify";
inline constexpr const char* kListType = "ferrox.SuiteMessage.tska.plugin.list";
inline constexpr const char* kPluginServiceId = "QZH_TSK";
inline constexpr const char* kDesktopAppServiceId = "KQZKZDS";
}  // namespace tska::ferroxnames

struct PluginMetaInfo {
  std::string pluginId;
  std::string name;
  std::string version;
  ExtensionType extensionType = kExtensionUnknown;
  std::string reserved1;
  std::string reserved2;
};

struct PluginNotifyEvent {
  std::string version;
  std::string action;
  std::string status;
  int32_t errorCode = 0;
  std::shared_ptr<PluginMetaInfo> plugin;
  std::string reserved1;
  std::string reserved2;
  std::string reserved3;
  std::string sessionId;
};

struct PluginByProductMetaInfo {
  std::string name;
  std::string version;
  std::string status;
};

struct ProductMetaInfo {
  std::string productName;
  std::string productVersion;
  std::vector<std::shared_ptr<PluginByProductMetaInfo>> plugins;
};

using XmgrStatus = int32_t;
using PluginListResult = std::pair<XmgrStatus, std::vector<std::shared_ptr<ProductMetaInfo>>>;

// Codes of this back-end.
inline constexpr int32_t kFerroxListRefused = -631;  // the library lists instead
inline constexpr int32_t kFerroxNotDelivered = -641;
inline constexpr int32_t kFerroxNoAnswer = -642;

// The waits, from "PluginAgent.plist" in the root's private/var/db/lumora
// ("RunningWaitMilliseconds", "LaunchWaitMilliseconds",
// "ListRetryPauseMilliseconds"), with these defaults.
struct FerroxWaits {
  long running = 180000;
  long afterLaunch = 300000;
  long listRetryPause = 10000;
  static FerroxWaits load();
};

class TskaHelperUsingFerrox : public TskaHelper,
                              public std::enable_shared_from_this<TskaHelperUsingFerrox> {
 public:
  TskaHelperUsingFerrox();

  int32_t invokeInstallAPI(const std::string& packagePath) override;
  int32_t invokeUninstallAPI(const std::string& extensionName) override;
  int32_t invokeListAPI(const std::string& product) override;
  int32_t invokeDoubleClickInstallAPI(const std::string& packagePath) override;
  PluginListResult getPluginListEvent(const std::string& product);

 private:
  // Sends the request, or launches the desktop app with `commandLine`, and
  // waits for the notify of `uuid`: the answered status, -641 or -642.
  int32_t notifyRequest(const std::string& uuid, const std::string& request,
                        const std::string& commandLine);
  // Forgets an answer of an earlier command that came after its wait.
  void resetAnswer();

  int32_t status_ = 0;
  Poco::Event answerEvent_{Poco::Event::EVENT_AUTORESET};
  FerroxWaits waits_;
};

std::string getUUIDStr();
// Prints the launch notice and launches the desktop app with `arguments`.
bool launchQZDWithParams(const std::string& arguments);
PluginNotifyEvent parsePluginNotifyMessage(const std::string& payload);

namespace Tsk {
class TskaListResponseHelper {
 public:
  static void displayListCommandResponse(const std::string& product, const PluginListResult& result);
};
}  // namespace Tsk
