// The applet relation and property commands: one relation of an applet,
// property listeners added and removed, and property changes forwarded to
// the other cores and notified.

#include <vector>

#include "core/Applet.h"
#include "core/AppletManager.h"
#include "core/CoreCommands.h"
#include "core/CoreLog.h"
#include "core/ExternalGateway.h"
#include "core/PropertyBinder.h"
#include "utility/XMLParser2.h"

namespace {

constexpr const char* kComponent = "CoreCommandHandler";

// The listener the attributes of <propertyBindings> describe.
ListenerInfo listenerFrom(KIVAUtils::XMLParser2& xml) {
  ListenerInfo listener;
  // propertyID has no pair here because the callers fill it in themselves, once per property.
  const std::pair<const char*, std::string*> fields[] = {
      {"targetID", &listener.targetID},
      {"targetVersion", &listener.targetVersion},
      {"targetInstanceID", &listener.targetInstanceID},
      {"targetMessage", &listener.targetMessage},
      {"targetContext", &listener.targetContext},
      {"sourceID", &listener.sourceID},
      {"sourceVersion", &listener.sourceVersion},
      {"sourceInstanceID", &listener.sourceInstanceID},
  };
  for (const auto& [attribute, field] : fields)
    xml.stringValueForXQuery(std::string("//propertyBindings/@") + attribute, *field);
  return listener;
}

// One bindings element may carry several propertyID children, and each non-empty one is handled as
// a binding of its own with the same target and source. An empty result makes both callers answer
// false.
std::vector<std::string> propertyIDs(KIVAUtils::XMLParser2& xml) {
  std::vector<std::string> ids;
  int count = 0;
  xml.stringValueListForXQuery("//propertyBindings/propertyID", ids, &count);
  return ids;
}

}  // namespace

// Looks up one relation of an applet and returns its map as XML under an appletInfo root. Where
// the data leaves a value out, the sender's own ID and version and the relation PanelOf stand in
// for it. An unknown applet or relation gives an empty string, not an error element.
std::string GetAppletRelation(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  KIVAUtils::ZDNode root = nullptr;
  KeyValueMap values;
  // Data that does not parse leaves every default in place.
  if (xml.initWithXMLString(request.xmlData) && xml.getRootNode(root))
    values = KeyValueMap(xml.getMapFromNode(root));
  const std::string id = values.GetValue("appletID", request.sourceID);
  const std::string version = values.GetValue("appletVersion", request.sourceVersion);
  const std::string relation = values.GetValue("appletRelation", "PanelOf");
  Applet* applet = nullptr;
  if (!AppletManager::GetInstance()->getAppletByIDandVersion(id, version, &applet) || !applet) return "";
  const Applet::Relationships& relationships = applet->getRelationships();
  auto it = relationships.find(relation);
  if (it == relationships.end()) return "";
  KIVAUtils::XMLParser2 info;
  KIVAUtils::ZDNode infoRoot = nullptr;
  info.initWithXMLString("<appletInfo/>");
  info.getRootNode(infoRoot);
  info.addMapToNode(infoRoot, it->second);
  std::string reply;
  info.getXMLString(reply);
  return reply;
}

// Adds one binding per non-empty property ID, all with the same target and source. A list with
// nothing but empty IDs answers false, since no binding is ever tried.
std::string RegisterProperties(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kError, kComponent, "Could not parse xml data in RegisterProperty command");
    return "false";
  }
  ListenerInfo listener = listenerFrom(xml);
  listener.targetType = "Applet";
  const std::vector<std::string> ids = propertyIDs(xml);
  if (ids.empty()) {
    core::log(core::kWarn, kComponent, "No property specified in RegisterProperties xml data");
    return "false";
  }
  bool last = false;
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    // One listener object serves all IDs; this works because addListenerInfo keeps a copy.
    listener.propertyID = id;
    last = PropertyBinder::GetInstance()->addListenerInfo(&listener);
  }
  return last ? "true" : "false";
}

// The reply is true once the data parses and holds a propertyID element, even when no binding
// matched, so a repeated command gets the same answer as the first.
std::string UnregisterProperties(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kError, kComponent, "Could not parse xml data in UnregisterProperty command");
    return "false";
  }
  ListenerInfo listener = listenerFrom(xml);
  const std::vector<std::string> ids = propertyIDs(xml);
  if (ids.empty()) {
    core::log(core::kWarn, kComponent, "No property specified in UnregisterProperties xml data");
    return "false";
  }
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    listener.propertyID = id;
    PropertyBinder::GetInstance()->removeListenerInfo(&listener);
  }
  return "true";
}

// Forwards first and parses second, so a change goes out to the other cores even when this core
// then rejects its data. The local bindings are notified last, and the reply reflects only the
// local part.
std::string PropertyChange(const MessageObject& request) {
  // A change that came from another process has been forwarded already:
  // sending it on would bounce it between the instances for ever.
  if (!request.isInterProcessMsg) {
    // The request is const, so the async flag goes on a copy; notifyListeners below still receives
    // the unchanged request as its trigger.
    MessageObject copy(request);
    copy.isAsync = true;
    ExternalGateway* gateway = ExternalGateway::GetInstance();
    if (gateway->GetHostHandlerObject().isServiceInstanceProcess())
      gateway->sendMessageToRemoteCores(copy, "zqzk.core.AppletMessage");
    else
      gateway->sendMessageToOtherInstances(copy, "zqzk.core.AppletMessage", "ZDCS", "");
  }
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(request.xmlData)) {
    core::log(core::kError, kComponent, "Could not parse xml data in PropertyChange command");
    return "false";
  }
  std::string propertyID;
  if (!xml.stringValueForXQuery("//propertyChange/propertyID", propertyID)) {
    core::log(core::kError, kComponent, "Property ID is not present in load data");
    return "false";
  }
  std::string value;
  // The value handed on is the data node as XML text. Without such a node it stays empty, and the
  // bindings are notified all the same.
  if (KIVAUtils::ZDNode data = xml.getNodeForXQuery("//propertyChange/data")) xml.getXMLStringOfNode(data, value);
  return PropertyBinder::GetInstance()->notifyListeners(propertyID, value, request.sourceID,
                                                        request.sourceVersion, request.sourceInstanceID,
                                                        request)
             ? "true"
             : "false";
}
