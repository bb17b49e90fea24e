#pragma once
// The launcher's bootstrap state machine: eighteen numbered states polled
// every 10 ms on the main thread (silent runs) or every 17 ms on a worker
// thread beside the progress window. One call of checkForQBTState does the
// current state's work and sets the next state.
//
// The operations of the application list, the install thread and the update
// pipe are declared here and defined in files of their own
// (WorkflowApplicationList.cpp, WorkflowInstall.cpp); the helper-process
// handshake is a set of free functions (ZORHelperHandshake.h).

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "download/packages/PDMTypes.h"
#include "launcher/utilities/SystemCheck.h"
#include "launcher/utilities/ZORVersionComparator.h"
#include "utility-services/logging/Logger.h"

class QBTSessionProxy;
class ViewMediator;
struct CallBackInfo;
namespace KIVAUtils {
class SystemLevelMutex;
class NativeLock;
}  // namespace KIVAUtils

// The package library's status numbers, also the launcher's own error codes.
typedef int32_t pkr_status;

namespace launcher {

class WorkflowManager : public zarvo::PackageDownloadManager::IPdmIntercept {
 public:
  WorkflowManager();
  virtual ~WorkflowManager();
  WorkflowManager(const WorkflowManager&) = delete;
  WorkflowManager& operator=(const WorkflowManager&) = delete;

  bool init(QBTSessionProxy* session, ViewMediator* mediator);
  // Reads the options, decides the installation mode, sets the first state.
  bool setQBTInstallationMode();
  void run();
  bool createThread();
  bool createIPCThread();
  bool runSilently();
  static void* WorkerThreadProc(void* manager);
  static void* IPCThreadProc(void* manager);
  // Runs a thread procedure of the workflow; one that throws ends the
  // session (state 17), as a thread that could not start does.
  template <void* (*Proc)(void*), const char* Name>
  static void* guardedThreadProc(void* manager);
  void checkForQBTState();
  void logStateEntered(int state);
  void checkForUIActions(bool& acted);
  void handleRetryClickAction();
  void setQBTErrorState(pkr_status code, bool recoverable, bool offerRetry);
  void updateProgress(float percent, bool complete, bool cancelEnabled);
  void initializeQBTScreen();
  int checkSystemRequirementsZQZK();
  int checkSystemRequirements();
  bool bootstartQBT();
  bool acquireBootStrapperlock();
  bool acquireQBTlock();
  bool setQBTMode();
  bool closeQBTSession();
  void waitForThreadsToTerminate();
  static QBTSessionProxy* getCurrentSessionProxy() { return currSessProxy; }

  // Desktop app hand-off.
  bool launchQZMAppletWithParams();
  bool createQZMInputXmlFromProductXml(std::string& path);
  static bool GetProductInfoXml(const std::string& folder, std::string& path);
  static bool GetSystemCheckInfoXml(const std::string& folder, std::string& path);
  bool populateProductInfo();
  bool handleZORHelperLaunch();

  // Application list and package library.
  bool applicationXMLDownload();
  bool readApplicationInfoXML(const std::string& path);
  bool setZQZVersions();
  bool compareAndDownloadPKR(pkr_status& status);
  bool loadPKRDll();
  static std::string getPKRErrorCodeString(pkr_status status);
  int32_t execute(zarvo::PackageDownloadManager::PDMInterceptType& type, void* data,
                  uint32_t size) override;

  // Package installation.
  static void* InstallThreadProc(void* manager);
  static int32_t updateProgressCallbackProc(CallBackInfo* info);
  void updateErrorScreenUI(bool recoverable, bool showRetry);
  int32_t sendDownloadRetryEvent();

  bool isRunning() const { return running_; }
  void setRunning(bool running) { running_ = running; }
  const std::string& packageLibraryPath() const { return pkrPath_; }
  void setPackageLibraryPath(const std::string& path) { pkrPath_ = path; }
  SystemCheck& systemCheck() { return systemCheck_; }
  // The state word of the install thread, cleared when state 13 starts it.
  std::atomic<int> installThreadState{0};

  static QBTSessionProxy* currSessProxy;
  static ViewMediator* currSessionView;

 private:
  // Whether a thread handle holds a running thread.
  struct Thread {
    pthread_t handle{};
    bool started = false;
  };
  void joinThread(Thread& thread);
  void stepState(int state);
  void runState5();
  void runState6();
  void runState8();
  void runState11();
  void runState13();
  void runState16();
  void showLaunchProgress(bool desktopApp);
  void releaseWaitingLauncher();
  std::string kstring(const char* key) const;

  SystemCheck systemCheck_;
  ZORVersionComparator versionComparator_;
  // Taken by states 4 and 3 and held for the run: given back by
  // closeQBTSession, or else when the process ends (the destructor leaves a
  // held lock to the process's end).
  std::unique_ptr<KIVAUtils::SystemLevelMutex> bootstrapperLock_;
  std::unique_ptr<KIVAUtils::NativeLock> qbtLock_;
  Thread workerThread_;
  Thread ipcThread_;
  Thread installThread_;
  bool initialised_ = false;
  std::string pkrPath_;
  // The application list's library ("QZQBT") and desktop-app entries.
  std::string launcherEntryXml_;
  std::string desktopAppEntryXml_;
  std::atomic<bool> running_{false};
  // An update run reports its errors over the pipe only once the desktop
  // app's handshake succeeded; without a pipe it ends as a silent run does.
  bool ipcConnected_ = false;
  std::atomic<int> lastLoggedState_{0};
  std::unique_ptr<kiva::Logger> logger_;
  std::unique_ptr<kiva::Logger> pdmLogger_;
};

}  // namespace launcher
