// The UI mediator's two dispatches: messages of the workflow turned into
// screens of the page, and messages of the page turned into messages of the
// workflow or local actions.

#include <json/json.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXPKRDBHelper.h"
#include "installengine/ui/AnalyticsManager.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/PageData.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/SignInAddress.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using installengine::compactJson;
using installengine::truthText;
using installengine::xmlText;
using KIVAUtils::StringUtils;

namespace {

constexpr const char* kComponent = "ViewMediatorUI";

// Formats with exactly two texts, so the format must hold two %s, first for a and then for b.
// Callers mask secrets in the message data before they pass it.
void log(int level, const char* format, const std::string& a, const std::string& b) {
  installengine::engineLog(level, kComponent, "", format, a.c_str(), b.c_str());
}

using KIVAUtils::isWebAddress;

// The gate for addresses that come from the page or the package data. An empty address is ignored
// without a log line, and one that is not http or https is refused with a warning. Local files
// take the separate route through openFileURL.
void openWebAddress(const std::string& url, bool addParameters) {
  if (url.empty()) return;
  if (!isWebAddress(url)) {
    installengine::engineLog(kiva::WARN, kComponent, "", "Refusing to open an address that is not http or https: %s",
                             url.c_str());
    return;
  }
  KIVAUtils::ProcessUtils::OpenURL(url, addParameters);
}

}  // namespace

// Passwords (elements and members in any case), sign-in codes and device
// tokens never reach the debug lines.
std::string ViewMediatorUI::maskSecrets(const std::string& text) {
  return KIVAUtils::maskSignInSecrets(text);
}

// ---------------------------------------------------------------- workflow to page

void ViewMediatorUI::handleMessage(const std::string& name, const std::string& data) {
  // Messages that come too early or after "quit" are dropped, not queued, so the sender cannot
  // count on them being shown later. A second "quit" is dropped here as well.
  if (!uiLoaded_ || quitting_) {
    log(kiva::WARN,
        "Failed to handle message from message gateway. UI not loaded. Message: '%s' MessageData: '%s'",
        name, maskSecrets(data));
    return;
  }
  log(kiva::DEBUG, "Handle message from message gateway. Message: '%s' MessageData: '%s'", name,
      maskSecrets(data));
  // For screens that need no data: the main view is brought up first, then the page is told which
  // screen to show.
  auto screen = [&](const std::string& page) {
    showMainView();
    sendMessageToView(page, "");
  };
  auto hideLaunchData = [&] {
    Json::Value page(Json::objectValue);
    page["shouldHideProductLaunch"] = truthText(config && config->isHideProductLaunch());
    return compactJson(page);
  };

  if (name == "setProxyCredentials") {
    proxyUserName_ = xmlText(data, "/messageData/proxyUserName");
    proxyPassword_ = xmlText(data, "/messageData/proxyPassword");
    mainView_.setAuthProxy(proxyUserName_, proxyPassword_);
    ornView_.setAuthProxy(proxyUserName_, proxyPassword_);
    ornType3View_.setAuthProxy(proxyUserName_, proxyPassword_);
  } else if (name == "showProxyAlert") {
    showProxyAlert();
  } else if (name == "showORNScreen") {
    showORNScreen(data);
  } else if (name == "showBrowserORNScreen") {
    showBrowserORNScreen(data);
  } else if (name == "showPIIScreen") {
    screen("showPIIScreen");
  } else if (name == "showMainScreen") {
    showMainView();
    Json::Value page(Json::objectValue);
    page["isCoreComponentInstalling"] = "true";
    page["isSuite"] = truthText(mode == ApplicationMode::EsdSuite);
    sendMessageToView("showMainScreen", compactJson(page));
  } else if (name == "showInstallOptionScreen") {
    showInstallOptionScreen();
  } else if (name == "showPackageExpiredScreen") {
    screen("showPackageExpiredScreen");
  } else if (name == "showDownloadOptionScreen") {
    screen("showDownloadOptionScreen");
  } else if (name == "showSuiteOptionsScreen") {
    showSuiteInstallOptionScreen();
  } else if (name == "updateProgress") {
    // The progress goes three ways: the text is kept for the cancel event, the number drives the
    // dock icon, and the page receives the message data unchanged.
    const std::string progress = xmlText(data, "/messageData/progress");
    setCurrentProgress(progress);
    const int32_t value = StringUtils::NativeStringToInt(progress);
    // Negative values become 0 before the cast; -1 would otherwise turn into a huge unsigned
    // number.
    dockProgress_.setProgress(value > 0 ? static_cast<unsigned long long>(value) : 0, 0);
    sendMessageToView("updateProgress", data);
  } else if (name == "quit") {
    // Set before anything else, so that messages arriving during the shutdown are dropped at the
    // top of this method. Analytics is shut down before the application is asked to end.
    quitting_ = true;
    sendMessageToView("showQuittingScreen", "");
    if (analytics) analytics->shutdown();
    quitApplication();
  } else if (handleErrorMessage(name, data)) {
    // launchSelfError ... conflictingProcessRunning: the error maps.
  } else if (name == "showInstallFinishScreen") {
    showMainView();
    sendMessageToView("showInstallFinishScreen", hideLaunchData());
  } else if (name == "showSuiteInstallFinishScreen") {
    showSuiteInstallFinishScreen();
  } else if (name == "showUpdateFinishScreen") {
    showMainView();
    sendMessageToView("showUpdateFinishScreen", hideLaunchData());
  } else if (name == "showDownloadFinishScreen") {
    showMainView();
    sendMessageToView(name, data);
  } else if (name == "showLaunchingProductScreen") {
    showMainView();
    setCloseButton(false);
    sendMessageToView("showLaunchingProductScreen", "");
  } else if (name == "showQuittingScreen") {
    screen("showQuittingScreen");
  } else if (name == "showUninstallFinishScreen") {
    screen("showUninstallFinishScreen");
    cleanupResources();
  } else if (name == "showUninstallPreferencesScreen") {
    // Releases the lock that answering this screen sets again, and does so before the close button
    // is enabled.
    closeButtonLocked_ = false;
    enableCancelButton();
    screen("showUninstallPreferencesScreen");
  } else if (name == "showCheckingUpdateScreen") {
    screen("showCheckingUpdateScreen");
  } else if (name == "showNoNetworkScreen") {
    showNoNetworkScreen();
  } else if (name == "updateTabulaVersion") {
    sendMessageToView(name, data);
  } else if (name == "showNoUpdateAvailableScreen") {
    screen("showNoUpdateAvailableScreen");
  } else if (name == "showUpdateAvailableScreen") {
    // Must run first: it puts the new version into the current product and fills
    // updateDescription_, and both are read just below.
    setUpdateConfig(data);
    Json::Value version(Json::objectValue);
    version["updatedTabulaVersion"] = metaData && metaData->getCurrentProduct()
                                          ? metaData->getCurrentProduct()->tabulaVersion
                                          : "";
    sendMessageToView("updateTabulaVersion", compactJson(version));
    // When the configuration skips the update information, the page still gets the new version but
    // not the description screen. Without a configuration the screen is shown.
    if (!(config && config->isSkipUpdateInfo())) {
      Json::Value page(Json::objectValue);
      page["updateDescriptionHTML"] = updateDescription_;
      sendMessageToView("showUpdateAvailableScreen", compactJson(page));
    }
    showMainView();
  } else {
    log(kiva::WARN, "Unknown message received on message gateway. Message: '%s' MessageData: '%s'",
        name, maskSecrets(data));
  }
}

// Collects the languages and looks up an existing installation, whose folder then fixes the
// install location. The folder is sent to the page in a message of its own, ahead of the screen
// itself.
void ViewMediatorUI::showInstallOptionScreen() {
  showMainView();
  std::map<std::string, std::string> values;
  values["installLanguages"] =
      metaData ? StringUtils::CombineStrings(metaData->getSupportedLanguages(), ",") : "";
  values["defaultLanguage"] = config ? config->getProductInstallLanguage() : "";
  const SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  if (product) {
    // The database is only an aid here. If reading it throws, the error is logged and the screen
    // still appears with what was gathered so far.
    try {
      VX::VXPKRDBHelper db(0, false);
      std::string installed;
      // Status 1 is what counts as installed. The product's own version is tried first; only if
      // that is not installed is another one looked up.
      if (db.getProductInstallStatus(product->qrpCode, product->tabulaVersion, product->platform,
                                     false) == 1) {
        installed = product->tabulaVersion;
      } else {
        std::string other;
        // Looks up another version by the base version. For a product at 2.1 with base 2.0 this
        // might return "2.0.3", which is then used only if its own status is 1 too, since a stored
        // version need not be installed.
        db.getProductMetaInfo(product->qrpCode, product->baseVersion, product->platform,
                              static_cast<ProductMetaInfoKey>(2), other, false);
        if (!other.empty() &&
            db.getProductInstallStatus(product->qrpCode, other, product->platform, false) == 1)
          installed = other;
      }
      if (!installed.empty()) {
        // The folder of the version that is installed, where the install will go.
        std::string folder;
        db.getProductInstallDir(product->qrpCode, installed, product->platform, folder);
        if (!folder.empty()) {
          Json::Value page(Json::objectValue);
          page["selectedPath"] = folder;
          sendMessageToView("pathSelectedInFileBrowser", compactJson(page));
        }
        // Set even when no folder came back, because the product is installed all the same. An
        // exception before this line leaves the value out.
        values["locationDropdownDisabled"] = "true";
      }
    } catch (...) {
      installengine::engineLog(kiva::ERROR, kComponent, "",
                               "Failed to read the install database to check install status");
    }
  }
  // This screen gets its data as XML built from the values, whereas the suite's option screen gets
  // JSON.
  std::string xml;
  getMessageXMLForData(xml, values);
  sendMessageToView("showInstallOptionScreen", xml);
}

namespace {

// The part of a product's description that the suite's option screen and finish screen share; each
// caller adds its own fields to the returned object.
Json::Value productObject(const SingleProductData& product) {
  Json::Value object(Json::objectValue);
  object["productName"] = product.name;
  object["productSize"] = product.installSize;
  object["productPlatform"] = product.platform;
  object["qrpCode"] = product.qrpCode;
  object["tabulaVersion"] = product.tabulaVersion;
  // A size without an icon gives an empty text. find is used because the product is const and
  // operator[] on a map would need to insert the missing key.
  auto icon = [&](const char* size) {
    auto found = product.icons.iconPaths.find(size);
    return found == product.icons.iconPaths.end() ? std::string() : found->second;
  };
  object["iconPath"] = icon("Size20x19");
  object["iconPath2x"] = icon("Size44x42");
  object["isSelected"] = product.isSelected;
  return object;
}

}  // namespace

// Offers every product of the package, selected or not, and sends the selection along with each.
// Without metadata the page still gets the screen, with an empty product list.
void ViewMediatorUI::showSuiteInstallOptionScreen() {
  showMainView();
  Json::Value details(Json::objectValue);
  if (metaData) {
    for (SingleProductData* product : metaData->products) {
      Json::Value object = productObject(*product);
      object["productIndex"] = std::to_string(product->productIndex);
      // Joining code, platform and version keeps the same product on two platforms apart: "AB",
      // "osx" and "2.0" give "AB-osx-2.0". Two products with the same three values would share a
      // key, and the later one would replace the earlier.
      details[product->qrpCode + "-" + product->platform + "-" + product->tabulaVersion] = object;
    }
  }
  Json::Value page(Json::objectValue);
  page["productDetails"] = details;
  page["installLanguages"] =
      metaData ? StringUtils::CombineStrings(metaData->getSupportedLanguages(), ",") : "";
  page["defaultLanguage"] = config ? config->getProductInstallLanguage() : "";
  sendMessageToView("showSuiteOptionsScreen", compactJson(page));
}

// Reports the outcome per product from the error records that setViewErrorState and
// setViewPathErrorState left during the run. A product without a set record is sent without
// isError.
void ViewMediatorUI::showSuiteInstallFinishScreen() {
  Json::Value details(Json::objectValue);
  if (metaData) {
    for (SingleProductData* product : metaData->products) {
      // The selection is kept as text, so only the exact word "true" puts a product on the result
      // screen.
      if (product->isSelected != "true") continue;
      Json::Value object = productObject(*product);
      object["shouldHideProductLaunch"] = product->hideProductLaunch;
      const ViewErrorState& error = product->errorState;
      // The flag must be tested before the texts are read, because resetting an error clears the
      // flag alone and the texts of a retried error are still there.
      if (error.isSet) {
        object["isError"] = "true";
        object["errorType"] = error.errorType;
        object["errorParam"] = error.errorParam;
        object["appendParamsAtEnd"] = error.appendParamsAtEnd;
        object["moreInfoLink"] = error.moreInfoLink;
        object["errorCode"] = error.errorCode;
        object["showRetry"] = truthText(error.secondButton == ErrorSecondButton::Retry);
        object["showContinue"] = truthText(error.secondButton == ErrorSecondButton::Continue);
        object["showLearnMoreButton"] = truthText(error.secondButton == ErrorSecondButton::LearnMore);
        // True for errors with Retry as well as with Continue, since both count as resumable when
        // the error is recorded.
        object["isRetryable"] = truthText(error.isResumable);
      }
      // Keyed by the product's index here, not by code, platform and version as on the option
      // screen, so the index must be unique among the selected products.
      details[std::to_string(product->productIndex)] = object;
    }
  }
  Json::Value page(Json::objectValue);
  page["productDetails"] = details;
  sendMessageToView("showSuiteInstallFinishScreen", compactJson(page));
}

// Reads the version and description of an available update and makes that version the current
// product's. The old version is saved in previousVersion first, before it is overwritten; this
// happens even if the document then cannot be parsed.
void ViewMediatorUI::setUpdateConfig(const std::string& data) {
  SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  previousVersion = product ? product->tabulaVersion : "";
  KIVAUtils::XMLParser1 doc;
  // An empty document is treated like one that fails to parse.
  if (data.empty() || !doc.initWithXMLString(data)) {
    // Keeps the product's version and description: later steps would
    // otherwise install an empty version.
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Failed to parse the driver document of the available update");
    return;
  }
  std::string version, description;
  doc.stringValueForXQuery("/DriverInfo/ProductInfo/TabulaVersion", version);
  doc.stringValueForXQuery("/DriverInfo/ProductInfo/Description", description);
  std::vector<std::string> dependencies;
  int count = 0;
  doc.stringValueListForXQuery("/DriverInfo/ProductInfo/Dependencies/Dependency/Description",
                               dependencies, &count);
  // The dependencies' descriptions are appended with a separator before each, and empty ones are
  // left out. "A" with the dependencies "B", "" and "C" becomes "A#@##@#B#@##@#C".
  for (const std::string& text : dependencies)
    if (!text.empty()) description += "#@##@#" + text;
  // Without a current product the version has nowhere to go, but the description is still kept for
  // the update screen.
  if (product) product->tabulaVersion = version;
  updateDescription_ = description;
}

// ---------------------------------------------------------------- page to workflow

void ViewMediatorUI::handleMessageFromView(const std::string& name, const std::string& data) {
  log(kiva::DEBUG, "Handle message from view. Message: '%s' MessageData: '%s'", name,
      maskSecrets(data));
  // The page sends JSON, and the workflow mostly expects XML, so a copy is converted in place. The
  // original text stays in data for the branches that need it unconverted.
  std::string xml = data;
  if (!xml.empty()) getMessageXMLForJson(xml);
  // forward passes the page's message on under its own name with its converted data; send gives
  // the workflow a bare message whose name may differ from the page's.
  auto forward = [&] { sendMessage(MessageTarget::Workflow, name, xml); };
  auto send = [&](const char* message) { sendMessage(MessageTarget::Workflow, message, ""); };
  // Besides turning the button off, this sets a lock that stays until
  // showUninstallPreferencesScreen clears it.
  auto lockCloseButton = [&] {
    closeButtonLocked_ = true;
    setCloseButton(false);
  };

  // The page can take messages from here on. The data is prepared before the window is shown,
  // since showMainWindow also marks the UI as loaded.
  if (name == "documentReady") {
    initializeUIData();
    showMainWindow();
  } else if (name == "proxyAlertLoginButtonClicked") {
    enableCancelButton();
    forward();
  } else if (name == "piiContinueButtonClicked" || name == "installOptionsContinueClicked") {
    forward();
  } else if (name == "suiteOptionsContinueClicked") {
    // Passes on the page's own text, not the XML form; downloadOptionsContinueClicked does the
    // same.
    sendMessage(MessageTarget::Workflow, name, data);
  } else if (name == "packageExpiredOpenAdminConsoleClicked") {
    // Without package data the address is empty, and openWebAddress then does nothing.
    const SinglePackageData* package = metaData ? metaData->getPackageData() : nullptr;
    openWebAddress(package ? package->adminConsoleUrl : "", true);
  } else if (name == "downloadOptionsContinueClicked") {
    sendMessage(MessageTarget::Workflow, name, data);
  } else if (name == "downloadFinishOpenInFinderClicked") {
    std::string path = config ? config->getPackageDownloadLocation() : "";
    const SinglePackageData* package = metaData ? metaData->getPackageData() : nullptr;
    // Without the file's name the download folder is shown.
    const std::string file =
        KIVAUtils::FileUtils::JoinedPath(path, {package ? package->downloadFileName : ""});
    KIVAUtils::OSUtils::OpenFileInFinder(file.empty() ? path : file);
  } else if (name == "loadFileBrowser") {
    loadFileBrowserForInstallOptions(xmlText(xml, "/messageData/defaultPath"));
  } else if (name == "quitConfirmationYesClicked") {
    // A quit without an error is a cancel, never a success.
    if (exitCode == 0) exitCode = kCancelledExitCode;
    setCloseButton(false);
    // A run that already reported a fatal error gets no cancel event on top. Otherwise the event
    // carries the progress that updateProgress last stored.
    if (!fatalErrorReported && analytics)
      analytics->createAndSendEvent(EventCode::CancelClicked, getCurrentProgress());
    send("cancelClicked");
  } else if (name == "quitConfirmationNoClicked") {
    quitConfirmationShown_ = false;
    // exchange reads and clears the flag in one step, so the view is brought back once for each
    // time it was put aside.
    if (showOrnAfterQuitConfirmation_.exchange(false)) showOrnView();
    enableCancelButton();
    // Has to follow enableCancelButton: showing an error alert turns the close button off again,
    // and the reverse order would leave it on under the alert.
    showLastErrorAlert();
  } else if (name == "retryClicked") {
    // Forgets the exit code of the failed attempt; otherwise a retry that succeeds would still end
    // with the old error.
    exitCode = 0;
    enableCancelButton();
    // Cleared before the workflow hears of the retry, so that an error raised by the new attempt
    // cannot be wiped out by this reset.
    resetViewErrorState();
    send("retryClicked");
  } else if (name == "installFinishLaunchClicked") {
    send("vxLaunchProduct");
  } else if (name == "suiteProductLaunchClicked") {
    forward();
  } else if (name == "installFinishCloseClicked") {
    send("cancelClicked");
  } else if (name == "quitClicked") {
    handleCancelClick();
  } else if (name == "openurl") {
    // Here the data is the address itself, so it is used directly and not read from the converted
    // XML.
    openWebAddress(data, false);
  } else if (name == "openFileURL") {
    openFileURL(data);
  } else if (name == "keepUninstallPreferencesClicked" ||
             name == "removeUninstallPreferencesClicked") {
    // The lock comes first, so the button is already off when the workflow learns the answer.
    lockCloseButton();
    forward();
  } else if (name == "UninstallFinishCloseClicked") {
    send("cancelClicked");
  } else if (name == "learnMoreClicked") {
    openWebAddress(xmlText(xml, "/messageData/url"), true);
  } else if (name == "locationRetryClicked") {
    // The path alert's version of retryClicked. It clears the path state and the product's flag by
    // hand, because resetViewErrorState deals with the other alert's state. As there, this happens
    // before the message is forwarded.
    exitCode = 0;
    installengine::engineLog(kiva::TRACE, kComponent, "", "setting view path error state to false");
    viewPathErrorState_.isSet = false;
    if (SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr)
      product->errorState.isSet = false;
    forward();
  } else if (name == "locationChangeClicked") {
    loadFileBrowserForPathErrorAlert(xmlText(xml, "/messageData/installLocation"));
  } else if (name == "warningCloseClicked") {
    showLastErrorAlert();
  } else if (name == "overrideCrossButtonState" || name == "carouselLoadComplete") {
    // nothing to do
  } else if (name == "updateNowClicked") {
    forward();
  } else if (name == "noUpdateAvailableCloseClicked") {
    setCloseButton(false);
    send("cancelClicked");
  } else if (name == "skipClicked") {
    send("skipClicked");
  } else {
    log(kiva::WARN, "Unknown message received from view. Message: '%s' MessageData: '%s'", name,
        maskSecrets(xml));
  }
}

// Only an existing regular file that is not executable: never a folder, a
// bundle or a program.
void ViewMediatorUI::openFileURL(const std::string& data) {
  // Backslashes are turned into slashes before the checks, so the path that is tested is the very
  // one that is opened.
  std::string path = data;
  StringUtils::Replace(path, "\\", "/");
  struct stat info {};
  // The order matters: the empty test guards front(), and the mode is read only after stat has
  // succeeded. stat follows symbolic links, so a link is judged by its target. One execute bit,
  // whether for owner, group or others, is enough to refuse the file.
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Refusing to open a file address that is no plain file: %s",
                             path.c_str());
    return;
  }
  KIVAUtils::ProcessUtils::OpenURL("file:///" + path.substr(1), true);
}

// The install options' use of the file browser. Unlike loadFileBrowserForPathErrorAlert it does
// not stop after a warning: the page always receives the path that loadFileBrowser left behind,
// which starts out as the default path.
void ViewMediatorUI::loadFileBrowserForInstallOptions(const std::string& defaultPath) {
  std::string path = defaultPath;
  std::string errorCode;
  loadFileBrowser(path, errorCode);
  bool handled = false;
  handlePathError(errorCode, handled);
  Json::Value page(Json::objectValue);
  page["selectedPath"] = path;
  sendMessageToView("pathSelectedInFileBrowser", compactJson(page));
}
