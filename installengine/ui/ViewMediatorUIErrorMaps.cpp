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
  // Kept beside the parsed number because the alerts are handed the code exactly as the message
  // spelled it, while the tables are searched by the int.
  std::string codeText;
  // No table lists 0, so an error left at this value gets its table's last row.
  int code = 0;
  bool resumable = false;
  std::string link;
  // May be plain text shown as it stands, or an XML document in its own right that has to be
  // parsed a second time; the row's `Param` decides which.
  std::string detail;
};

// Reads the fields that several messages share, so a caller parses once and then works from the
// struct. The resumable flag is an exact match on "true"; "True", "1" or a missing element all
// count as not resumable, which removes the Retry button wherever that depends on the flag.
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
  // Builds one HTML fragment: each name gets "<br>- " before it and a single "<br>" closes the
  // list, so names A and B give "<br>- A<br>- B<br>". With no data, or data that does not parse,
  // the result is just "<br>".
  std::string list;
  KIVAUtils::XMLParser1 doc;
  std::vector<std::string> names;
  if (!data.empty() && doc.initWithXMLString(data))
    {
    int count = 0;
    // The leading "//" finds errorData at any depth, unlike the absolute paths in readErrorData.
    // The count is only there because the call takes one; the loop below goes by the vector.
    doc.stringValueListForXQuery("//errorData/conflictingProcesses/process", names, &count);
  }
  // Only the name is escaped. The "<br>" tags must stay outside the call, or they would show up as
  // text.
  for (const std::string& name : names) list += "<br>- " + KIVAUtils::StringUtils::htmlEscape(name);
  return list + "<br>";
}

// The text at `query` in the detail, which is itself an XML document.
std::string detailText(const std::string& detail, const std::string& query) {
  // The detail has already been taken out of the outer message as a string, so its elements cannot
  // be reached by a query on that message. This runs the query on the inner document instead.
  return xmlText(detail, query);
}

// A text by mode: update, uninstall, every other mode. One text serves every
// mode; two are the update mode's and every other mode's.
struct ByMode {
  // The three pointers are not owned. They are given string literals here, which last for the
  // whole program; a pointer into a temporary string would dangle, because the tables live until
  // exit. The empty defaults mean that a row without a text sends an empty key.
  const char* update = "";
  const char* uninstall = "";
  const char* other = "";
  ByMode() = default;
  // Left implicit on purpose of use: a table row can write a bare literal such as
  // "InitErrorGeneric" where a ByMode is expected.
  ByMode(const char* all) : update(all), uninstall(all), other(all) {}
  // Uninstall takes the second text, not the first: {"ZQZInstallAdminErrorUpdate",
  // "ZQZInstallAdminError"} gives "ZQZInstallAdminError" when uninstalling. A row needs the
  // three-text form as soon as uninstall has its own wording.
  ByMode(const char* u, const char* rest) : update(u), uninstall(rest), other(rest) {}
  ByMode(const char* u, const char* un, const char* rest) : update(u), uninstall(un), other(rest) {}
  // Any mode that is neither update nor uninstall falls through to `other`, so a mode added to the
  // enum gets the install wording until it is handled here.
  std::string in(ApplicationMode mode) const {
    return mode == ApplicationMode::EsdUpdate      ? update
           : mode == ApplicationMode::EsdUninstall ? uninstall
                                                   : other;
  }
};

// The texts stand in the order update, uninstall, other. The table rows copy this value when a
// table is first built.
const ByMode kFailedTitle{"UpdateFailedTitle", "UninstallationFailedTitle",
                          "InstallationFailedTitle"};
const ByMode kRetryTitle{"RetryUpdatingTitle", "RetryUninstallationTitle",
                         "RetryInstallationTitle"};
const ByMode kConflictTitle{"ProductUpdateTitleConflict", "ProductUnInstallationTitleConflict",
                            "ProductInstallationTitleConflict"};

// What an error shows besides an error alert.
enum class Shows { Alert, PathAlert, NoNetwork, Proxy, Skip, ProxyWhenResumable };
// The second button: fixed, Retry only when the error is resumable, or Learn
// More only when there is a page to learn more on.
enum class Button { None, Retry, Continue, LearnMore, RetryWhenResumable, LearnMoreWhenLinked };
// The alert's parameter, and its link.
enum class Param { None, DisplayName, Drive, ConflictingProcess, Requirement, Detail };
// Only `Given` is tested when the link is first set. `Requirement` merely documents the row: the
// link is really filled by the `Param::Requirement` case, so a row that names the one must name
// the other, as the row for 195 does.
enum class Link { None, Given, Requirement };

// One row of a code table: the codes it answers and what they show.
struct Reaction {
  // Rows are filled by position, so the members' order here is part of every table; a new member
  // belongs at the end. An empty list marks the fallback row, which a search can never match and
  // which must therefore stay last in its table.
  std::vector<int> codes = {};
  Shows shows = Shows::Alert;
  ByMode type = {};
  // Has no effect on location alerts, whose two buttons are fixed, nor on desktop app errors,
  // whose button is set from the resumable flag.
  Button button = Button::None;
  Param param = Param::None;
  // Not used for desktop app errors, which pick their title from the resumable flag.
  ByMode title = {};
  Link link = Link::None;
  // Reaches error alerts only; a location alert has no argument for it.
  const char* append = "";
  ErrorParamType paramType = ErrorParamType::Default;  // location alerts
  // Null means nothing is logged. The line is written before the reaction is chosen, so a row that
  // shows nothing, like the one for 130, still leaves a trace.
  const char* logLine = nullptr;                       // logged before it shows
  int logLevel = kiva::DEBUG;
};

// Compares the code with each row in turn and returns the first match, so a code entered twice
// would silently use the earlier row. The pointer refers into the table and is valid as long as
// the table is, which for the static tables below is until exit.
const Reaction* find(const std::vector<Reaction>& table, int code) {
  for (const Reaction& row : table)
    for (int c : row.codes)
      if (c == code) return &row;
  return nullptr;
}

// Product install and uninstall errors; any other code shows the last row.
const std::vector<Reaction>& productErrors() {
  // Built on the first call and then shared. C++ makes that first initialization thread-safe,
  // which matters because messages are handled on the sender's thread. Rows that stop before the
  // title, such as 105 and 127, show an alert with an empty title.
  static const std::vector<Reaction> table = {
      {{104, 107, 115, 116, 117, 126, 128, 139, 143},
       Shows::Alert,
       {"ProductUpdateInvalidFile", "ProductInstallationInvalidFile"},
       Button::None,
       Param::None,
       kFailedTitle},
      {{105},
       Shows::Alert,
       {"ProductUpdateInvalidFile", "ProductUninstallationInvalidFile",
        "ProductInstallationInvalidFile"},
       Button::None,
       Param::DisplayName},
      {{108},
       Shows::Alert,
       "ProductInstallationmsiRunningErr",
       Button::None,
       Param::None,
       kFailedTitle},
      {{113, 122, 123, 125},
       Shows::Alert,
       "ProductInstallationgenericHTTPError",
       Button::RetryWhenResumable,
       Param::None,
       "ProductInstallationTitlegenericHTTPError"},
      {{114},
       Shows::Alert,
       {"ProductUpdategenericExtractionErr", "ProductInstallationgenericExtractionErr"},
       Button::RetryWhenResumable},
      {{118}, Shows::NoNetwork},
      {{119},
       Shows::Alert,
       "ProductInstallationnetworkUnavailableRetry",
       Button::RetryWhenResumable,
       Param::None,
       "ProductInstallationTitlegenericHTTPError"},
      {{120, 203},
       Shows::Alert,
       "ProductInstallationdiskSpaceErr",
       Button::RetryWhenResumable,
       Param::Drive,
       "ProductInstallationTitlediskSpaceErr"},
      {{121},
       Shows::Alert,
       "ProductInstallationwriteErrorNew",
       Button::None,
       Param::None,
       kFailedTitle},
      {{124}, Shows::Proxy},
      {{127},
       Shows::Alert,
       {"ProductUpdategenericExtractionErr", "ProductInstallationgenericExtractionErr"}},
      {{130},
       Shows::Skip,
       {},
       Button::None,
       Param::None,
       {},
       Link::None,
       "",
       ErrorParamType::Default,
       "Considering Error 130 as success.",
       kiva::DEBUG},
      {{131},
       Shows::Alert,
       "ProductInstallationconflictingProcessErr",
       Button::Continue,
       Param::ConflictingProcess,
       kConflictTitle,
       Link::None,
       "true"},
      {{133},
       Shows::PathAlert,
       "ProductInstallationdiskSpaceErr3",
       Button::None,
       Param::Detail,
       "ProductInstallationTitlediskSpaceErr",
       Link::Given,
       "",
       ErrorParamType::LowDiskSpaceDetail},
      {{138},
       Shows::Alert,
       {"ProductUpdateNoMemoryError", "ProductInstallationNoMemoryError"},
       Button::None,
       Param::None,
       kFailedTitle},
      {{140},
       Shows::PathAlert,
       {"ProductUpdateaccessPermissionErrNew", "ProductInstallationaccessPermissionErrNew"},
       Button::None,
       Param::DisplayName,
       "ProductInstallationTitleRegistryError"},
      {{145},
       Shows::Alert,
       "ProductInstallationFileAlreadyExist",
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{146},
       Shows::Alert,
       "ProductInstallationFileMoveError",
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{147},
       Shows::Alert,
       "ProductInstallationFileCopyError",
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{149},
       Shows::Alert,
       "ProductInstallationFolderDelError",
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{150},
       Shows::Alert,
       "ProductInstallationFileDelError",
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{151, 156},
       Shows::Alert,
       {"ProductUpdateSymlinkCreateError", "ProductInstallationSymlinkCreateError"},
       Button::None,
       Param::DisplayName},
      {{160},
       Shows::Alert,
       "ProductInstallationRegistryError",
       Button::None,
       Param::None,
       "ProductInstallationTitleRegistryError"},
      {{179, 181},
       Shows::PathAlert,
       "ProductInstallationNotFullPathError",
       Button::None,
       Param::None,
       "ProductInstallationTitleInvalidPath"},
      {{188},
       Shows::Alert,
       "ProductInstallationBuildNotSupprted",
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given,
       "",
       ErrorParamType::Default,
       "The version of the ZQZ/ZIM installed is not compatible with the installer. Install the "
       "appropriate version of ZQZ/ZIM and try again.",
       kiva::TRACE},
      {{189},
       Shows::PathAlert,
       "ProductInstallationdiskSpaceErr4",
       Button::None,
       Param::Detail,
       "ProductInstallationTitlediskSpaceErr",
       Link::Given},
      {{190},
       Shows::Alert,
       "ProductInstallationOSNotSupported",
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{192},
       Shows::Alert,
       {"ProductUpdateHigherVersionAlreadyInstalled",
        "ProductInstallationHigherVersionAlreadyInstalled"},
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{193},
       Shows::Alert,
       {"ProductUpdateOSBitnessNotSupported", "ProductInstallationOSBitnessNotSupported"},
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{194},
       Shows::Alert,
       {"ProductUpdateConflictWithOtherOSUser", "ProductInstallationConflictWithOtherOSUser"},
       Button::None,
       Param::None,
       kFailedTitle,
       Link::Given},
      {{195},
       Shows::Alert,
       "InitErrorIncompatibleHardware",
       Button::LearnMoreWhenLinked,
       Param::Requirement,
       {},
       Link::Requirement},
      {{202},
       Shows::Alert,
       "ProductInstallationpathUnavailableFatal",
       Button::None,
       Param::None,
       kFailedTitle},
      {{204},
       Shows::Alert,
       {"ProductUpdatemaxPathErr", "ProductInstallationmaxPathErr"},
       Button::None,
       Param::None,
       kFailedTitle},
      {{206},
       Shows::Alert,
       {"ProductUpdatesystemReqErr", "ProductInstallationsystemReqErr"},
       Button::None,
       Param::DisplayName,
       kFailedTitle},
      {{207},
       Shows::Alert,
       "ProductInstallationbetaVersionErr",
       Button::None,
       Param::DisplayName,
       kFailedTitle},
      {{208},
       Shows::Alert,
       {"ProductUpdateSyncFailureError", "ProductInstallationSyncFailureError"},
       Button::None,
       Param::DisplayName,
       kFailedTitle},
      {{},
       Shows::Alert,
       {"ProductUpdateInitializeFailed", "ProductUninstallationInitializeFailed",
        "ProductInstallationInitializeFailed"},
       Button::None,
       Param::DisplayName},
  };
  return table;
}

// The desktop app's install errors: Retry when resumable, titled for a retry
// or a failure; any other code shows the generic start-up error.
const std::vector<Reaction>& desktopAppErrors() {
  // Code numbers are private to each table: 206 is the no-network screen here but a system
  // requirement alert among the product errors. The rows name no button or title, since
  // handleErrorMessage works out both for this table. The text of 212 is used only when the error
  // is not resumable.
  static const std::vector<Reaction> table = {
      {{4, 72, 73, 202, 203, 205, 214}, Shows::Alert, "ZQZInstallVAZFailed"},
      {{21}, Shows::Alert, "InitErrorIncompatibleOS"},
      {{22}, Shows::Alert, "InitErrorCaseSensitiveVolume"},
      {{23}, Shows::Alert, "ZQZInstallErrorDiskSpace"},
      {{24}, Shows::Alert, {"ZQZInstallAdminErrorUpdate", "ZQZInstallAdminError"}},
      {{41, 42, 45, 46, 47, 48, 49},
       Shows::Alert,
       {"ZQZInstallFileAccessErrorUpdate", "ZQZInstallFileAccessErrorInstall"}},
      {{43}, Shows::Alert, {"ZQZInstallFileCopyErrorUpdate", "ZQZInstallFileCopyErrorInstall"}},
      {{44}, Shows::Alert, {"ZQZInstallFileCreateErrorUpdate", "ZQZInstallFileCreateErrorInstall"}},
      {{71}, Shows::Alert, "InitErrorNetworkPath"},
      {{81},
       Shows::Alert,
       {"InitErrorAnotherInstallerRunningUpdate", "InitErrorAnotherInstallerRunningUninstall",
        "InitErrorAnotherInstallerRunning"}},
      {{82, 83},
       Shows::Alert,
       {"ZQZInstallWaitOrCloseOtherInstancesUpdate", "ZQZInstallWaitOrCloseOtherInstances"}},
      {{84, 85},
       Shows::Alert,
       {"ZQZInstallWaitOrCloseOtherInstancesNotifierUpdate",
        "ZQZInstallWaitOrCloseOtherInstancesNotifier"}},
      {{86}, Shows::Alert, "ZQZInstallWaitOrCloseOtherInstancesZQZK"},
      {{87}, Shows::Alert, {"ZQZInstallAnotherMSIRunningUpdate", "ZQZInstallAnotherMSIRunning"}},
      {{88}, Shows::Alert, "ZQZInstallZarvoDetecPluginLoaded"},
      {{201, 210, 211, 213}, Shows::Alert, "ZQZInstallErrorDownloadError"},
      {{204}, Shows::Alert, "ZQZInstallFileAccessError"},
      {{206}, Shows::NoNetwork},
      {{207}, Shows::Alert, "ZQZInstallDownloadServerErr"},
      {{208}, Shows::Alert, "ZQZInstallDownloadDiskSpaceErr"},
      {{209}, Shows::Alert, "ZQZInstallDownloadPermisionErr"},
      {{212}, Shows::ProxyWhenResumable, "ZQZInstallDownloadResumableErr"},
      {{}, Shows::Alert, "InitErrorGeneric"},
  };
  return table;
}

// Package download errors: always Retry; any other code shows the generic
// HTTP error.
const std::vector<Reaction>& packageDownloadErrors() {
  // These rows use `Button::Retry`, not `RetryWhenResumable`, so the message's resumable flag
  // plays no part. The row for 118 has no button because it leads to a screen, not an alert.
  static const std::vector<Reaction> table = {
      {{116},
       Shows::Alert,
       "PackageDownloadInvalidFile",
       Button::Retry,
       Param::None,
       "DownloadFailedTitle"},
      {{118}, Shows::NoNetwork},
      {{119},
       Shows::Alert,
       "PackageDownloadServerNotResponsingError",
       Button::Retry,
       Param::None,
       "PackageDownloadServerNotResponsingTitle"},
      {{120},
       Shows::Alert,
       "PackageDownloadDiskSpaceError",
       Button::Retry,
       Param::None,
       "PackageDownloadDiskSpaceTitle"},
      {{121},
       Shows::Alert,
       "PackageDownloadWritePermissionError",
       Button::Retry,
       Param::None,
       "PackageDownloadWritePermissionTitle"},
      {{125},
       Shows::Alert,
       "PackageDownloadInvalidURLError",
       Button::Retry,
       Param::None,
       "DownloadFailedTitle"},
      {{},
       Shows::Alert,
       "PackageDownloadGenericHTTPError",
       Button::Retry,
       Param::None,
       "DownloadFailedTitle"},
  };
  return table;
}

// The row for `code`: its own, else the table's last, which answers no code.
const Reaction& reactionFor(const std::vector<Reaction>& table, int code) {
  // Relies on each table having at least one row, as `back()` on an empty vector is undefined, and
  // on the last one being the fallback. For example, 999 matches no product row and so shows the
  // "InitializeFailed" text for the mode.
  const Reaction* row = find(table, code);
  return row ? *row : table.back();
}

}  // namespace

// Works in three stages. Names with a fixed alert are answered at once; the three install,
// uninstall and download families choose a code table; the row found there is then turned into a
// screen, a skip or the arguments of an alert. True means the message was dealt with, even when
// nothing appears on screen.
bool ViewMediatorUI::handleErrorMessage(const std::string& name, const std::string& data) {
  // Both the metadata and the current product may be absent. The display name is then empty and
  // the alerts are still shown, only without a name in them.
  const SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  const std::string displayName = product ? product->name : "";

  if (name == "launchSelfError") {
    // This helper takes the raw message and has its own argument order, with the title before the
    // type; showErrorAlert puts the type first and the title fifth. All of them are strings, so a
    // swap would compile without complaint.
    readErrorDataAndShowErrorAlert(data, "", "InitErrorGeneric", "", "", "", B::Retry, false);
    return true;
  }
  if (name == "genericError") {
    // The message's data is ignored here: the alert carries no code, parameter or title.
    showErrorAlert("InitErrorGeneric", B::None, "", "", "", "", "", W::Other, false);
    return true;
  }
  if (name == "showSignInFailAlert") {
    showErrorAlert("SignInError", B::Retry, "", "", "SignInErrorTitle", "", "", W::Other, false);
    return true;
  }
  // Read only now because the three names above do not need it. A name that turns out to be
  // unknown also passes through here before false is returned.
  const ErrorData e = readErrorData(data);
  const B retryWhenResumable = e.resumable ? B::Retry : B::None;
  if (name == "thirdPartyInstallError") {
    // The code text travels as the alert's parameter and the code argument stays empty. The link
    // comes from the current product's metadata, not from the message.
    showErrorAlert("ThirdPartyProductInstallationGenericError", B::LearnMore, "", e.codeText, "",
                   product ? product->moreInfoUrl : "", "", W::ProductInstall, true);
    return true;
  }
  if (name == "vxCheckForUpdateError") {
    // Differs from the launch error below in its last argument: this one cannot be skipped, that
    // one can.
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
    // The code is fixed at "131", whatever the message holds. Text, button, title and the appended
    // "true" match the product table's row for 131; the parameter is the list built from the
    // message, and the alert cannot be skipped, whereas the table's version can.
    showErrorAlert("ProductInstallationconflictingProcessErr", B::Continue, "131",
                   processList(data), kConflictTitle.in(mode), "", "true", W::ProductInstall,
                   false);
    return true;
  }

  // Still null only on the path that returns false, so the dereference below is always valid. The
  // defaults for workflow and skipping are those of the product errors; the other two families
  // override both.
  const std::vector<Reaction>* table = nullptr;
  W workflow = W::ProductInstall;
  bool canSkip = true;
  if (name == "zqzInstallError") {
    table = &desktopAppErrors();
    workflow = W::ZqzInstall;
    canSkip = false;
  } else if (name == "downloadPackageError") {
    table = &packageDownloadErrors();
    workflow = W::PackageDownload;
    canSkip = false;
  } else if (name == "vxInstallError" || name == "vxUninstallError") {
    table = &productErrors();
  } else {
    return false;
  }
  const Reaction& row = reactionFor(*table, e.code);
  // The line is passed through "%s", so a percent sign in a row's text would be printed rather
  // than read as a format.
  if (row.logLine) installengine::engineLog(row.logLevel, kComponent, "", "%s", row.logLine);

  // Reactions that need neither parameter nor button finish here. The alerts break out of the
  // switch and have their arguments built below.
  switch (row.shows) {
    case Shows::NoNetwork:
      showNoNetworkScreen();
      return true;
    case Shows::Proxy:
      showProxyAlert();
      return true;
    case Shows::ProxyWhenResumable:
      // For 212, a resumable error opens the proxy alert. Otherwise control goes on to an ordinary
      // alert with the row's text, the failure title and no second button.
      if (e.resumable) {
        showProxyAlert();
        return true;
      }
      break;
    case Shows::Skip:
      // Answers the error on the person's behalf: the workflow receives "skipClicked" and no alert
      // is opened.
      sendMessage(MessageTarget::Workflow, "skipClicked", "");
      return true;
    case Shows::Alert:
    case Shows::PathAlert:
      break;
  }

  // For a `Link::Requirement` row the link starts out empty and is filled in the switch that
  // follows.
  std::string param, link = row.link == Link::Given ? e.link : "";
  switch (row.param) {
    case Param::None:
      break;
    case Param::DisplayName:
      param = displayName;
      break;
    case Param::Detail:
      param = e.detail;
      break;
    case Param::Drive:
      // The drive name is a child of the detail, or of the document the detail holds.
      param = xmlText(data, "/messageData/errorData/errorDetail/driveName");
      // The second lookup runs only when the first finds nothing, so a drive name in the message
      // itself wins. If neither holds one, the parameter stays empty.
      if (param.empty()) param = detailText(e.detail, "//driveName");
      break;
    case Param::ConflictingProcess:
      param = detailText(e.detail, "//conflictingProcess");
      break;
    case Param::Requirement: {
      KIVAUtils::XMLParser1 detail;
      // A missing or unparseable detail leaves both the parameter and the link empty, and the
      // alert then has no Learn More button.
      if (!e.detail.empty() && detail.initWithXMLString(e.detail)) {
        detail.stringValueForXQuery("//SystemRequirement/FailingDescription", param);
        const std::string environment = config ? config->getEnvironment() : "PROD";
        // The comparison is exact and case-sensitive: "PROD" and "PRODUCTION" read the
        // LearnMoreUrl/Prod element, and any other value reads LearnMoreUrl/Stage. Without a
        // configuration the production link is used.
        const char* word = environment == "PROD" || environment == "PRODUCTION" ? "Prod" : "Stage";
        detail.stringValueForXQuery(std::string("//SystemRequirement/LearnMoreUrl/") + word, link);
      }
      break;
    }
  }
  // Must come after the parameter switch, because `LearnMoreWhenLinked` tests a link that the
  // requirement case may only just have filled.
  B button = B::None;
  switch (row.button) {
    case Button::None:
      break;
    case Button::Retry:
      button = B::Retry;
      break;
    case Button::Continue:
      button = B::Continue;
      break;
    case Button::LearnMore:
      button = B::LearnMore;
      break;
    case Button::RetryWhenResumable:
      button = retryWhenResumable;
      break;
    case Button::LearnMoreWhenLinked:
      button = link.empty() ? B::None : B::LearnMore;
      break;
  }
  // The desktop app's errors are titled for what comes next: a retry, or the end.
  const std::string title = workflow == W::ZqzInstall
                                ? (e.resumable ? kRetryTitle : kFailedTitle).in(mode)
                                : row.title.in(mode);
  // Replaces the switch's result, which is None for every desktop row. Code 23 in update mode
  // gives "RetryUpdatingTitle" with Retry when resumable, and "UpdateFailedTitle" without a second
  // button when not.
  if (workflow == W::ZqzInstall) button = retryWhenResumable;

  // Location alerts always offer Quit and Retry, so the button worked out above is dropped, as is
  // the row's `append`. Only product errors have such rows: 133, 140, 179, 181 and 189.
  if (row.shows == Shows::PathAlert) {
    // Without a configuration the alert opens with an empty location.
    const std::string installLocation = config ? config->getProductInstallLocation() : "";
    showPathErrorAlert(e.codeText, title, row.type.in(mode), "Quit", "Retry", installLocation,
                       "true", param, link, workflow, canSkip, row.paramType);
    return true;
  }
  // Passes the code as text, so the alert shows it as the workflow sent it, even when the fallback
  // row supplied the wording.
  showErrorAlert(row.type.in(mode), button, e.codeText, param, title, link, row.append, workflow,
                 canSkip);
  return true;
}
