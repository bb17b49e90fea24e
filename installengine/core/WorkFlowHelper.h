#pragma once
// The child's workflow: it waits for the parent's requests, runs each one as
// a job on a thread of its slot and answers over the message gateway.
//
// Each job takes its own copy of its request's data when it starts (the
// thread's requestData), so a request that arrives on a busy slot never
// changes what an earlier job reads; every thread a joined slot started is
// kept and joined at "quit". The third-party jobs are not waited for at
// "quit"; the worker's destruction joins them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/WorkFlowBase.h"
#include "installengine/core/WorkFlowHelperPKR.h"
#include "installengine/core/WorkFlowHelperVXIM.h"
#include "installengine/core/WorkerMessages.h"
#include "utility/EventUtils.h"
#include "utility/NativeLibrary.h"
#include "utility/NativeThread.h"

class ConfigXml;

class WorkFlowHelper : public WorkFlowBase, private WorkerMessages {
 public:
  typedef void (*JobProc)(void* worker);

  // The threads one slot started, oldest first.
  class ThreadSlot {
   public:
    // Starts proc(argument) on a new thread of the slot; false when it did not start.
    bool start(JobProc proc, void* argument);
    // Joins every thread the slot started, in the order they started.
    void joinAll();
    bool hasStartedThread() const;

   private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<KIVAUtils::NativeThread>> threads_;
  };

  WorkFlowHelper(ConfigXml* settings, ApplicationMode mode, MessageGateway* gateway);
  // Joins the third-party jobs, destroys the events and unloads the libraries.
  ~WorkFlowHelper() override;

  void runWorkFlowThread() override;
  // Dispatches one request by its exact name; returns once its job started.
  void handleMessage(const std::string& name, const std::string& data) override;

  // Starts the runtime folder's copy of the engine; answers the parent. A
  // source folder that is not this worker's own media is refused.
  void launchSelfFromVXBox(const std::string& data);

  bool startZQZThread(const std::string& data, JobProc proc, ThreadSlot& thread);
  bool startVXThread(const std::string& data, JobProc proc, ThreadSlot& thread);
  bool startThirdPartyThread(const std::string& data, JobProc proc, ThreadSlot& thread);

  // Job procedures; each takes the start record made by the start functions.
  static void zqzInstallThreadProc(void* start);
  static void zqzDownloadAndInstallThreadProc(void* start);
  static void zqzUnInstallThreadProc(void* start);
  static void vxInstallThreadProc(void* start);
  static void vxUninstallThreadProc(void* start);
  static void vxUpdateThreadProc(void* start);
  static void vxCheckForUpdateProc(void* start);
  static void checkConflictingProcessThreadProc(void* start);
  static void vxCancelThreadProc(void* start);
  static void vxRetryThreadProc(void* start);
  static void vxLaunchThreadProc(void* start);
  static void thirdPartyInstallProc(void* start);
  static void thirdPartyLaunchProc(void* start);

  // The request data of the job running on the calling thread.
  static thread_local std::string requestData;

  ConfigXml* getSettings() const { return settings; }
  bool isOperationStopped() const { return operationStopped; }

 protected:
  // The work of the jobs (WorkFlowHelperJobs.cpp, over the steps of
  // WorkFlowHelperPKR.h and WorkFlowHelperVXIM.h). Each raises VXBSException
  // on failure; they read the job's data from requestData.
  // Desktop app through the package library:
  virtual void loadZarvoPKR();
  virtual void installZQZ();
  virtual void downloadApplicationXML(std::string& applicationsXml);
  virtual void downloadAndLoadZarvoPKR(const std::string& applicationsXml);
  virtual void downloadAndInstallZQZ();
  virtual void copyAndLoadZarvoPKR();
  virtual void killAllRelatedProcesses();
  virtual void uninstallZQZ();
  // Products through the product install library:
  virtual void loadVXIM();
  virtual void startVXProductOperation(const std::string& operation);
  virtual void startCheckForUpdate(bool& available, std::string& updateDocument);
  virtual void startConflictingProcessCheck(bool& running, std::string& processesText);
  virtual void startVXProductCancel();
  virtual void startVXProductRetry();
  virtual void startVXProductLaunch();
  // ThirdParty installers and programs:
  virtual void runThirdPartyInstall();
  virtual void runThirdPartyLaunch();
  // Unloads the product install library once no cancel or retry calls into it.
  void unloadVXIM();

  KIVA_Event_t quitEvent = nullptr;
  KIVA_Event_t vxInstallEvent = nullptr;
  KIVA_Event_t vxCancelEvent = nullptr;
  // Shared by the job threads.
  std::atomic<bool> operationStopped{false};
  std::atomic<int32_t> lastZQZProgress{-1};
  KIVAUtils::NativeLibrary pkrLibrary;
  ThreadSlot zqzThread;
  KIVAUtils::NativeLibrary vximLibrary;
  ThreadSlot vxOperationThread;
  ThreadSlot vxControlThread;
  ThreadSlot thirdPartyThread;
  ConfigXml* settings;
  ApplicationMode mode;
  // The steps, over the members above; the name of the product-library
  // operation in progress is kept by vxSteps, under its lock, since the
  // library's callback thread reads it.
  std::unique_ptr<ZQZJobSteps> zqzSteps;
  std::unique_ptr<VXProductSteps> vxSteps;

 private:
  // `folder` is, canonically, one of this worker's media folders.
  bool isOwnMedia(const std::string& folder) const;
  void sendToParent(const std::string& name, const std::string& data) override;
  enum class Job { Zqz, Vx, ThirdParty };
  bool startJob(Job job, const std::string& data, JobProc proc, ThreadSlot& thread);
  void sendError(const char* name, int code);
  void runZqzInstallJob(bool download);
  void runZqzUninstallJob();
  // 4 install, 5 uninstall, 6 update, 7 update check, 8 conflicting processes.
  void runVxOperationJob(int request);
  void runVxCancelJob();
  void runVxRetryJob();
  void runVxLaunchJob();
  void runThirdPartyJob(bool install);
};
