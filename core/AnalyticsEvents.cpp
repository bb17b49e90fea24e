/*
 * Collects event attributes and renders them as XML with an <event> root. Attributes gather in
 * lists; each render call then builds a new document, adds the fields and one eventParam element
 * per attribute under eventParamData, and hands back the text. The ingest form of an EVQEvent
 * turns its fields into prefixed parameters instead of elements of their own. A failing step ends
 * the rendering with false and leaves the caller's string as it was.
 */
#include "moduleinterface/AnalyticsEvents.h"

#include "utility/XMLParser2.h"

namespace Analytics {

namespace {

using KIVAUtils::XMLParser2;
using KIVAUtils::ZDNode;

// A null name or value is refused and leaves the list unchanged. Empty strings and repeated names
// are accepted.
bool append(AttributeList& list, const char* name, const char* value) {
  if (!name || !value) return false;
  list.emplace_back(name, value);
  return true;
}

bool startEvent(XMLParser2& xml, ZDNode& root) {
  return xml.initWithXMLString("<event/>") && xml.getRootNode(root) && root;
}

// The prefix goes in front of each name, so "qzd." and "userGuid" give "qzd.userGuid". A failure
// leaves the earlier parameters in the document, which the callers then drop.
bool addParams(XMLParser2& xml, ZDNode data, const AttributeList& list, const std::string& prefix) {
  for (const auto& [name, value] : list) {
    ZDNode param = nullptr;
    if (!xml.addChildToNode("eventParam", value, data, param) || !param ||
        !xml.addAttributeToNode(param, "name", prefix + name))
      return false;
  }
  return true;
}

bool render(XMLParser2& xml, std::string& out) {
  // Rendering into a local string keeps a failed call from touching the caller's.
  std::string text;
  if (!xml.getXMLString(text)) return false;
  out = text;
  return true;
}

}  // namespace

bool EVQEvent::addEventAttribute(const char* name, const char* value) { return append(eventAttributes, name, value); }

bool EVQEvent::addIngestAttribute(const char* name, const char* value) {
  return append(ingestAttributes, name, value);
}

bool EVQEvent::toXMLString(std::string& out) const {
  XMLParser2 xml;
  ZDNode root = nullptr, data = nullptr;
  if (!startEvent(xml, root) || !xml.addChildToNode("eventCode", eventCode, root)) return false;
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"eventSubCode", &eventSubCode},
                                    {"userGuid", &userGuid},
                                    {"eventReqActionCode", &eventReqActionCode},
                                    {"userTID", &userTID},
                                    {"blob", &blob}})
    if (!value->empty() && !xml.addChildToNode(name, *value, root)) return false;
  if (!xml.addChildToNode("eventParamData", "", root, data) || !data || !addParams(xml, data, eventAttributes, ""))
    return false;
  return render(xml, out);
}

bool EVQEvent::toIngestXMLString(std::string& out) const {
  // Works on copies, since the event is const and can be rendered again with the same result.
  AttributeList params = eventAttributes;
  params.emplace_back("event_code", eventCode);
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"event_subcode", &eventSubCode},
                                    {"userGuid", &userGuid},
                                    {"eventReqActionCode", &eventReqActionCode},
                                    {"userTID", &userTID},
                                    {"blob", &blob}})
    if (!value->empty()) params.emplace_back(name, *value);
  AttributeList ingest = ingestAttributes;
  // Up to three ingest attributes get the four defaults appended after them: two given make six,
  // while four given stay four.
  if (ingest.size() <= 3)
    ingest.insert(ingest.end(), {{"event.workflow", "Debug"},
                                 {"event.subtype", "log"},
                                 {"event.subcategory", "QZD"},
                                 {"event.type", "debug"}});
  XMLParser2 xml;
  ZDNode root = nullptr, data = nullptr;
  if (!startEvent(xml, root) || !xml.addChildToNode("eventParamData", "", root, data) || !data ||
      !addParams(xml, data, params, "qzd.") || !addParams(xml, data, ingest, ""))
    return false;
  return render(xml, out);
}

bool IngestEvent::addEventAttribute(const char* name, const char* value) { return append(attributes, name, value); }

bool IngestEvent::toXMLString(std::string& out) const {
  XMLParser2 xml;
  ZDNode root = nullptr, data = nullptr;
  if (!startEvent(xml, root)) return false;
  if (!projectName.empty() && !xml.addChildToNode("projectName", projectName, root)) return false;
  if (!xml.addChildToNode("eventParamData", "", root, data) || !data || !addParams(xml, data, attributes, ""))
    return false;
  return render(xml, out);
}

}  // namespace Analytics
