/*
 * Turns the package library's callbacks into screens, events, pipe messages and an answer. An
 * answer the user has already given, held in the host's sub-state, is consumed first; then the
 * event type is handled, and last the status. A recoverable error can leave sub-state 2, and
 * callbacks then answer "undecided" until the pipe or the screen stores another sub-state. When
 * the install call has returned, handleInstallOutcome drops the kept proxy texts and chooses the
 * run's next state.
 */
#include "launcher/packages/InstallProgress.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "launcher/ipc/IPCWrapper.h"
#include "utility-services/logging/Logger.h"

namespace qbt {

namespace {

const char* const kDownloading = "$$$/QBT/DownloadingZQZK=Downloading Lumora desktop";
const char* const kInstalling = "$$$/QBT/InstallZQZK=Installing Lumora desktop";

// Stored by errors in silent runs and taken by sendDownloadRetryEvent, hence atomic.
std::atomic<int32_t> pkrSelfUpdateErrorCode{0};

// Credential texts handed to the library; never moved or freed during its call.
std::mutex textsMutex;
// A deque, because push_back leaves its existing elements where they are. A vector would move them
// as it grows, and pointers into short strings would dangle.
std::deque<std::string> texts;

// Keeps a copy, so the pointer does not depend on the host's string, which is a temporary at the
// call.
const char* keep(const std::string& text) {
  std::lock_guard<std::mutex> lock(textsMutex);
  texts.push_back(text);
  return texts.back().c_str();
}

}  // namespace

void releaseCallbackTexts() {
  std::lock_guard<std::mutex> lock(textsMutex);
  texts.clear();
}

int32_t lastSelfUpdateError() { return pkrSelfUpdateErrorCode; }

int32_t updateProgressCallbackProc(CallBackInfo* info, InstallHost& host) {
  if (!info) return kAnswerContinue;
  const double overall = overallPercentage(info->progressPercentage);
  const std::string value = progressEventValue(info->progressPercentage);
  const int32_t status = info->errorCode;
  const bool recoverable = info->recoverable != 0;

  // These cases return before the event is looked at, so the record that carries the answer is not
  // reported. Except while waiting in 2, the sub-state goes back to 0, so an answer is given once.
  switch (host.subState()) {
    case 2:
      return kAnswerUndecided;
    case 3:
      host.setSubState(0);
      return kAnswerDeclinedQuit;
    case 4:
      host.setSubState(0);
      return kAnswerCancel;
    case 5:
      host.setSubState(0);
      // The credentials go into the record for this status alone; other retries leave its fields
      // as they came.
      if (status == 212) {
        info->proxyUserName = keep(host.proxyUserName());
        info->proxyPassword = keep(host.proxyPassword());
      }
      if (!host.isSilent()) host.showProgressScreen(kDownloading, true);
      return kAnswerRetry;
    default:
      break;
  }

  switch (info->eventType) {
    case 1:
      host.setSubState(1);
      host.sendIngestEvent("download", "start", {{"event.value", value}});
      host.sendMilestone(Milestone::kDownloadStart, info, "", "", false);
      return kAnswerContinue;
    case 2:
      // Sub-state 6 switches cancelling off in the progress update further down.
      host.setSubState(6);
      host.sendIngestEvent("download", "end", {{"event.value", value}});
      host.sendMilestone(Milestone::kDownloadEnd, info, "", "", false);
      return kAnswerContinue;
    case 3: {
      host.setSubState(6);
      const std::string name = getPKRErrorCodeString(status);
      const std::string subName = getPKRErrorCodeString(info->subStatus);
      // Status 215 is a cancel rather than a failure, here and in handleInstallOutcome. This event
      // is only reported: it returns before the error handling below, so no screen or sub-state 2
      // follows from it.
      host.sendIngestEvent("download", status == 215 ? "cancel" : "error",
                           {{"event.error_code", std::to_string(status)},
                            {"event.error_desc", name},
                            {"event.value", value},
                            {"qzd.failedURL", info->failedURL ? info->failedURL : ""}});
      host.sendMilestone(Milestone::kDownloadError, info, name, subName, status == 215);
      return kAnswerContinue;
    }
    // Goes on to the status check, so an error that comes with this event is still handled.
    case 5:
      host.showProgressScreen(kInstalling, false);
      host.sendIngestEvent("install", "start", {{"event.value", value}});
      host.sendMilestone(Milestone::kInstallStart, info, "", "", false);
      break;
    case 6:
      // In update runs the desktop app gets the final 100 percent before the quit request. Other
      // runs fall through to the status check.
      if (host.isUpdateMode()) {
        if (IPCWrapper* pipe = host.pipe()) {
          pipe->sendMessageProgress(100.0f, "true", "false", "false");
          pipe->sendZQZQuit();
        }
        return kAnswerContinue;
      }
      break;
    case 7:
      if (host.isUpdateMode()) {
        if (IPCWrapper* pipe = host.pipe())
          pipe->sendMessageProgress(static_cast<float>(overall), "false", "false", "true");
        return kAnswerContinue;
      }
      break;
    default:
      break;
  }

  if (status == 0) {
    host.setErrorCode(0);
    // The error screen gives way once progress has passed the recorded value: with 30 recorded, 30
    // keeps it and 31 removes it.
    if (host.errorScreenPending() && overall > host.sessionProgress()) {
      host.setErrorScreenPending(false);
      host.showProgressScreen(kDownloading, true);
    }
    // Cancelling ends at 41 percent overall: 41.0 still allows it, 41.5 does not.
    const bool cancelEnabled = info->eventType != 4 && info->eventType != 5 &&
                               host.subState() != 6 && overall <= 41.0;
    host.updateProgress(overall, false, cancelEnabled);
    return kAnswerContinue;
  }

  int32_t answer;
  // In a silent update run a recoverable status 81 is sent over the pipe, sets sub-state 2 and
  // answers "undecided". The desktop app's RETRY then stores 5, and the next callback answers
  // "retry". A silent run without a pipe partner has nobody to ask and cancels, except for 206,
  // which is retried.
  if (host.isSilent()) {
    answer = status == 206 ? kAnswerRetry : kAnswerCancel;
    if (host.isUpdateMode()) {
      if (IPCWrapper* pipe = host.pipe()) pipe->sendMessageError("", status, 0, recoverable);
      if (recoverable && status != 206) {
        host.setSubState(2);
        answer = kAnswerUndecided;
      }
    }
    pkrSelfUpdateErrorCode = status;
  } else if (status == 206) {
    host.setQBTErrorState(206, recoverable, false);
    answer = kAnswerRetry;
  } else {
    if (recoverable) {
      host.setSubState(2);
      answer = kAnswerUndecided;
    } else {
      answer = kAnswerCancel;
    }
    // The retry choice is offered exactly when the answer was left undecided.
    host.setQBTErrorState(status, recoverable, recoverable);
  }
  return answer;
}

void handleInstallOutcome(int32_t status, InstallHost& host, int (*getInstallStatus)(char**),
                          void (*freeString)(char*)) {
  // The install call has returned, so the library no longer reads the proxy texts.
  releaseCallbackTexts();
  kiva::Logger log("QBT", "", "ZQZ", "QBT", "InstallThreadProc");
  host.setErrorCode(status);
  const std::string name = getPKRErrorCodeString(status);
  auto takeInstallStatus = [&] {
    char* xml = nullptr;
    if (!getInstallStatus) return;
    getInstallStatus(&xml);
    if (!xml) return;
    // The host's parameter is a std::string, so the text is copied before the library's buffer is
    // freed.
    host.setInstallStatusXml(xml);
    if (freeString) freeString(xml);
  };
  // Status 6 goes on like a success but sends no install events and fetches no result XML.
  if (status == 0 || status == 6) {
    host.setErrorCode(0);
    if (status == 0) {
      takeInstallStatus();
      host.sendIngestEvent("install", "end", {{"event.value", "100"}});
      host.sendMilestone(Milestone::kInstallEnd, nullptr, "", "", false);
      log.info("ZQZ installation is completed successfully");
    }
    if (host.isSilent() && !host.isUpdateMode()) {
      log.info("Setting state to Terminate QBT");
      host.setState(17);
    } else {
      log.info("Setting State to launch QZ Helper");
      host.setState(12);
    }
    return;
  }
  // A cancel ends the run without an error event or screen.
  if (status == 215) {
    log.error(__func__, "Installation of ZQZ is cancelled");
    host.setState(17);
    return;
  }
  takeInstallStatus();
  host.sendIngestEvent("install", "error",
                       {{"event.error_desc", name}, {"event.error_code", std::to_string(status)}});
  host.sendMilestone(Milestone::kInstallError, nullptr, name, "", false);
  // State 15 lasts only if the error is shown on screen; update runs, silent runs and a confirmed
  // quit replace it with 17 below.
  host.setState(15);
  log.error(__func__, "ZQZ installation failed with status: %d", status);
  if (host.isUpdateMode()) {
    if (IPCWrapper* pipe = host.pipe()) pipe->sendMessageError("", status, 0, false);
    host.setState(17);
  } else if (host.isSilent() || host.userConfirmedQuit()) {
    host.setState(17);
  } else {
    host.setQBTErrorState(status, false, false);
  }
}

int32_t sendDownloadRetryEvent(InstallHost& host) {
  // Reading and clearing in one step means that one error gives one retry event: a second RETRY
  // finds 0 and sends nothing.
  const int32_t code = pkrSelfUpdateErrorCode.exchange(0);
  if (code == 0) return 0;
  const std::string name = getPKRErrorCodeString(code);
  host.sendIngestEvent("download", "retry",
                       {{"event.error_code", std::to_string(code)}, {"event.error_desc", name}});
  return host.sendMilestone(Milestone::kDownloadRetry, nullptr, name, "", false);
}

}  // namespace qbt
