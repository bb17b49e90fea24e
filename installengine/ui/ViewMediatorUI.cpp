/*
 * Drives the installer's windows: it unpacks and maps the page resources, builds the web views,
 * and carries messages between pages and workflow. loadUI prepares resources and strings before it
 * runs the message loop, because the views and the "initialize" message read resourceMap and
 * localization_. Two views share one parent, and currentView_ records which is showing (0 main, 1
 * orn); the quit confirmation lives in the main page, so cancelling from the other view switches
 * first. An exception while loading ends in loadUI, which tells the user and sets exit code 1.
 */
#include "installengine/ui/ViewMediatorUI.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/ui/AnalyticsManager.h"
#include "installengine/ui/AppController.h"
#include "installengine/ui/ESDMetaData.h"
#include "platform/url/PercentEncoding.h"
#include "utility/FileUtils.h"
#include "utility/JsonReading.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "utility/Utf8.h"
#include "utility/XMLParser1.h"

using KIVAUtils::FileUtils;
namespace ui = KIVAUtils::UIUtils;

namespace {

constexpr const char* kComponent = "ViewMediatorUI";

// The page data and the query string carry flags as the words "true" and "false", not as JSON
// booleans.
const char* truth(bool value) { return value ? "true" : "false"; }

// A query value with everything but the unreserved characters percent-encoded.
std::string encodeQueryValue(const std::string& text) {
  // A name such as "A&B" becomes "A%26B" and so cannot begin a parameter of its own.
  return lumora::platform::url::encode(text, lumora::platform::url::kUnreserved);
}

// Web views load only absolute addresses: a resource path becomes a file URL.
std::string fileUrl(const std::string& path) {
  // An empty text or one that does not start with a slash comes back unchanged. The empty check
  // has to come first, since front() needs at least one character.
  if (path.empty() || path.front() != '/') return path;
  return lumora::platform::url::fileUrl(path, lumora::platform::url::kUnreservedPath);
}

}  // namespace

ViewMediatorUI::ViewMediatorUI(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                               AnalyticsManager* analytics, ESDMetaData* metaData)
    : ViewMediatorBase(gateway, config, mode, analytics, metaData),
      localization_(Json::objectValue) {
  // A ratio of 2.0 selects the "2x" images in mapHtmlResources, a ratio of 1.0 the plain ones.
  highDpi_ = utilGetDpiRatio() > 1.0f;
  // In an uninstall run setUILoaded disables the close button, and enableCancelButton then leaves
  // it disabled.
  closeButtonLocked_ = mode == ApplicationMode::EsdUninstall;
#ifdef LUMORA_TEST_BUILD
  // Only a test build looks for the views' test hook library.
  std::string hook;
  // The order of the conditions counts: the folder is filled in first, the file name is appended
  // to the same string, and only an existing file is loaded.
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_COMMON, hook) &&
      FileUtils::AppendPath(hook, "HTMLViewTester.dylib") && FileUtils::PathExists(hook) &&
      hookLibrary_.loadLibraryWithPath(hook)) {
    installengine::engineLog(kiva::TRACE, kComponent, "", "Successfully loaded HTMLViewTester.");
    const auto initializeTester =
        reinterpret_cast<InitializeTesterFn>(hookLibrary_.getMethodHandle("initializeTester"));
    registerHTMLView_ =
        reinterpret_cast<RegisterHTMLViewFn>(hookLibrary_.getMethodHandle("registerHTMLView"));
    if (initializeTester) {
      // Without a config the tester is started with default-constructed arguments.
      const CmdLineArgs args = config ? config->getCmdLineArguments() : CmdLineArgs{};
      initializeTester(args.argc, args.argv);
    }
  }
#endif
}

ViewMediatorUI::~ViewMediatorUI() {
  bool deleted = false;
  // getTempLocation throws when the folder cannot be made, and an exception leaving a destructor
  // would end the process. It is caught here and shows up as a failed deletion in the log.
  try {
    deleted = FileUtils::DeleteDirectoryAtPath(getTempLocation(), true);
  } catch (const std::exception&) {
  }
  if (!deleted)
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Failed to delete resources directory in temp.");
  // The views go before the windows that hold their parents.
  mainView_.deleteHtmlView();
  ornView_.deleteHtmlView();
  ornType3View_.deleteHtmlView();
}

// ---------------------------------------------------------------- start

void ViewMediatorUI::loadUI() {
  std::string why;
  try {
    extractAndMapResources();
    initializeAndRunMessageLoop();
    // Cleared once the loop has returned, so that another loadUI would announce "UILoaded" again.
    uiLoaded_ = false;
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
  }
  installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to load UI");
  uiLoaded_ = false;
  // Nobody saw a screen: the person learns why on the terminal and, where a
  // window can open, in an alert, and the run does not count as done.
  const std::string text = "The installer's screens could not be loaded" + (why.empty() ? "" : ": " + why) + ".";
  // After an exception not derived from std::exception the reason is empty, and the sentence ends
  // without a colon.
  printToConsoleError(text);
  showNativeDialog(false, text, "");
  // Without this, a run that never showed a screen could leave with the initial exit code 0.
  exitCode = 1;
}

// Missing permissions are only logged, but a locale file that cannot be parsed throws from the
// step before and stops the load.
void ViewMediatorUI::extractAndMapResources() {
  extractAndMapHtmlResources();
  extractAndMapLocaleResources();
  if (!setPermissionsOnZSF())
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "Failed to set access permissions for some files/directories in ZSF");
}

void ViewMediatorUI::extractAndMapHtmlResources() {
  extractHtmlResources();
  mapHtmlResources();
  copyProductSpecificResources();
}

// Records a path without checking that the file exists. "alert.svg" in "images" under the key
// "alert" becomes the temp folder plus "/images/alert.svg"; an empty folder means the top of the
// temp folder.
void ViewMediatorUI::mapResource(const std::string& fileName, const std::string& folder,
                                 const std::string& key) {
  std::string path = getTempLocation();
  if (!folder.empty()) path = FileUtils::JoinedPath(path, {folder});
  resourceMap[key] = FileUtils::JoinedPath(path, {fileName});
}

void ViewMediatorUI::mapHtmlResources() {
  mapResource("main.html", "", "mainhtml");
  mapResource("content.html", "", "contenthtml");
  mapResource("dropdown.svg", "images", "dropdownsvg");
  mapResource("folder-open.svg", "images", "folderopen");
  mapResource("zarvologo.svg", "images", "zarvologo");
  mapResource("alert.svg", "images", "alert");
  // The columns are the key, the high-resolution file and the plain file. Pages use the same key
  // on either display, so a new image needs both names, even if they are equal as for
  // "transparent".
  static const char* const kImages[][3] = {
      {"appIcon", "appIcon2x.png", "appIcon.png"},
      {"productIcon", "productIcon2x.png", "productIcon.png"},
      {"qzIcon", "qzIcon2x.png", "qzIcon.png"},
      {"cancelButton", "cancelButton2x.png", "cancelButton.png"},
      {"errorIcon", "errorIcon2x.png", "errorIcon.png"},
      {"checkEmpty", "checkEmpty2x.png", "checkEmpty.png"},
      {"checkFull", "checkFull2x.png", "checkFull.png"},
      {"dropdown", "dropdown2x.png", "dropdown.png"},
      {"spinner", "spinner2x.gif", "spinner.gif"},
      {"transparent", "transparent.gif", "transparent.gif"},
  };
  for (const auto& image : kImages) mapResource(highDpi_ ? image[1] : image[2], "images", image[0]);
}

void ViewMediatorUI::extractAndMapLocaleResources() {
  std::string locale = config ? config->getAppLocale() : "en_US";
  const std::string dictionary = getTempLocation() + "/Dictionary/";
  std::string file = dictionary + locale + ".json";
  if (!FileUtils::PathExists(file)) {
    installengine::engineLog(kiva::TRACE, kComponent, "",
                             "Dictionary for %s locale doesn't exist. Using en_US as fallback.",
                             locale.c_str());
    locale = "en_US";
    // The fallback is written back to the config because getContentURLWithParams reads the locale
    // from there; otherwise the content page would be told a language other than that of the
    // loaded strings.
    if (config) config->setAppLocale(locale);
    file = dictionary + locale + ".json";
  }
  mapLocaleResource(file);
}

// Returns the file as UTF-8, with the byte order mark deciding how it is read: UTF-8 text is
// passed on without its mark, UTF-16 of either byte order is converted. A file that cannot be
// read, has no mark or holds broken UTF-16 gives an empty string, which mapLocaleResource treats
// as a failure.
std::string ViewMediatorUI::getLocalizationFileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
    return bytes.substr(3);
  if (bytes.size() < 2) return "";
  bool little;
  if (byte(0) == 0xFF && byte(1) == 0xFE)
    little = true;
  else if (byte(0) == 0xFE && byte(1) == 0xFF)
    little = false;
  else
    return "";
  // UTF-16 units take two bytes, so an odd size means a cut-off file. The check also keeps byte(i
  // + 1) in the loop below within the text.
  if (bytes.size() % 2 != 0) return "";
  std::string out;
  for (size_t i = 2; i < bytes.size(); i += 2) {
    uint32_t unit = little ? (byte(i) | byte(i + 1) << 8) : (byte(i) << 8 | byte(i + 1));
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs the two bytes of its partner, at i + 2 and i + 3; a text that ends
      // before them is rejected.
      if (i + 3 >= bytes.size()) return "";
      i += 2;
      const uint32_t low = little ? (byte(i) | byte(i + 1) << 8) : (byte(i) << 8 | byte(i + 1));
      if (low < 0xDC00 || low > 0xDFFF) return "";
      // Joins the pair into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate is valid only straight after a high one, and that case has already
      // consumed it above.
      return "";
    }
    KIVAUtils::appendUtf8(out, unit);
  }
  return out;
}

// The exception ends up in loadUI, which reports it on the terminal and in an alert.
void ViewMediatorUI::mapLocaleResource(const std::string& path) {
  const std::string text = getLocalizationFileContent(path);
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  Json::Value table;
  if (text.empty() || !KIVAUtils::parseJsonText(builder, text, table) ||
      !table.isObject()) {
    installengine::engineLog(kiva::WARN, kComponent, "", "Failed to parse locale string file at: %s",
                             path.c_str());
    throw std::runtime_error("Failed to parse locale string file");
  }
  // Assigned only after the checks, so a failed parse leaves the previous strings in place.
  localization_ = table;
}

// ---------------------------------------------------------------- lookups

std::string ViewMediatorUI::getLocalizationStringForKey(const std::string& key) {
  // The dictionary holds an object per key with the text under "message". A missing key or an
  // entry of another shape gives an empty string, so callers need their own fallback, as
  // getMainWindowTitle has.
  const Json::Value& entry = localization_.isObject() ? localization_[key] : Json::Value::nullSingleton();
  if (!entry.isObject()) return "";
  const Json::Value& message = entry["message"];
  return message.isString() ? message.asString() : "";
}

std::string ViewMediatorUI::getHtmlResourceforKey(const std::string& key) {
  const Json::Value& value = resourceMap.isObject() ? resourceMap[key] : Json::Value::nullSingleton();
  return value.isString() ? value.asString() : "";
}

// Modes not named here use the plain "WindowTitle" text. With the name "Sample", a text "{0}
// Setup" becomes "Sample Setup"; if the dictionary has no text, the name alone is the title.
std::string ViewMediatorUI::getMainWindowTitle() {
  std::string key = "WindowTitle";
  if (mode == ApplicationMode::KelpPackageDownload)
    key = "WindowTitlePackageDownloader";
  else if (mode == ApplicationMode::EsdUpdate)
    key = "WindowTitleUpdater";
  else if (mode == ApplicationMode::EsdUninstall)
    key = "WindowTitleUninstaller";
  const std::string name = metaData ? metaData->name : "";
  std::string title = getLocalizationStringForKey(key);
  if (title.empty()) return name;
  KIVAUtils::StringUtils::Replace(title, "{0}", name);
  return title;
}

std::string ViewMediatorUI::getContentURLWithParams() {
  std::string url = getHtmlResourceforKey("contenthtml");
  const std::string locale = config ? config->getAppLocale() : "";
  const std::string name = metaData ? metaData->name : "";
  // A package download has no product to describe, so its address ends after the package name and
  // skips the product parameters below.
  if (mode == ApplicationMode::KelpPackageDownload) {
    url += "?locale=" + encodeQueryValue(locale);
    url += std::string("&isHighDpi=") + truth(highDpi_);
    url += "&packageName=" + encodeQueryValue(name);
    return url;
  }
  // Without a current product the code is sent as an empty value; the parameter itself stays in
  // the address.
  const SingleProductData* product = metaData ? metaData->getCurrentProduct() : nullptr;
  url += "?qrpCode=" + encodeQueryValue(product ? product->qrpCode : "");
  url += "&locale=" + encodeQueryValue(locale);
  url += std::string("&isHighDpi=") + truth(highDpi_);
  url += std::string("&hideVersion=") + truth(config && config->isHideVersion());
  url += "&productName=" + encodeQueryValue(name);
  url += "&productVersion=" + encodeQueryValue(metaData ? metaData->version : "");
  url += "&carouselType=" + encodeQueryValue(config ? config->getCarouselType() : "");
  return url;
}

// Gathers what the main page needs to draw itself into one "initialize" message, so the resource
// map and the dictionary must be filled before this runs.
void ViewMediatorUI::initializeUIData() {
  Json::Value data(Json::objectValue);
  data["entityName"] = metaData ? metaData->name : "";
  data["platform"] = "mac";
  data["contentURL"] = getContentURLWithParams();
  // resourceMap is null until the first resource is mapped; the page gets an empty object in that
  // case.
  data["resourcePathMap"] = resourceMap.isObject() ? resourceMap : Json::Value(Json::objectValue);
  data["localizationStringMap"] = localization_;
  data["isUninstall"] = truth(mode == ApplicationMode::EsdUninstall);
  data["isUpdate"] = truth(mode == ApplicationMode::EsdUpdate);
  data["isKelpPackageDownloading"] = truth(mode == ApplicationMode::KelpPackageDownload);
  std::string applicationName;
  // The name comes from the package in a download run and from the current product otherwise; it
  // stays empty if neither is there.
  if (mode == ApplicationMode::KelpPackageDownload) {
    if (metaData && metaData->getPackageData()) applicationName = metaData->getPackageData()->packageName;
  } else if (metaData && metaData->getCurrentProduct()) {
    applicationName = metaData->getCurrentProduct()->name;
  }
  data["applicationName"] = applicationName;
  data["isHighDpi"] = truth(highDpi_);
  data["isNonQZ"] = truth(metaData && metaData->getIsNonQZ());
  sendMessageToView("initialize", KIVAUtils::compactJson(data));
}

// ---------------------------------------------------------------- views

void ViewMediatorUI::initializeMainWindow() {
  // The views are created with mainParentView_ as their parent, so the window object has to be
  // made first.
  createMainWindowObject();
  createViewsForMainWindow();
}

void ViewMediatorUI::createViewsForMainWindow() {
  ui::HtmlViewInitData main;
  main.parentView = mainParentView_;
  // The callbacks are static functions that get this pointer back as their context, so the
  // mediator must outlive its views; the destructor deletes them.
  main.callbackContext = this;
  main.messageCallback = &ViewMediatorUI::onMainMessage;
  main.loadErrorCallback = &ViewMediatorUI::onMainLoadError;
  main.loadWarningCallback = &ViewMediatorUI::onMainLoadWarning;
  main.url = fileUrl(getHtmlResourceforKey("mainhtml"));
  mainView_.createHtmlView(main);

  ui::HtmlViewInitData orn;
  orn.parentView = mainParentView_;
  orn.callbackContext = this;
  // This view starts hidden and without an address; showOrnView brings it to the front.
  orn.isVisible = false;
  orn.loadCompleteCallback = &ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr;
  orn.loadErrorCallback = &ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr;
  orn.loadWarningCallback = &ViewMediatorUI::ornHtmlLoadWarningCallbackFnPtr;
  ornView_.createHtmlView(orn);

  // The constructor loads the hook library only in a test build, so in other builds this step is
  // skipped.
  if (hookLibrary_.isLoaded() && registerHTMLView_) {
    registerHTMLView_("main", &mainView_);
    registerHTMLView_("orn", &ornView_);
  }
}

void ViewMediatorUI::onMainMessage(const std::string& name, const std::string& data,
                                   void* context) {
  static_cast<ViewMediatorUI*>(context)->handleMessageFromView(name, data);
}

// Tells the workflow that the page failed to load, whereas onMainLoadWarning below only logs and
// lets the run go on.
void ViewMediatorUI::onMainLoadError(ui::HtmlLoadErrorType type, const std::string& url, int code,
                                     void* context) {
  installengine::engineLog(kiva::ERROR, kComponent, "", "Error in main html type: %d url: %s code: %d",
                           static_cast<int>(type), url.c_str(), code);
  static_cast<ViewMediatorUI*>(context)->sendMessage(MessageTarget::Workflow, "uiLoadError", "");
}

void ViewMediatorUI::onMainLoadWarning(ui::HtmlLoadErrorType type, const std::string& mainUrl,
                                       const std::string& errorUrl, int code, void*) {
  installengine::engineLog(kiva::WARN, kComponent, "",
                           "Warning in main html type: %d mainUrl: %s errorUrl: %s code:%d",
                           static_cast<int>(type), mainUrl.c_str(), errorUrl.c_str(), code);
}

// The conversion works on a copy and comes before the log entry, so the log shows the text exactly
// as it is handed to the view.
void ViewMediatorUI::sendMessageToView(const std::string& name, const std::string& data) {
  std::string json = data;
  getMessageJsonForXml(json);
  installengine::engineLog(kiva::DEBUG, kComponent, "",
                           "Send message to view. Message: '%s' MessageData: '%s'", name.c_str(),
                           json.c_str());
  mainView_.sendMessageToView(name, json);
}

// Keeps currentView_ in step with what is visible. Showing a view directly would mislead
// handleCancelClick, which decides by this number.
void ViewMediatorUI::showMainView() {
  ornView_.hideView();
  mainView_.showView();
  currentView_ = 0;
}

void ViewMediatorUI::showOrnView() {
  ornView_.showView();
  mainView_.hideView();
  currentView_ = 1;
}

void ViewMediatorUI::showSpinnerScreen() {
  showMainView();
  sendMessageToView("showSpinnerScreen", "");
}

// ---------------------------------------------------------------- messages

// ---------------------------------------------------------------- close and quit

void ViewMediatorUI::setCloseButton(bool enabled) {
  // Before the window exists, or once it is gone, the call does nothing.
  lumora::platform::windows::Window* window = getMainWindow();
  if (window) ui::UpdateWindowCloseButton(window, enabled);
}

void ViewMediatorUI::enableCancelButton() {
  if (!closeButtonLocked_) setCloseButton(true);
}

void ViewMediatorUI::setUILoaded() {
  // exchange lets only the first call of a load send "UILoaded", so a page that reports twice does
  // not start the workflow twice. The lock on the close button is applied again on every call.
  if (!uiLoaded_.exchange(true)) {
    installengine::engineLog(kiva::INFO, kComponent, "", "UI loaded");
    sendMessage(MessageTarget::Workflow, "UILoaded", "");
  }
  if (closeButtonLocked_) setCloseButton(false);
}

// The close button is off while the question is on screen, so a second click cannot ask again.
// enableCancelButton turns it back on, except in an uninstall run.
void ViewMediatorUI::showQuitConfirmation() {
  quitConfirmationShown_ = true;
  setCloseButton(false);
  sendMessageToView("showQuitConfirmation", "");
}

void ViewMediatorUI::showProxyAlert() {
  showMainView();
  setCloseButton(false);
  sendMessageToView("showProxyAlert", "");
}

void ViewMediatorUI::showNoNetworkScreen() {
  // The same number that the silent mediator sets as its exit code when there is no network.
  noteRunError("118");
  showMainView();
  sendMessageToView("showNoNetworkScreen", "");
}

// Asks before quitting while work could still go on, and cancels at once when the error on screen
// offers neither Retry nor Continue.
void ViewMediatorUI::handleCancelClick() {
  if (currentView_ == 1) {
    // The confirmation is drawn by the main page, so that view has to be in front before the
    // message is sent. The flag then records that the question interrupted the orn view.
    showMainView();
    showQuitConfirmation();
    showOrnAfterQuitConfirmation_ = true;
    return;
  }
  const ErrorSecondButton second = viewErrorState_.secondButton;
  if (!viewErrorState_.isSet || second == ErrorSecondButton::Retry ||
      second == ErrorSecondButton::Continue) {
    showQuitConfirmation();
    return;
  }
  // Event 13 carries the progress reached and is left out once a fatal error has been reported, so
  // one run does not send both.
  if (!fatalErrorReported && analytics)
    analytics->createAndSendEvent(static_cast<EventCode>(13), getCurrentProgress());
  sendMessage(MessageTarget::Workflow, "cancelClicked", "");
}

void ViewMediatorUI::loadFileBrowser(std::string& path, std::string& errorCode) {
  errorCode = "0";
  // The dialog works on a copy that starts at the current path, so path keeps its old value unless
  // getSelectedFolder returns true. errorCode is handed over directly and starts as "0".
  std::string chosen = path;
  if (getSelectedFolder(chosen, errorCode, getLocalizationStringForKey("Select"), getMainWindow()))
    path = chosen;
}
