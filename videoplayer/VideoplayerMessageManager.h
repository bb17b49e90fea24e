#pragma once
// The video player's one message manager: "OpenPlayer", "GetVideoInfo" and
// "ClosePlayer", the relays to the two container applets, quitting, and
// the analytics events.

#include <string>

#include "videoplayer/applet/AppletMessageManager.h"

class VideoplayerMessageManager : public AppletMessageManager {
 public:
  // Made on first use, destroyed when the module unloads.
  static VideoplayerMessageManager* GetInstance();
  ~VideoplayerMessageManager() override;

  int initialize(const char* initXml, InitializationStructure* init) override;
  // Destroys the player's context (window and page with it); true.
  bool finalize(const char* text) override;

  // Re-posted for the main thread unless it came there; opens the player or
  // hands the page the new description.
  AppletMessageOutput OpenPlayer(MessageObject message);
  AppletMessageOutput GetVideoInfo(std::string xml);
  AppletMessageOutput ClosePlayer(std::string xml);

  std::string sendMessageToContainerJS(const std::string& name, const std::string& data, bool isAsync);
  std::string sendMessageToContainerBL(const std::string& name, const std::string& data, bool isAsync);
  void sendDebugAnalytics(const std::string& eventType);
  // An event from the children of the page's "//data" element.
  void sendAnalytics(const std::string& xml);
  // Tells the page's container that the player quits, then asks the host to end the applet.
  void handleQuit();

 private:
  VideoplayerMessageManager() = default;
  void sendEvent(const std::string& eventXml);
};
