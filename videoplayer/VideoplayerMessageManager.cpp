/*
 * Handles the video player's messages and sends its own to two container applets and to the
 * process. initialize fills the shared ApplicationContext from the init XML and registers the
 * handlers by name. OpenPlayer stores the video data there and either passes it to the open page
 * or starts the window, GetVideoInfo sends back the page's last report, and ClosePlayer starts the
 * quit sequence. Analytics events are wrapped in a small XML envelope and go out through the same
 * message path. finalize destroys the context.
 */
#include "videoplayer/VideoplayerMessageManager.h"

#include "moduleinterface/AnalyticsEvents.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser2.h"
#include "videoplayer/ApplicationContext.h"
#include "videoplayer/ViewMediator.h"
#include "videoplayer/WindowController.h"

using videoplayer::ApplicationContext;

namespace {

constexpr const char* kComponent = "VideoplayerMessageManager";
constexpr const char* kContainerJS = "QZDContainer_JS";
constexpr const char* kContainerBL = "R7Container_BL";

void info(const char* text) { KIVAUtils::UtilLog(nullptr, 30, kComponent, "%s", text); }

// Gives an empty string when the query finds nothing, because value is then left as it was made.
std::string textOf(KIVAUtils::XMLParser2& xml, const char* query) {
  std::string value;
  xml.stringValueForXQuery(query, value);
  return value;
}

}  // namespace

VideoplayerMessageManager* VideoplayerMessageManager::GetInstance() {
  static VideoplayerMessageManager manager;
  return &manager;
}

VideoplayerMessageManager::~VideoplayerMessageManager() = default;

int VideoplayerMessageManager::initialize(const char* initXml, InitializationStructure* init) {
  info("Inside initialize");
  const int result = AppletMessageManager::initialize(initXml, init);
  // When the base class fails, the handlers are not registered and the context is not created
  // here.
  if (!result) return result;
  ApplicationContext* context = ApplicationContext::GetInstance();
  KIVAUtils::XMLParser2 xml;
  // With a null or unreadable init XML the applet fields keep their present values and
  // initialization goes on.
  if (initXml && xml.initWithXMLString(initXml)) {
    context->appletID = textOf(xml, "//CommandLineArguments/appletID");
    context->appletVersion = textOf(xml, "//CommandLineArguments/appletVersion");
    context->appletInstanceID = textOf(xml, "//CommandLineArguments/appletInstanceID");
    context->appletDIR = textOf(xml, "//CommandLineArguments/appletDIR");
  }
  using Named = AppletMessageOutput (AppletMessageManager::*)(std::string);
  using Whole = AppletMessageOutput (AppletMessageManager::*)(MessageObject);
  // The mapper takes pointers to members of the base class, so the derived handlers are cast to
  // that type. Such a pointer may only be called on an object that really is a
  // VideoplayerMessageManager.
  mFunctionMessageObjectMapper.addFunction("OpenPlayer", static_cast<Whole>(&VideoplayerMessageManager::OpenPlayer));
  mFunctionMapper.addFunction("GetVideoInfo", static_cast<Named>(&VideoplayerMessageManager::GetVideoInfo));
  mFunctionMapper.addFunction("ClosePlayer", static_cast<Named>(&VideoplayerMessageManager::ClosePlayer));
  info("Inside initialize. Completed");
  sendDebugAnalytics("initialize");
  return true;
}

bool VideoplayerMessageManager::finalize(const char* text) {
  info("Inside finalize");
  // The base class finishes first, while the context still exists; after the next line its window
  // and page are gone.
  AppletMessageManager::finalize(text);
  ApplicationContext::DestroyInstance();
  return true;
}

AppletMessageOutput VideoplayerMessageManager::OpenPlayer(MessageObject message) {
  if (!message.mainThread) {
    // Window work belongs on the main thread: the host delivers the copy there.
    MessageObject again(message);
    // With mainThread set on the copy, its delivery skips this branch and does the work. Without
    // the flag the message would be sent again each time it arrived. The caller gets the result of
    // sendMessage, not the "true" returned below.
    again.isAsync = true;
    again.mainThread = true;
    return AppletMessageOutput(sendMessage(again));
  }
  info("Inside OpenPlayer");
  ApplicationContext* context = ApplicationContext::GetInstance();
  // Stored before the branch, since a page that is only now being started asks for it later.
  context->videoData = message.xmlData;
  if (context->windowController()->contentView())
    context->viewMediator()->sendMessageToView("VideoData", context->videoData);
  else
    context->windowController()->startWorkflow();  // the page asks for the data when ready
  return AppletMessageOutput("true");
}

AppletMessageOutput VideoplayerMessageManager::GetVideoInfo(std::string) {
  info("Inside GetVideoInfo");
  // The report travels as a separate asynchronous message; the return value only says that the
  // request was handled. Before the page has reported, the data is empty.
  sendMessageToContainerJS("UpdateNativeVideoInfo", ApplicationContext::GetInstance()->playerInfo, true);
  return AppletMessageOutput("true");
}

AppletMessageOutput VideoplayerMessageManager::ClosePlayer(std::string) {
  info("Inside ClosePlayer");
  handleQuit();
  return AppletMessageOutput("true");
}

std::string VideoplayerMessageManager::sendMessageToContainerJS(const std::string& name, const std::string& data,
                                                                bool isAsync) {
  MessageObject message;
  message.targetType = "Applet";
  message.targetID = kContainerJS;
  message.targetVersion = "1.0";
  message.message = name;
  message.xmlData = data;
  message.isAsync = isAsync;
  return sendMessage(message);
}

std::string VideoplayerMessageManager::sendMessageToContainerBL(const std::string& name, const std::string& data,
                                                                bool isAsync) {
  MessageObject message;
  message.targetType = "Applet";
  message.targetID = kContainerBL;
  message.targetVersion = "1.0";
  message.message = name;
  message.xmlData = data;
  message.isAsync = isAsync;
  return sendMessage(message);
}

void VideoplayerMessageManager::handleQuit() {
  info("Inside handleQuit");
  // The container and the analytics are told first, because the last call asks the process to
  // quit.
  sendMessageToContainerJS("QuitNativeVideoPlayer", "", true);
  sendDebugAnalytics("finalize");
  sendAsyncMessageToProcessExe("Quit", "", false);
}

void VideoplayerMessageManager::sendDebugAnalytics(const std::string& eventType) {
  info("Inside sendDebugAnalytics");
  Analytics::IngestEvent event;
  event.addEventAttribute("qzd.event_code", "QZD-VIDEOPLAYER");
  event.addEventAttribute("event.workflow", "Debug");
  event.addEventAttribute("event.subcategory", "QZD Helper");
  event.addEventAttribute("event.subtype", "log");
  event.addEventAttribute("event.type", "debug");
  event.addEventAttribute("qzd.event_type", eventType.c_str());
  std::string eventXml;
  event.toXMLString(eventXml);
  sendEvent(eventXml);
}

// Turns each child of the first <data> element into an event attribute, named by its tag. If the
// XML cannot be read or has no <data>, the map stays empty and an event without these attributes
// is still sent.
void VideoplayerMessageManager::sendAnalytics(const std::string& xml) {
  info("Inside sendAnalytics");
  std::map<std::string, std::string> values;
  KIVAUtils::XMLParser2 parser;
  if (parser.initWithXMLString(xml)) {
    if (KIVAUtils::ZDNode data = parser.getNodeForXQuery("//data")) values = parser.getMapFromNode(data);
  }
  Analytics::IngestEvent event;
  for (const auto& [name, value] : values) event.addEventAttribute(name.c_str(), value.c_str());
  std::string eventXml;
  event.toXMLString(eventXml);
  sendEvent(eventXml);
}

void VideoplayerMessageManager::sendEvent(const std::string& eventXml) {
  KIVAUtils::XMLParser2 envelope;
  KIVAUtils::ZDNode root = nullptr;
  std::string data;
  if (envelope.initWithXMLString("<data/>") && envelope.getRootNode(root)) {
    envelope.addChildToNode("eventMessage", "zqzk.analytics.ingest.sendEvent", root);
    // The event is itself XML but is added as a text value, so it is escaped and the receiver
    // reads it back as one string instead of nested elements.
    envelope.addChildToNode("eventXml", eventXml, root);
    envelope.getXMLString(data);
  }
  // Sent even when the envelope could not be built, in which case the data is empty.
  sendMessageToContainerBL("SendAnalyticsForBrakk", data, true);
}
