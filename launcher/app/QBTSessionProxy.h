#pragma once
// The one record every part of the launcher shares during a run. Fields that
// several threads use are atomics with one writer at a time; the UI action is
// the hand-over point from the window (stored with release order, loaded with
// acquire order before the texts written ahead of it are read).

#include <atomic>
#include <memory>
#include <string>

#include "launcher/utilities/ProductInfo.h"
#include "launcher/utilities/QBTUtils.h"
#include "utility-services/commandline/CommandLineParser.h"

class PKRHelperInterface;
class CommBridgeImpl;

struct QBTViewHandles {
  // 0: the second button is Retry; 1: it acts as a link.
  int button2Mode = 0;
  // The progress window's controller (not owned); null in silent runs.
  void* controller = nullptr;
};

class QBTSessionProxy {
 public:
  QBTSessionProxy();
  ~QBTSessionProxy();
  QBTSessionProxy(const QBTSessionProxy&) = delete;
  QBTSessionProxy& operator=(const QBTSessionProxy&) = delete;

  // The package library instance, the run's temporary folder (error 305
  // when it cannot be made), the helper bridge and the string dictionary.
  bool init();
  void setCmdLineArg(int argc, const char* const* argv);
  // A modal critical alert with the three texts resolved from their keys.
  void showErrorAlert(const std::string& titleKey, const std::string& messageKey,
                      const std::string& buttonKey);

  // UI action: the window stores last (release), the workflow loads first
  // (acquire).
  void setUIAction(int action) { uiAction.store(action, std::memory_order_release); }
  int getUIAction() const { return uiAction.load(std::memory_order_acquire); }

  std::string proxyUserName;
  std::string proxyPassword;
  bool rememberCredentials = false;
  std::string tempFolder;
  std::string systemCheckFile;
  std::string applicationXmlPath;
  std::string productInfoFile;
  std::atomic<int> state{0};
  std::atomic<int> uiAction{0};
  int launcherMode = 0;
  std::atomic<int> subState{0};
  QBTViewHandles viewHandles;
  QBTUtils utils;
  ProductInfo productInfo;
  KIVAUtils::CommandLineParser commandLine;
  std::string helperProcessPath;
  std::string helperPipeName;
  std::string requestedHelperPipeName;
  std::string qzmInputXmlPath;
  std::string workflowId;
  std::string launcherWorkflowId;
  bool autoUpdate = false;
  bool repair = false;
  bool delayLaunch = false;
  std::string userGuid;
  int installationMode = 0;
  bool silent = false;
  bool launchZQZ = true;
  std::atomic<bool> quitConfirmed{false};
  PKRHelperInterface* pkrLibrary = nullptr;
  std::atomic<int> errorCode{0};
  std::atomic<bool> recoverable{true};
  CommBridgeImpl* helperBridge = nullptr;
  std::atomic<bool> helperReady{false};
  std::atomic<float> progress{0};
  std::atomic<float> reportedProgress{0};
  std::atomic<bool> errorScreenPending{false};
  bool closeWindow = false;
  bool componentLevelUpdate = false;
  std::string sourcePath;

 private:
  std::unique_ptr<kiva::Logger> logger_;
};
