/*
 * Builds the XML for an event and for a client descriptor, and holds what an event carries until
 * it is sent. An event collects attributes, takes its handle from its GUID, and EVQEvent renders
 * fields and attributes into one document; the base renderers return false, so an event kind must
 * override the form it supports. AnalyticsData owns one event and guards the send flag, client
 * pointer and status with one lock, taken anew in each accessor, so two calls in a row are not one
 * atomic step.
 */
#include "utility-services/events/AnalyticsEvent.h"

#include <algorithm>
#include <cstring>

#include "utility-services/events/AnalyticsUtils.h"
#include "utility/XMLParser1.h"

namespace AnalyticsFramework {

bool ClientAppDescriptor::toXMLString(std::string& xml) const {
  KIVAUtils::XMLParser1 doc;
  KIVAUtils::ZDNode root = nullptr;
  // The chain stops at the first failure, and xml is passed on only in the last step. Unlike the
  // event's fields, an empty member still gets its element.
  return doc.initWithXMLString("<ClientAppDescriptor/>") && doc.getRootNode(root) &&
         doc.addChildToNode("clientAppName", clientAppName, root) &&
         doc.addChildToNode("clientAppVersion", clientAppVersion, root) &&
         doc.addChildToNode("evqPrefix", evqPrefix, root) && doc.getXMLString(xml);
}

AnalyticsEvent::AnalyticsEvent() = default;
AnalyticsEvent::~AnalyticsEvent() = default;

bool AnalyticsEvent::toXMLString(std::string&) { return false; }
bool AnalyticsEvent::toJSONString(std::string&) { return false; }

bool AnalyticsEvent::setEventAttribute(const char* name, const char* value) {
  if (!name || !value) return false;
  // Dropping the old pair first keeps names unique: with a=1, b=2, setting a=3 leaves b=2, a=3.
  // Name and value must not point into this event's own attributes, since the erase runs before
  // they are copied.
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                  [name](const auto& pair) { return pair.first == name; }),
                   attributes.end());
  attributes.emplace_back(name, value);
  return true;
}

bool AnalyticsEvent::IsEventParamPresent(const std::string& name) const {
  for (const auto& pair : attributes)
    if (pair.first == name && !pair.second.empty()) return true;
  return false;
}

void AnalyticsEvent::makeHandle() {
  // One more than the text for the terminator: a GUID of 36 characters takes 37 bytes. A second
  // call frees the former buffer, so a handle already given out would dangle.
  const size_t size = eventGuid.size() + 1;
  handle_.reset(new char[size]);
  copyStr(handle_.get(), static_cast<int>(size), eventGuid.c_str());
  eventGuid = handle_.get();
}

bool EVQEvent::toXMLString(std::string& xml) {
  KIVAUtils::XMLParser1 doc;
  KIVAUtils::ZDNode root = nullptr;
  if (!doc.initWithXMLString("<HostedServicesEvent/>") || !doc.getRootNode(root)) return false;
  const std::pair<const char*, const std::string*> fields[] = {
      {"eventGuid", &eventGuid},       {"eventDts", &eventDts},
      {"eventCode", &eventCode},       {"eventSubCode", &eventSubCode},
      {"eventSource", &eventSource},   {"userGuid", &userGuid},
      {"eventReqActionCode", &eventReqActionCode}, {"userTID", &userTID},
      {"blob", &blob}};
  // Empty fields are left out of the document, whereas an attribute with an empty value is still
  // written further down.
  for (const auto& [name, value] : fields)
    if (!value->empty() && !doc.addChildToNode(name, *value, root)) return false;
  KIVAUtils::ZDNode params = nullptr;
  if (!doc.addChildToNode("eventParamData", "", root, params)) return false;
  auto addParam = [&](const std::string& name, const std::string& value) {
    KIVAUtils::ZDNode param = nullptr;
    return doc.addChildToNode("eventParam", value, params, param) &&
           doc.addAttributeToNode(param, "name", name);
  };
  for (const auto& [name, value] : attributes)
    if (!addParam(name, value)) return false;
  const std::pair<const char*, const std::string*> trailer[] = {
      {"event.guid", &eventGuid}, {"event.dts_end", &eventDts}, {"event.user_guid", &userGuid}};
  // The GUID, time and user GUID go out twice when set, as elements above and as parameters here.
  for (const auto& [name, value] : trailer)
    if (!value->empty() && !addParam(name, *value)) return false;
  return doc.getXMLString(xml);
}

AnalyticsData::AnalyticsData(std::unique_ptr<AnalyticsEvent> event)
    : lock_(""), event_(std::move(event)) {}

AnalyticsData::~AnalyticsData() = default;

bool AnalyticsData::getShouldSend() const {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return send_;
}

void AnalyticsData::setShouldSend(bool send) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  send_ = send;
}

const char* AnalyticsData::clientId() const {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  // The lock covers the pointer, not the text behind it, so that text must outlive the record.
  return clientId_;
}

void AnalyticsData::setClientId(const char* clientId) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  clientId_ = clientId;
}

int32_t AnalyticsData::sendStatus() const {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  return sendStatus_;
}

void AnalyticsData::setSendStatus(int32_t status) {
  KIVAUtils::AutoAcquireCriticalSection guard(lock_);
  sendStatus_ = status;
}

}  // namespace AnalyticsFramework
