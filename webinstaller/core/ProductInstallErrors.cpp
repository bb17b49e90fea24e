// The alerts of the apps logic's error codes: message key, title, fixes and
// buttons by code.

#include <string>
#include <utility>
#include <vector>

#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/WorkflowEvents.h"

namespace webinstaller {

namespace {

// What the page needs for one error code. The defaults make the common entry a bare message key:
// no title, no fixes and the Retry button.
struct ErrorAlert {
  ErrorAlert() = default;
  // Not explicit, so that alertFor can return a braced list. Arguments can be left out from the
  // right alone: choosing buttons means writing the fixes too, as the empty braces for code 131
  // do.
  ErrorAlert(std::string m, bool titled = false, std::vector<std::string> f = {},
             int32_t b = BUTTONS_RETRY)
      : message(std::move(m)), keyTitle(titled), fixes(std::move(f)), buttons(b) {}
  std::string message;
  bool keyTitle = false;  // the title is the message key followed by ".title"
  std::vector<std::string> fixes;
  int32_t buttons = BUTTONS_RETRY;
};

// Several codes share one alert, and a code without a case gets the generic message. Code 133, for
// instance, gives the disk-space message for a location with a title, one suggested fix and the
// default Retry button, while 140 has a fix but the quit-only buttons.
ErrorAlert alertFor(int32_t code) {
  switch (code) {
    case 104: case 107: case 115: case 116: case 117: case 126: case 128: case 139: case 143: case 209:
      return {"qzi.error.product.invalidFile"};
    case 108:
      return {"qzi.error.init.anotherMSIRunning", true};
    case 113: case 119: case 122: case 123: case 125:
      return {"qzi.error.generic.serverUnreachable", true};
    case 114: case 127:
      return {"qzi.error.product.genericExtraction"};
    case 118:
      return {"qzi.error.generic.networkUnavailable", true};
    case 120: case 203:
      return {"qzi.error.product.diskSpace"};
    case 121:
      return {"qzi.error.product.writeError"};
    case 131:
      return {"qzi.error.product.conflictingProcess", true, {}, BUTTONS_CONTINUE};
    case 133:
      return {"qzi.error.product.diskSpace.location", true, {"product.editLocationFreeSpace"}};
    case 138:
      return {"qzi.error.product.noMemory"};
    case 140:
      return {"qzi.error.product.accessPermission", true, {"product.editLocation"}, BUTTONS_QUIT_ONLY};
    case 145:
      return {"qzi.error.product.fileAlreadyExist"};
    case 146:
      return {"qzi.error.product.fileMove"};
    case 147:
      return {"qzi.error.product.fileCopy"};
    case 149:
      return {"qzi.error.product.folderDel"};
    case 150:
      return {"qzi.error.product.fileDel"};
    case 160:
      return {"qzi.error.product.registry"};
    case 179: case 181:
      return {"qzi.error.product.pathInvalid", true, {"product.editLocation"}, BUTTONS_QUIT_ONLY};
    case 192:
      return {"qzi.error.product.higherVersionInstalled"};
    case 202:
      return {"qzi.error.product.pathUnavailable"};
    case 204:
      return {"qzi.error.product.maxPath"};
    case 206:
      return {"qzi.error.init.compatibility.generic"};
    case 207:
      return {"qzi.error.product.betaVersion"};
    case 208:
      return {"qzi.error.product.SyncFailure"};
    case 301:
      return {"qzi.error.product.dllPatchRequired"};
    case 302:
      return {"qzi.error.product.userIneligible", true};
    default:
      return {"qzi.error.product.generic"};
  }
}

}  // namespace

void ProductInstallManager::showProductInstallError(int32_t code, const std::string& errorParam) {
  updateCancelButtonState(true);
  // The response watchdog ends at its next wake-up, which the reset gives it.
  responseThreadRunning = false;
  // While this is set, a register acknowledgement does not start the watchdog; the next status
  // with a progress from 0 to 100 clears the error and starts it again.
  errorShown = true;
  resetAppsBLTimer();

  ErrorAlert alert;
  std::string title;
  std::string additionalDescription;
  // Settled here and not in alertFor, whose table has neither a choice by architecture nor an
  // additional description.
  if (code == 405) {
    alert.message = run::osArchitecture() == 2
                        ? "qzi.error.product.platformIneligible.macarm64"
                        : "qzi.error.product.platformIneligible.generic";
    alert.buttons = BUTTONS_INSTALL_DESKTOP_APP;
    title = "qzi.error.product.noProgress.title";
    additionalDescription = "product.installInQZD";
  } else {
    alert = alertFor(code);
    // Code 131 gives qzi.error.product.conflictingProcess.title; without keyTitle the title stays
    // empty.
    if (alert.keyTitle) title = alert.message + ".title";
  }
  // The code is passed on as text, and the flag before the fixes is true just when there is an
  // errorParam.
  if (WorkflowEvents* workflow = run::workflow())
    workflow->showErrorAlert(alert.message, alert.buttons, std::to_string(code), errorParam, title, "",
                             !errorParam.empty(), alert.fixes, 2, additionalDescription);
}

}  // namespace webinstaller
