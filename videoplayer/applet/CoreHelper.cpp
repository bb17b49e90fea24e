/*
 * Both calls send the same small XML payload synchronously through the applet's main manager and
 * return the core's reply unparsed. Without a main manager nothing is sent and the reply is empty.
 */
#include "videoplayer/applet/CoreHelper.h"

#include "utility/XMLParser2.h"
#include "videoplayer/applet/AppletMessageManager.h"

std::string CoreHelper::loadNativeApplet(const std::string& appletID, const std::string& appletVersion) {
  AppletMessageManager* main = GetMessageManager();
  return main ? main->sendSyncMessageToCore("LoadApplet", createLoadUnloadXMLData(appletID, appletVersion)) : "";
}

std::string CoreHelper::unloadNativeApplet(const std::string& appletID, const std::string& appletVersion) {
  AppletMessageManager* main = GetMessageManager();
  return main ? main->sendSyncMessageToCore("UnloadApplet", createLoadUnloadXMLData(appletID, appletVersion)) : "";
}

std::string CoreHelper::createLoadUnloadXMLData(const std::string& appletID, const std::string& appletVersion) {
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  std::string payload;
  // When the document or its root can't be had, the payload stays empty, and the callers above
  // still send the message with it.
  if (!xml.initWithXMLString("<applet/>") || !xml.getRootNode(root)) return payload;
  xml.addAttributeToNode(root, "appletID", appletID);
  xml.addAttributeToNode(root, "appletVersion", appletVersion);
  xml.getXMLString(payload);
  return payload;
}
