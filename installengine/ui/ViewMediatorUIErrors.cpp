// The UI mediator's three alerts (error, install location, warning), the
// alerts it keeps to show again, and the error record of the current product.

#include <json/json.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/PageData.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "utility/LogLevel.h"

using installengine::compactJson;
using installengine::truthText;
using installengine::xmlText;

namespace {

constexpr const char* kComponent = "ViewMediatorUI";

// Retry and Continue are the two buttons that let the run go on from an error; LearnMore and None
// count as final. showErrorAlert uses the answer to choose between a skip button and skipping
// without an alert.
bool isResumableButton(ErrorSecondButton button) {
  return button == ErrorSecondButton::Retry || button == ErrorSecondButton::Continue;
}

// The path alert gets its buttons as texts, not as an enum value, so the words themselves decide.
// The match is exact: "Retry" counts, "retry" does not.
bool isResumableText(const std::string& text) { return text == "Retry" || text == "Continue"; }

}  // namespace

// Builds the page message, then records the exit code and the state, and only then shows the alert
// or skips the product. The records are made on both paths, so an error that the user never sees
// still reaches the exit code.
void ViewMediatorUI::showErrorAlert(const std::string& errorType, ErrorSecondButton button,
                                    const std::string& errorCode, const std::string& errorParam,
                                    const std::string& errorTitle, const std::string& moreInfoLink,
                                    const std::string& appendParamsAtEnd,
                                    ErrorWorkflowType workflowType, bool canSkip) {
  Json::Value page(Json::objectValue);
  page["errorType"] = errorType;
  page["showRetry"] = truthText(button == ErrorSecondButton::Retry);
  page["showContinue"] = truthText(button == ErrorSecondButton::Continue);
  page["showLearnMoreButton"] = truthText(button == ErrorSecondButton::LearnMore);
  page["errorCode"] = errorCode;
  page["errorParam"] = errorParam;
  page["errorTitle"] = errorTitle;
  page["moreInfoLink"] = moreInfoLink;
  page["appendParamsAtEnd"] = appendParamsAtEnd;
  const bool resumable = isResumableButton(button);
  // With canSkip in a suite, a Retry or Continue error is shown with an extra skip button, while a
  // LearnMore or None error is not shown at all and the product is skipped at once. Outside a
  // suite, or without canSkip, the alert appears and has no skip button.
  const bool inSuite = mode == ApplicationMode::EsdSuite && canSkip;
  if (inSuite && resumable) page["showSkipButton"] = "true";

  noteRunError(errorCode);
  // Keeps every argument except the workflow type, so that showLastErrorAlert can build the same
  // alert again later.
  ViewErrorState state;
  state.isSet = true;
  state.isResumable = resumable;
  state.canSkip = canSkip;
  state.errorCode = errorCode;
  state.errorTitle = errorTitle;
  state.errorType = errorType;
  state.errorParam = errorParam;
  state.appendParamsAtEnd = appendParamsAtEnd;
  state.moreInfoLink = moreInfoLink;
  state.secondButton = button;
  // Must come before skipClicked is sent: the record goes to whichever product is current at the
  // time of this call, and the workflow may move on once it is told to skip.
  setViewErrorState(state, workflowType);

  showMainView();
  if (inSuite && !resumable) {
    // The suite goes on; the product's record carries the error to the result screen.
    sendMessage(MessageTarget::Workflow, "skipClicked", "");
  } else {
    // Done only when an alert is really shown. The retry and the "No" answer to the quit question
    // call enableCancelButton again in handleMessageFromView.
    setCloseButton(false);
    sendMessageToView("showErrorAlert", compactJson(page));
  }
  sendErrorEvent(errorCode, errorParam, workflowType, resumable);
}

// Keeps up to two copies. The mediator's own copy serves to show the alert again, and the
// product's copy feeds the suite's finish screen. The second is written only for ProductInstall
// and only if there is a current product; with any other workflow type the product keeps the
// record it had.
void ViewMediatorUI::setViewErrorState(const ViewErrorState& state,
                                       ErrorWorkflowType workflowType) {
  installengine::engineLog(kiva::TRACE, kComponent, "", "setting view error state to true");
  viewErrorState_ = state;
  SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  if (workflowType == ErrorWorkflowType::ProductInstall && product) product->errorState = state;
}

// Clears just the flags and leaves the old texts in place, so a reader must test isSet before
// using any other field. Unlike the setter it does not look at the workflow type. The path error
// state is not touched here; locationRetryClicked clears that one itself.
void ViewMediatorUI::resetViewErrorState() {
  installengine::engineLog(kiva::TRACE, kComponent, "", "setting view error state to false");
  viewErrorState_.isSet = false;
  SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  if (product) product->errorState.isSet = false;
}

// Turns the error code into the process exit code. "1603" gives 1603, while "", "0", "-5" and
// "12abc" all give 1. "130" returns early and leaves exitCode at the value it had before.
void ViewMediatorUI::noteRunError(const std::string& errorCode) {
  // As the silent run: the error's number, 1 when it has none; 130 is a success.
  char* end = nullptr;
  // For an empty code strtol is not called and end stays null, which is why the next line tests
  // both the text and the pointer before it reads through end.
  const long n = errorCode.empty() ? 0 : std::strtol(errorCode.c_str(), &end, 10);
  // The end test demands that the number fills the whole text: for "12abc" strtol yields 12 but
  // stops at the "a", so it does not count as a number. The upper bound keeps the cast to int32_t
  // from changing the value.
  const bool number = !errorCode.empty() && end && *end == '\0' && n > 0 && n <= INT32_MAX;
  if (number && n == 130) return;
  exitCode = number ? static_cast<int32_t>(n) : 1;
}

// The counterpart of showErrorAlert for install locations, with the button labels and texts chosen
// by the caller. It always sends the alert to the page: there is no automatic skip, and neither
// the main view nor the close button is touched here.
void ViewMediatorUI::showPathErrorAlert(const std::string& errorCode, const std::string& alertTitle,
                                        const std::string& alertText,
                                        const std::string& leftBtnText,
                                        const std::string& rightBtnText,
                                        const std::string& installLocation,
                                        const std::string& showAlertIcon,
                                        const std::string& errorParam,
                                        const std::string& moreInfoLink,
                                        ErrorWorkflowType workflowType, bool canSkip,
                                        ErrorParamType errorParamType) {
  Json::Value page(Json::objectValue);
  page["errorCode"] = errorCode;
  page["alertTitle"] = alertTitle;
  page["alertText"] = alertText;
  page["leftBtnText"] = leftBtnText;
  page["rightBtnText"] = rightBtnText;
  page["installLocation"] = installLocation;
  page["showAlertIcon"] = showAlertIcon;
  page["errorParam"] = errorParam;
  page["moreInfoLink"] = moreInfoLink;
  // Sent as decimal text like the other fields of this message, so an enumerator with the value 2
  // arrives as "2". The page therefore depends on the numeric values, and reordering the enum
  // would change what it receives.
  page["errorParamType"] = std::to_string(static_cast<int32_t>(errorParamType));
  // One resumable label on either side is enough, so "Quit" on the left and "Retry" on the right
  // makes the alert resumable.
  const bool resumable = isResumableText(leftBtnText) || isResumableText(rightBtnText);
  if (mode == ApplicationMode::EsdSuite && canSkip && resumable) page["showSkipButton"] = "true";

  noteRunError(errorCode);
  ViewPathErrorState state;
  state.isSet = true;
  state.canSkip = canSkip;
  state.errorCode = errorCode;
  state.alertTitle = alertTitle;
  state.alertText = alertText;
  state.leftBtnText = leftBtnText;
  state.rightBtnText = rightBtnText;
  state.errorParam = errorParam;
  state.moreInfoLink = moreInfoLink;
  state.showAlertIcon = showAlertIcon;
  state.installLocation = installLocation;
  state.errorParamType = errorParamType;
  setViewPathErrorState(state, resumable, workflowType);

  sendMessageToView("showErrorAlertForPath", compactJson(page));
  sendErrorEvent(errorCode, errorParam, workflowType, resumable);
}

// Shows a saved alert again by unpacking it into the long overload, which then stores it afresh.
// Both callers pass a local copy, because the member is overwritten while these references are
// still in use.
void ViewMediatorUI::showPathErrorAlert(const ViewPathErrorState& saved,
                                        ErrorWorkflowType workflowType) {
  showPathErrorAlert(saved.errorCode, saved.alertTitle, saved.alertText, saved.leftBtnText,
                     saved.rightBtnText, saved.installLocation, saved.showAlertIcon,
                     saved.errorParam, saved.moreInfoLink, workflowType, saved.canSkip,
                     saved.errorParamType);
}

// The product's record is of the other state type, so a path error cannot be copied into it whole;
// it only marks the product as failed and tells whether the error can be resumed. The full path
// alert lives in viewPathErrorState_ alone.
void ViewMediatorUI::setViewPathErrorState(const ViewPathErrorState& state, bool resumable,
                                           ErrorWorkflowType workflowType) {
  installengine::engineLog(kiva::TRACE, kComponent, "", "setting view path error state to true");
  viewPathErrorState_ = state;
  SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  if (workflowType == ErrorWorkflowType::ProductInstall && product) {
    product->errorState.isSet = true;
    product->errorState.isResumable = resumable;
  }
}

// Takes the error code from the message's XML and everything else from the caller. The alert is
// raised as Other, so the current product's record is not written.
void ViewMediatorUI::readErrorDataAndShowErrorAlert(
    const std::string& data, const std::string& errorTitle, const std::string& errorType,
    const std::string& errorParam, const std::string& appendParamsAtEnd,
    const std::string& moreInfoLink, ErrorSecondButton button, bool canSkip) {
  const std::string errorCode = xmlText(data, "/messageData/errorData/errorCode");
  // Whatever is not exactly "true" takes the caller's button away. A Retry then becomes None, and
  // in a suite with canSkip that means the product is skipped instead of an alert being shown.
  if (xmlText(data, "/messageData/errorData/isResumable") != "true")
    button = ErrorSecondButton::None;
  showErrorAlert(errorType, button, errorCode, errorParam, errorTitle, moreInfoLink,
                 appendParamsAtEnd, ErrorWorkflowType::Other, canSkip);
}

// Shown again as `Other`: no second analytics event. The product's record is
// left as it is, so that a failed product stays failed on the result screen.
void ViewMediatorUI::showLastErrorAlert() {
  // The two states are independent. If both are set, both alerts are sent, the general one first
  // and the path alert after it.
  if (viewErrorState_.isSet) {
    // The copy is needed because showErrorAlert takes its strings by reference and assigns
    // viewErrorState_ while it runs. That call also sets the flag again, so the alert can be
    // brought back repeatedly until a retry clears it.
    const ViewErrorState saved = viewErrorState_;
    viewErrorState_.isSet = false;
    showErrorAlert(saved.errorType, saved.secondButton, saved.errorCode, saved.errorParam,
                   saved.errorTitle, saved.moreInfoLink, saved.appendParamsAtEnd,
                   ErrorWorkflowType::Other, saved.canSkip);
  }
  if (viewPathErrorState_.isSet) {
    installengine::engineLog(kiva::TRACE, kComponent, "", "setting view path error state to false");
    const ViewPathErrorState saved = viewPathErrorState_;
    viewPathErrorState_.isSet = false;
    showPathErrorAlert(saved, ErrorWorkflowType::Other);
  }
}

// A warning leaves no trace: no saved state, no exit code and no error event. When the page
// reports warningCloseClicked, showLastErrorAlert brings back the error that was there before, if
// one is still set.
void ViewMediatorUI::showWarningAlert(const std::string& errorTitle, const std::string& errorType) {
  Json::Value page(Json::objectValue);
  page["errorTitle"] = errorTitle;
  page["errorType"] = errorType;
  sendMessageToView("showWarningAlert", compactJson(page));
}

// Turns the file browser's error code into a warning. "1" to "7" pick entries 0 to 6, so "3" gives
// InstallLocationFlashPathErr. An empty code, "8" or "12" shows nothing and leaves handled false.
void ViewMediatorUI::handlePathError(const std::string& errorCode, bool& handled) {
  // The position in this list is the code minus one, so entries must not be reordered. A further
  // entry also needs the upper bound '7' below to grow.
  static const char* const kTypes[] = {
      "InstallLocationRootPathErr",          "InstallLocationMaxPathErr",
      "InstallLocationFlashPathErr",         "InstallLocationNetworkPathErr",
      "InstallLocationCaseSensitivePathErr", "InstallLocationLockedPathErr",
      "InstallLocationGenericErr",
  };
  handled = false;
  // The length is tested first, which makes reading the first character valid and keeps "12" from
  // passing as "1".
  if (errorCode.size() != 1 || errorCode[0] < '1' || errorCode[0] > '7') return;
  handled = true;
  showWarningAlert("ProductInstallationTitleInvalidPath", kTypes[errorCode[0] - '1']);
}

// Lets the user pick another folder from the path alert. After a choice that handlePathError warns
// about, the saved alert stays as it was and returns once the warning is closed. Otherwise the
// alert is shown again with the new location.
void ViewMediatorUI::loadFileBrowserForPathErrorAlert(const std::string& installLocation) {
  std::string path = installLocation;
  std::string errorCode;
  loadFileBrowser(path, errorCode);
  bool handled = false;
  handlePathError(errorCode, handled);
  if (handled) return;
  // Only the location changes; the code, texts and buttons are those of the last path alert.
  viewPathErrorState_.installLocation = path;
  const ViewPathErrorState copy = viewPathErrorState_;
  showPathErrorAlert(copy, ErrorWorkflowType::ProductInstall);
}
