/*
 * Sits between the native player and its HTML page. It builds the page's address from the applet
 * folder and creates the view with itself as the callback context. Messages from the page then
 * arrive by name and go on to the window, the message manager or the log. Traffic the other way
 * starts as XML and reaches the page as JSON. The video description waits in the
 * ApplicationContext until the page reports "DOMReady", which also shows the window.
 */
#include "videoplayer/ViewMediator.h"


#include "platform/url/PercentEncoding.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"
#include "videoplayer/ApplicationContext.h"
#include "videoplayer/VideoplayerMessageManager.h"
#include "videoplayer/WindowController.h"
#include "videoplayer/Xml2Json.h"

using videoplayer::ApplicationContext;

namespace {

constexpr const char* kComponent = "ViewMediator";
constexpr const char* kPageComponent = "VIDEOPLAYER_JS";

void inside(const char* name) { KIVAUtils::UtilLog(nullptr, 30, kComponent, "Inside %s", name); }

// What a file URL of the path says: the path with every byte outside the
// unreserved characters, "/" and the path's sub-delimiters percent-encoded.
std::string fileURL(const std::string& path) {
  return lumora::platform::url::fileUrl(path, lumora::platform::url::kPathCharacters);
}

// The view calls back through a plain function pointer, so the object travels as the untyped
// context. The cast holds only because loadMainHtml sets callbackContext to `this`.
void onMessage(const std::string& name, const std::string& data, void* context) {
  static_cast<ViewMediator*>(context)->handleMessageFromView(name, data);
}

void onLoadComplete(const std::string&, void*) {
  KIVAUtils::UtilLog(nullptr, 30, kComponent, "Inside loadCompleteCallbackFn. HTML loaded successfully");
}

// A page that failed to load cannot send "QuitPlayer" itself, so the quit starts here. A load
// warning is only logged and the player goes on.
void onLoadError(KIVAUtils::UIUtils::HtmlLoadErrorType, const std::string& url, int code, void*) {
  KIVAUtils::UtilLog(nullptr, 50, kComponent,
                     "Inside loadErrorCallbackFn. Error in loading HTML. errorUrl=%s, errorCode=%d", url.c_str(),
                     code);
  VideoplayerMessageManager::GetInstance()->handleQuit();
}

void onLoadWarning(KIVAUtils::UIUtils::HtmlLoadErrorType, const std::string& mainUrl, const std::string& errorUrl,
                   int code, void*) {
  KIVAUtils::UtilLog(nullptr, 40, kComponent,
                     "Inside loadWarningCallbackFn. Warning in loading HTML. mainUrl=%s, errorUrl=%s, errorCode=%d",
                     mainUrl.c_str(), errorUrl.c_str(), code);
}

}  // namespace

ViewMediator::ViewMediator() : view_(std::make_unique<KIVAUtils::UIUtils::HtmlView>()) {}

ViewMediator::~ViewMediator() = default;

std::string ViewMediator::getHTMLPath() {
  inside("getHTMLPath");
  std::string path = ApplicationContext::GetInstance()->appletDIR;
  KIVAUtils::FileUtils::ConvertPathToOSPath(path);
  path = KIVAUtils::FileUtils::JoinedPath(path, {"resources", "index.html"});
  // The path is encoded before the query is added; the other way round, the query's own "?" would
  // be escaped as part of the path. A folder "/a/b" ends in
  // "/a/b/resources/index.html?platform=macarm64".
  std::string url = fileURL(path);
  // The page serves the platform the desktop app was built for.
  url += url.find('?') != std::string::npos ? "&platform=" : "?platform=";
  url += "macarm64";
  KIVAUtils::UtilLog(nullptr, 30, kComponent, "Final html path = %s", url.c_str());
  return url;
}

// True means only that the view was made. The page's own loading reports later through the
// callbacks, so a missing page surfaces in onLoadError and not in this result.
bool ViewMediator::loadMainHtml(lumora::platform::windows::View* parent, const std::string& url) {
  KIVAUtils::UIUtils::HtmlViewInitData data;
  data.parentView = parent;
  data.url = url;
  data.callbackContext = this;
  data.messageCallback = &onMessage;
  data.loadCompleteCallback = &onLoadComplete;
  data.loadErrorCallback = &onLoadError;
  data.loadWarningCallback = &onLoadWarning;
  return view_->createHtmlView(data);
}

// The conversion to JSON works on UTF-8, hence the change of encoding before and after it. If
// either change fails, nothing is sent. Malformed XML does not count as a failure here: xml2json
// answers "{}" and the page receives that.
bool ViewMediator::sendMessageToView(const std::string& name, const std::string& xml) {
  std::string utf8;
  if (!KIVAUtils::StringUtils::NativeToUTF8(xml, utf8)) return false;
  std::string json;
  if (!KIVAUtils::StringUtils::UTF8ToNative(xml2json(utf8), json)) return false;
  return view_->sendMessageToView(name, json);
}

// Dispatches on the name alone; the data stays unparsed until a handler needs it. An unknown name
// is logged as a warning and dropped, and the page gets no answer.
void ViewMediator::handleMessageFromView(const std::string& name, const std::string& data) {
  if (name == "DOMReady") {
    handleDOMReady();
  } else if (name == "LogMessage") {
    handleLogMessage(data);
  } else if (name == "QuitPlayer") {
    handleQuit();
  } else if (name == "OpenUrl") {
    handleOpenUrl(data);
  } else if (name == "UpdatePlayerInfo") {
    handlePlayerInfo(data);
  } else if (name == "DragStart") {
    handleDragStart();
  } else if (name == "SendAnalytics") {
    handleSendAnalytics(data);
  } else {
    KIVAUtils::UtilLog(nullptr, 40, kPageComponent, "Invalid message from view, message = %s", name.c_str());
  }
}

// The description is sent from here and not when the view is made, because only now has the page
// said that it can receive it. The result of the send is not checked, so the window stays visible
// even if the text could not be converted.
void ViewMediator::handleDOMReady() {
  inside("handleDOMReady");
  ApplicationContext* context = ApplicationContext::GetInstance();
  context->windowController()->showWindow();
  sendMessageToView("VideoData", context->videoData);
}

// Expects a "data" element with "logLevel" and "message" children. If the text does not parse,
// both strings stay empty, no level matches, and the last line logs an empty message as a warning.
void ViewMediator::handleLogMessage(const std::string& data) {
  std::string level, message;
  KIVAUtils::XMLParser2 xml;
  if (xml.initWithXMLString(data)) {
    xml.stringValueForXQuery("//data/logLevel", level);
    xml.stringValueForXQuery("//data/message", message);
  }
  // Page level names and the log's numbers, matched with their exact case: "WARN" logs at 40,
  // while "warn" falls through to the invalid-level line. The page's text is passed as an argument
  // to "%s", so a percent sign in it is not read as a format.
  static const struct {
    const char* name;
    int level;
  } kLevels[] = {{"DEBUG", 20}, {"INFO", 30}, {"LOG", 30}, {"WARN", 40}, {"ERROR", 50}};
  for (const auto& known : kLevels) {
    if (level == known.name) {
      KIVAUtils::UtilLog(nullptr, known.level, kPageComponent, "%s", message.c_str());
      return;
    }
  }
  KIVAUtils::UtilLog(nullptr, 40, kPageComponent, "Invalid log level, message = %s", message.c_str());
}

void ViewMediator::handleQuit() {
  inside("handleQuit");
  VideoplayerMessageManager::GetInstance()->handleQuit();
}

void ViewMediator::handleOpenUrl(const std::string& data) {
  inside("handleOpenUrl");
  VideoplayerMessageManager::GetInstance()->sendMessageToContainerBL("OpenURL", data, true);
}

// The stored copy is replaced on each update, so the context holds the page's latest report. It is
// stored before the relay, which sends the same text on unchanged and asynchronously.
void ViewMediator::handlePlayerInfo(const std::string& data) {
  inside("handlePlayerInfo");
  ApplicationContext::GetInstance()->playerInfo = data;
  VideoplayerMessageManager::GetInstance()->sendMessageToContainerJS("UpdateNativeVideoInfo", data, true);
}

void ViewMediator::handleDragStart() { ApplicationContext::GetInstance()->windowController()->handleDragStart(); }

void ViewMediator::handleSendAnalytics(const std::string& data) {
  inside("handleSendAnalytics");
  VideoplayerMessageManager::GetInstance()->sendAnalytics(data);
}
