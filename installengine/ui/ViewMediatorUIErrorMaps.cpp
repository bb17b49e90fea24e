// The workflow's error messages and what each shows, by error code and mode:
// an error alert, a location alert, the proxy alert, the no-network screen or
// nothing at all (the suite skips the product). Every text sent is a
// translation key.

#include <map>
#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/PageData.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using installengine::xmlText;
using B = ErrorSecondButton;
using W = ErrorWorkflowType;

namespace {

constexpr const char* kComponent = "ViewMediatorUI";

// The members of <errorData> the maps read.
struct ErrorData {
  std::string codeText;
  int code = 0;
  bool resumable = false;
  std::string link;
  std::string detail;
};

ErrorData readErrorData(const std::string& data) {
  ErrorData e;
  e.codeText = xmlText(data, "/messageData/errorData/errorCode");
  e.code = KIVAUtils::StringUtils::NativeStringToInt(e.codeText);
  e.resumable = xmlText(data, "/messageData/errorData/isResumable") == "true";
  e.link = xmlText(data, "/messageData/errorData/moreInfoLink");
  e.detail = xmlText(data, "/messageData/errorData/errorDetail");
  return e;
}

// Process names come from any local user and the page inserts them as HTML.
std::string processList(const std::string& data) {
  std::string list;
  KIVAUtils::XMLParser1 doc;
  std::vector<std::string> names;
  if (!data.empty() && doc.initWithXMLString(data))
    {
    int count = 0;
    doc.stringValueListForXQuery("//errorData/conflictingProcesses/process", names, &count);
  }
  for (const std::string& name : names) list += "<br>- " + KIVAUtils::StringUtils::htmlEscape(name);
  return list + "<br>";
}

// The text at `query` in the detail, which is itself an XML document.
std::string detailText(const std::string& detail, const std::string& query) {
  return xmlText(detail, query);
}

}  // namespace

bool ViewMediatorUI::handleErrorMessage(const std::string& name, const std::string& data) {
  const bool update = mode == ApplicationMode::EsdUpdate;
  const bool uninstall = mode == ApplicationMode::EsdUninstall;
  // A / B: update mode, every other mode; A / B / C: update, uninstall, other.
  auto ab = [&](const char* a, const char* b) { return std::string(update ? a : b); };
  auto abc = [&](const char* a, const char* b, const char* c) {
    return std::string(update ? a : uninstall ? b : c);
  };
  const std::string failedTitle =
      abc("UpdateFailedTitle", "UninstallationFailedTitle", "InstallationFailedTitle");
  const SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  const std::string displayName = product ? product->name : "";

  if (name == "launchSelfError") {
    readErrorDataAndShowErrorAlert(data, "", "InitErrorGeneric", "", "", "", B::Retry, false);
    return true;
  }
  if (name == "genericError") {
    showErrorAlert("InitErrorGeneric", B::None, "", "", "", "", "", W::Other, false);
    return true;
  }
  if (name == "showSignInFailAlert") {
    showErrorAlert("SignInError", B::Retry, "", "", "SignInErrorTitle", "", "", W::Other, false);
    return true;
  }
  const ErrorData e = readErrorData(data);
  const B retryWhenResumable = e.resumable ? B::Retry : B::None;
  if (name == "thirdPartyInstallError") {
    showErrorAlert("ThirdPartyProductInstallationGenericError", B::LearnMore, "", e.codeText, "",
                   product ? product->moreInfoUrl : "", "", W::ProductInstall, true);
    return true;
  }
  if (name == "vxCheckForUpdateError") {
    showErrorAlert("CheckForUpdateFailed", retryWhenResumable, e.codeText, "",
                   "CheckForUpdateFailedTitle", e.link, "", W::ProductInstall, false);
    return true;
  }
  if (name == "vxLaunchError") {
    showErrorAlert("VXLaunchFailed", retryWhenResumable, e.codeText, "", "VXLaunchFailedTitle",
                   e.link, "", W::ProductInstall, true);
    return true;
  }
  if (name == "conflictingProcessRunning") {
    showErrorAlert("ProductInstallationconflictingProcessErr", B::Continue, "131",
                   processList(data),
                   abc("ProductUpdateTitleConflict", "ProductUnInstallationTitleConflict",
                       "ProductInstallationTitleConflict"),
                   "", "true", W::ProductInstall, false);
    return true;
  }

  if (name == "zqzInstallError") {
    std::string type = "InitErrorGeneric";
    switch (e.code) {
      case 4: case 72: case 73: case 202: case 203: case 205: case 214:
        type = "ZQZInstallVAZFailed"; break;
      case 21: type = "InitErrorIncompatibleOS"; break;
      case 22: type = "InitErrorCaseSensitiveVolume"; break;
      case 23: type = "ZQZInstallErrorDiskSpace"; break;
      case 24: type = ab("ZQZInstallAdminErrorUpdate", "ZQZInstallAdminError"); break;
      case 41: case 42: case 45: case 46: case 47: case 48: case 49:
        type = ab("ZQZInstallFileAccessErrorUpdate", "ZQZInstallFileAccessErrorInstall"); break;
      case 43: type = ab("ZQZInstallFileCopyErrorUpdate", "ZQZInstallFileCopyErrorInstall"); break;
      case 44:
        type = ab("ZQZInstallFileCreateErrorUpdate", "ZQZInstallFileCreateErrorInstall"); break;
      case 71: type = "InitErrorNetworkPath"; break;
      case 81:
        type = abc("InitErrorAnotherInstallerRunningUpdate",
                   "InitErrorAnotherInstallerRunningUninstall", "InitErrorAnotherInstallerRunning");
        break;
      case 82: case 83:
        type = ab("ZQZInstallWaitOrCloseOtherInstancesUpdate",
                  "ZQZInstallWaitOrCloseOtherInstances");
        break;
      case 84: case 85:
        type = ab("ZQZInstallWaitOrCloseOtherInstancesNotifierUpdate",
                  "ZQZInstallWaitOrCloseOtherInstancesNotifier");
        break;
      case 86: type = "ZQZInstallWaitOrCloseOtherInstancesZQZK"; break;
      case 87: type = ab("ZQZInstallAnotherMSIRunningUpdate", "ZQZInstallAnotherMSIRunning"); break;
      case 88: type = "ZQZInstallZarvoDetecPluginLoaded"; break;
      case 201: case 210: case 211: case 213: type = "ZQZInstallErrorDownloadError"; break;
      case 204: type = "ZQZInstallFileAccessError"; break;
      case 206: showNoNetworkScreen(); return true;
      case 207: type = "ZQZInstallDownloadServerErr"; break;
      case 208: type = "ZQZInstallDownloadDiskSpaceErr"; break;
      case 209: type = "ZQZInstallDownloadPermisionErr"; break;
      case 212:
        if (e.resumable) {
          showProxyAlert();
          return true;
        }
        type = "ZQZInstallDownloadResumableErr";
        break;
      default: break;
    }
    const std::string title =
        e.resumable ? abc("RetryUpdatingTitle", "RetryUninstallationTitle", "RetryInstallationTitle")
                    : failedTitle;
    showErrorAlert(type, retryWhenResumable, e.codeText, "", title, "", "", W::ZqzInstall, false);
    return true;
  }

  if (name == "downloadPackageError") {
    std::string type = "PackageDownloadGenericHTTPError";
    std::string title = "DownloadFailedTitle";
    switch (e.code) {
      case 113: break;
      case 116: type = "PackageDownloadInvalidFile"; break;
      case 118: showNoNetworkScreen(); return true;
      case 119:
        type = "PackageDownloadServerNotResponsingError";
        title = "PackageDownloadServerNotResponsingTitle";
        break;
      case 120:
        type = "PackageDownloadDiskSpaceError";
        title = "PackageDownloadDiskSpaceTitle";
        break;
      case 121:
        type = "PackageDownloadWritePermissionError";
        title = "PackageDownloadWritePermissionTitle";
        break;
      case 125: type = "PackageDownloadInvalidURLError"; break;
      default: break;
    }
    showErrorAlert(type, B::Retry, e.codeText, "", title, "", "", W::PackageDownload, false);
    return true;
  }

  if (name != "vxInstallError" && name != "vxUninstallError") return false;

  // Product install and uninstall errors: one map for both.
  auto alert = [&](const std::string& type, B button, const std::string& param,
                   const std::string& title, const std::string& link, const std::string& append) {
    showErrorAlert(type, button, e.codeText, param, title, link, append, W::ProductInstall, true);
  };
  const std::string installLocation = config ? config->getProductInstallLocation() : "";
  auto locationAlert = [&](const std::string& title, const std::string& text,
                           const std::string& param, const std::string& link,
                           ErrorParamType paramType) {
    showPathErrorAlert(e.codeText, title, text, "Quit", "Retry", installLocation, "true", param,
                       link, W::ProductInstall, true, paramType);
  };
  const std::string invalidFile = ab("ProductUpdateInvalidFile", "ProductInstallationInvalidFile");
  const std::string extraction =
      ab("ProductUpdategenericExtractionErr", "ProductInstallationgenericExtractionErr");
  switch (e.code) {
    case 104: case 107: case 115: case 116: case 117: case 126: case 128: case 139: case 143:
      alert(invalidFile, B::None, "", failedTitle, "", "");
      break;
    case 105:
      alert(abc("ProductUpdateInvalidFile", "ProductUninstallationInvalidFile",
                "ProductInstallationInvalidFile"),
            B::None, displayName, "", "", "");
      break;
    case 108: alert("ProductInstallationmsiRunningErr", B::None, "", failedTitle, "", ""); break;
    case 113: case 122: case 123: case 125:
      alert("ProductInstallationgenericHTTPError", retryWhenResumable, "",
            "ProductInstallationTitlegenericHTTPError", "", "");
      break;
    case 114: alert(extraction, retryWhenResumable, "", "", "", ""); break;
    case 118: showNoNetworkScreen(); break;
    case 119:
      alert("ProductInstallationnetworkUnavailableRetry", retryWhenResumable, "",
            "ProductInstallationTitlegenericHTTPError", "", "");
      break;
    case 120: case 203: {
      // The drive name is a child of the detail, or of the document the detail holds.
      std::string drive = xmlText(data, "/messageData/errorData/errorDetail/driveName");
      if (drive.empty()) drive = detailText(e.detail, "//driveName");
      alert("ProductInstallationdiskSpaceErr", retryWhenResumable, drive,
            "ProductInstallationTitlediskSpaceErr", "", "");
      break;
    }
    case 121: alert("ProductInstallationwriteErrorNew", B::None, "", failedTitle, "", ""); break;
    case 124: showProxyAlert(); break;
    case 127: alert(extraction, B::None, "", "", "", ""); break;
    case 130:
      installengine::engineLog(kiva::DEBUG, kComponent, "", "Considering Error 130 as success.");
      sendMessage(MessageTarget::Workflow, "skipClicked", "");
      break;
    case 131:
      alert("ProductInstallationconflictingProcessErr", B::Continue,
            detailText(e.detail, "//conflictingProcess"),
            abc("ProductUpdateTitleConflict", "ProductUnInstallationTitleConflict",
                "ProductInstallationTitleConflict"),
            "", "true");
      break;
    case 133:
      locationAlert("ProductInstallationTitlediskSpaceErr", "ProductInstallationdiskSpaceErr3",
                    e.detail, e.link, ErrorParamType::LowDiskSpaceDetail);
      break;
    case 138:
      alert(ab("ProductUpdateNoMemoryError", "ProductInstallationNoMemoryError"), B::None, "",
            failedTitle, "", "");
      break;
    case 140:
      locationAlert("ProductInstallationTitleRegistryError",
                    ab("ProductUpdateaccessPermissionErrNew",
                       "ProductInstallationaccessPermissionErrNew"),
                    displayName, "", ErrorParamType::Default);
      break;
    case 145: alert("ProductInstallationFileAlreadyExist", B::None, "", failedTitle, e.link, ""); break;
    case 146: alert("ProductInstallationFileMoveError", B::None, "", failedTitle, e.link, ""); break;
    case 147: alert("ProductInstallationFileCopyError", B::None, "", failedTitle, e.link, ""); break;
    case 149: alert("ProductInstallationFolderDelError", B::None, "", failedTitle, e.link, ""); break;
    case 150: alert("ProductInstallationFileDelError", B::None, "", failedTitle, e.link, ""); break;
    case 151: case 156:
      alert(ab("ProductUpdateSymlinkCreateError", "ProductInstallationSymlinkCreateError"),
            B::None, displayName, "", "", "");
      break;
    case 160:
      alert("ProductInstallationRegistryError", B::None, "",
            "ProductInstallationTitleRegistryError", "", "");
      break;
    case 179: case 181:
      locationAlert("ProductInstallationTitleInvalidPath", "ProductInstallationNotFullPathError",
                    "", "", ErrorParamType::Default);
      break;
    case 188:
      installengine::engineLog(kiva::TRACE, kComponent, "",
                               "The version of the ZQZ/ZIM installed is not compatible with the "
                               "installer. Install the appropriate version of ZQZ/ZIM and try "
                               "again.");
      alert("ProductInstallationBuildNotSupprted", B::None, "", failedTitle, e.link, "");
      break;
    case 189:
      locationAlert("ProductInstallationTitlediskSpaceErr", "ProductInstallationdiskSpaceErr4",
                    e.detail, e.link, ErrorParamType::Default);
      break;
    case 190: alert("ProductInstallationOSNotSupported", B::None, "", failedTitle, e.link, ""); break;
    case 192:
      alert(ab("ProductUpdateHigherVersionAlreadyInstalled",
               "ProductInstallationHigherVersionAlreadyInstalled"),
            B::None, "", failedTitle, e.link, "");
      break;
    case 193:
      alert(ab("ProductUpdateOSBitnessNotSupported", "ProductInstallationOSBitnessNotSupported"),
            B::None, "", failedTitle, e.link, "");
      break;
    case 194:
      alert(ab("ProductUpdateConflictWithOtherOSUser",
               "ProductInstallationConflictWithOtherOSUser"),
            B::None, "", failedTitle, e.link, "");
      break;
    case 195: {
      std::string failing, learnMore;
      KIVAUtils::XMLParser1 detail;
      if (!e.detail.empty() && detail.initWithXMLString(e.detail)) {
        detail.stringValueForXQuery("//SystemRequirement/FailingDescription", failing);
        const std::string environment = config ? config->getEnvironment() : "PROD";
        const char* word =
            environment == "PROD" || environment == "PRODUCTION" ? "Prod" : "Stage";
        detail.stringValueForXQuery(std::string("//SystemRequirement/LearnMoreUrl/") + word,
                                    learnMore);
      }
      alert("InitErrorIncompatibleHardware", learnMore.empty() ? B::None : B::LearnMore, failing,
            "", learnMore, "");
      break;
    }
    case 202: alert("ProductInstallationpathUnavailableFatal", B::None, "", failedTitle, "", ""); break;
    case 204:
      alert(ab("ProductUpdatemaxPathErr", "ProductInstallationmaxPathErr"), B::None, "",
            failedTitle, "", "");
      break;
    case 206:
      alert(ab("ProductUpdatesystemReqErr", "ProductInstallationsystemReqErr"), B::None,
            displayName, failedTitle, "", "");
      break;
    case 207: alert("ProductInstallationbetaVersionErr", B::None, displayName, failedTitle, "", ""); break;
    case 208:
      alert(ab("ProductUpdateSyncFailureError", "ProductInstallationSyncFailureError"), B::None,
            displayName, failedTitle, "", "");
      break;
    default:
      alert(abc("ProductUpdateInitializeFailed", "ProductUninstallationInitializeFailed",
                "ProductInstallationInitializeFailed"),
            B::None, displayName, "", "", "");
      break;
  }
  return true;
}
