#pragma once
// The package library's progress callback and the outcome of its install
// call, over the few things of the run they read and change. The workflow
// manager implements InstallHost on its session record, view mediator,
// analytics clients and pipe; its static callback forwards here.

#include <cstdint>
#include <map>
#include <string>

#include "launcher/packages/PackageLibrary.h"

class IPCWrapper;

namespace qbt {

// Milestones of the event-tracking client.
enum class Milestone {
  kDownloadStart,
  kDownloadEnd,
  kDownloadError,
  kInstallStart,
  kInstallEnd,
  kInstallError,
  kDownloadRetry,
};

class InstallHost {
 public:
  virtual ~InstallHost() = default;
  virtual int32_t subState() = 0;
  virtual void setSubState(int32_t subState) = 0;
  virtual bool isSilent() = 0;
  virtual bool isUpdateMode() = 0;
  virtual bool userConfirmedQuit() = 0;
  virtual void setErrorCode(int32_t code) = 0;
  virtual void setState(int32_t state) = 0;
  virtual std::string proxyUserName() = 0;
  virtual std::string proxyPassword() = 0;
  virtual bool errorScreenPending() = 0;
  virtual void setErrorScreenPending(bool pending) = 0;
  virtual double sessionProgress() = 0;
  virtual void showProgressScreen(const std::string& titleKey, bool quitEnabled) = 0;
  virtual void updateProgress(double percentage, bool complete, bool cancelEnabled) = 0;
  virtual void setQBTErrorState(int32_t status, bool recoverable, bool showRetry) = 0;
  // The ingest client's event of `group` ("download" or "install").
  virtual void sendIngestEvent(const std::string& group, const std::string& kind,
                               const std::map<std::string, std::string>& values) = 0;
  // The tracking client's result.
  virtual int32_t sendMilestone(Milestone milestone, CallBackInfo* info, const std::string& name,
                             const std::string& subName, bool cancelled) = 0;
  // The install-result XML for both analytics clients.
  virtual void setInstallStatusXml(const std::string& xml) = 0;
  // The pipe of update runs; null outside them.
  virtual IPCWrapper* pipe() = 0;
};

// The callback's answer to the library (CallbackAnswer).
int32_t updateProgressCallbackProc(CallBackInfo* info, InstallHost& host);

// What the install call's status leads to; `getInstallStatus` and
// `freeString` may be null.
void handleInstallOutcome(int32_t status, InstallHost& host,
                          int (*getInstallStatus)(char**), void (*freeString)(char*));

// The last error the callback saw in a silent run.
int32_t lastSelfUpdateError();
// The desktop app's RETRY: 0 when no error was seen; otherwise clears it,
// sends the ingest "retry" event and gives the tracking client's result.
int32_t sendDownloadRetryEvent(InstallHost& host);

// Proxy texts written into callback records stay valid and unchanged until
// the library's call returns; the install thread drops them then.
void releaseCallbackTexts();

}  // namespace qbt
