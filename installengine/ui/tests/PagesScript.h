#pragma once
// What the workflow shows in the pages' tests: one install's progress at
// 15 %, a download error offering Retry, the finish screen, then the quit;
// and the texts the project's pages show for each.

#include <string>
#include <vector>

#include "installengine/ui/ViewMediatorUI.h"

namespace pages {

inline void showProgress(ViewMediatorUI& view) {
  view.handleMessage("showMainScreen", "");
  view.handleMessage("updateProgress",
                     "<messageData><currProdInProgress>1</currProdInProgress>"
                     "<isCoreComponentInstalling>false</isCoreComponentInstalling><isSuite>false</isSuite>"
                     "<minutesLeftMax>4</minutesLeftMax><minutesLeftMin>2</minutesLeftMin>"
                     "<productName>Photo Tool</productName><productProgress>15</productProgress>"
                     "<progress>15</progress><totalProducts>1</totalProducts></messageData>");
}

// Code 113, resumable: the product install map's HTTP error with Retry.
inline void showDownloadError(ViewMediatorUI& view) {
  view.handleMessage("vxInstallError",
                     "<messageData><errorData><errorCode>113</errorCode><isResumable>true</isResumable>"
                     "</errorData></messageData>");
}

inline void showFinish(ViewMediatorUI& view) { view.handleMessage("showInstallFinishScreen", ""); }

// The texts each screen shows, in the order they appear on it.
const std::vector<std::string> kProgressTexts = {"Photo Tool", "Installing Photo Tool",
                                                 "Copying the files of Photo Tool", "15 %",
                                                 "2 to 4 minutes left", "Cancel"};
const std::vector<std::string> kErrorTexts = {"Download interrupted", "The download was interrupted.",
                                              "Error code: 113", "Quit", "Retry"};
const std::vector<std::string> kFinishTexts = {"Installation complete", "Photo Tool is installed.", "100 %",
                                               "Launch", "Close"};

}  // namespace pages
