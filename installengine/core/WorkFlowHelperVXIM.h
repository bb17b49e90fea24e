#pragma once
// The worker's product steps through the product install library
// VXIM.dylib of the runtime folder (install, uninstall, update, the update
// and conflicting-process checks, launch, cancel, retry, and the library's
// progress callback), and the ThirdParty steps, which run a product's own
// installer or program.
//
// Every step runs on a job thread and raises VXBSException with the error
// code of the job's answer. The progress callback runs on the library's
// thread and finds these steps through the one instance of the process.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "installengine/core/VXIMInterface.h"
#include "installengine/core/WorkerMessages.h"
#include "utility/EventUtils.h"
#include "utility/NativeLibrary.h"

class VXProductSteps {
  struct Owned;

 public:
  // Everything borrowed: the worker's library slot, its two events and its
  // stop flag, which its jobs share with these steps. The newest instance is
  // the one the progress callback reports to.
  VXProductSteps(WorkerMessages& messages, KIVAUtils::NativeLibrary& vximLibrary,
                 KIVA_Event_t vxInstallEvent, KIVA_Event_t vxCancelEvent,
                 std::atomic<bool>& operationStopped);
  // With a library slot, events and flag of its own.
  explicit VXProductSteps(WorkerMessages& messages);
  ~VXProductSteps();
  VXProductSteps(const VXProductSteps&) = delete;
  VXProductSteps& operator=(const VXProductSteps&) = delete;

  // <desktop common folder>/VXBox/VXIM.dylib; 501 when already loaded or
  // not loadable, 1 without the folder or its two required entry points.
  void loadVXIM();
  // Unloads the library once no cancel or retry is calling into it.
  void unloadVXIM();
  bool isVXIMLoaded();
  // "install", "uninstall" or "update", until the library reports its end.
  // The library copies an install's payload folders as root: each must be
  // a trusted folder of the media (of any place for a web install or an
  // update), or the job fails with kRefusedPath before the library is asked.
  void startVXProductOperation(const std::string& operation);
  static long vxproductProgressCallbackProc(QZIMCallBackInfo* info);
  void startVXProductLaunch();
  // Asks the running operation to stop and waits for its job to end (the
  // job sets vxCancelEvent); nothing when no library is loaded.
  void startVXProductCancel();
  void startVXProductRetry();
  void startCheckForUpdate(bool& available, std::string& updateDocument);
  void startConflictingProcessCheck(bool& running, std::string& processesText);

  // The work of the ThirdParty jobs: the installer run with its expanded
  // arguments and judged by its success exit codes; the program run as the
  // console user. A request only names them: the installer must be a signed
  // file of the media and the program one of the media or the applications
  // folder (MediaTrust.h), or the job fails with kRefusedPath.
  void runThirdPartyInstaller();
  void runThirdPartyProgram();
  // The installer media this worker started from (MediaTrust.h); set before
  // the first job.
  void setMediaFolders(std::vector<std::string> folders) { mediaFolders_ = std::move(folders); }
  // The error of a job whose named program or payload folder is not taken.
  static constexpr int kRefusedPath = 13;  // EACCES

  std::string currentOperation() const;
  void setCurrentOperation(const std::string& operation);

  // The <messageData> text of the job running on the calling thread.
  static thread_local std::string requestData;

 private:
  std::unique_ptr<Owned> owned_;  // first: the references below may point into it

 public:
  KIVA_Event_t vxInstallEvent;
  KIVA_Event_t vxCancelEvent;
  std::atomic<bool>& operationStopped;

 private:
  void* bind(const char* name);
  // The entry point, or raises 1 when the library lacks it.
  void* require(const char* name);
  void waitForTheOperation();
  // False, logged, when a payload folder of `driver` is not one to copy from:
  // one of the media, or for a web install any folder, of root or the
  // requester and writable by nobody else, tree and folders above included.
  bool payloadsAreTrusted(const std::string& driver, bool fromTheWeb);
  void sendError(const char* name, int code, bool resumable, const std::string& link,
                 const std::string& detail);

  WorkerMessages& messages_;
  // Held while cancel or retry call into the library and while it is
  // unloaded, so that neither calls into a library that went away.
  std::mutex libraryLock_;
  KIVAUtils::NativeLibrary& vximLibrary_;
  mutable std::mutex operationLock_;
  std::string currentOperation_;
  std::vector<std::string> mediaFolders_;
};
