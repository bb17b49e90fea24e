/*
 * Joins core to the message bus when the init XML asks for it. Outbound, handle takes core's
 * messages, turns transports into bus packets and answers availability and registration requests
 * itself. Those requests also widen what is let in: the app IDs and message types they name are
 * kept under the mutex. Inbound, arrive runs on the end point's receive thread, checks the sender
 * and the type against these sets, builds a message and passes it to the host's message function.
 */
#include "standins/libraries/coreext/CmdCntrBus.h"

#include <strings.h>

#include <vector>

#include "utility/XMLParser2.h"

namespace lumora::standins::cmdcntr {

namespace {

constexpr const char* kTransport = "zqzk.core.AppletMessage";
constexpr const char* kVersion = "1.0";
constexpr const char* kDefaultPeers = "ZDCS,KQZK";

std::string attribute(KIVAUtils::XMLParser2& xml, const std::string& name) {
  std::string value;
  xml.stringValueForXQuery("/*/@" + name, value);
  return value;
}

std::set<std::string> splitPeers(const std::string& text) {
  std::set<std::string> out;
  std::string word;
  // The added comma flushes the last word. "ZDCS, KQZK" gives two names: the blank after the comma
  // meets an empty word, which is skipped.
  for (const char c : text + ",") {
    if (c == ',' || c == ' ') {
      if (!word.empty()) out.insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<BusMode> BusMode::start(const std::string& initXml, const InitializationStructure& slots) {
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(initXml)) return nullptr;
  const std::string bus = attribute(xml, "MessageBus");
  if (bus.empty() || strcasecmp(bus.c_str(), "ferrox") != 0) return nullptr;
  const std::string peers = attribute(xml, "BusPeers");
  // The default peers apply only when the attribute is empty; a list that is given replaces them
  // whole.
  std::unique_ptr<BusMode> mode(new BusMode(slots, splitPeers(peers.empty() ? kDefaultPeers : peers)));
  const ferrox::Address own{attribute(xml, "ApplicationID"), kVersion};
  int32_t error = 0;
  // The handler holds a bare pointer, which stays good when the unique_ptr moves. Its thread can
  // call arrive before this function returns.
  mode->endPoint_ = ferrox::Registration::take(
      own, [raw = mode.get()](const ferrox::Packet& packet) { raw->arrive(packet); }, error);
  if (!mode->endPoint_ && slots.logMessageFn)
    slots.logMessageFn(50, "CmdCntr_CoreExt", "CmdCntr", "", "", "Unable to take the end point %s (error %d)",
                       own.name().c_str(), error);
  // Bus mode stays on even without an end point: packets can still go out, with an empty source,
  // but none arrive.
  return mode;
}

BusMode::BusMode(InitializationStructure slots, std::set<std::string> peers)
    : slots_(slots), peers_(std::move(peers)) {}

// The receive thread ends before the slots it calls into go.
BusMode::~BusMode() { endPoint_.reset(); }

bool BusMode::handle(const MessageObject& message, std::string& reply) {
  if (message.message == kTransport) {
    reply = sendTransport(message) ? "true" : "false";
    return true;
  }
  if (message.message == "isEndPointAvailable") {
    KIVAUtils::XMLParser2 xml;
    std::string appID;
    if (!xml.initWithXMLString(message.xmlData) || !xml.stringValueForXQuery("//appID", appID) || appID.empty()) {
      reply = "0";
      return true;
    }
    {
      // Remembered before the check and whatever its result, so a helper that comes up later can
      // already send to core. The lock ends with this block because probing the end points may
      // wait on each of them.
      std::lock_guard<std::mutex> lock(mutex_);
      helpers_.insert(appID);
    }
    reply = "0";
    for (const ferrox::Address& address : ferrox::reachableEndPoints())
      if (address.appId == appID) reply = "1";
    return true;
  }
  if (message.message == "ZQZK.CmdCntr.registerMsg") {
    KIVAUtils::XMLParser2 xml;
    std::vector<std::string> types;
    int count = 0;
    if (xml.initWithXMLString(message.xmlData)) xml.stringValueListForXQuery("//msgType", types, &count);
    std::lock_guard<std::mutex> lock(mutex_);
    // Types add up over the calls and are not removed. Data that does not parse adds none and is
    // still answered "true".
    for (const std::string& type : types)
      if (!type.empty()) types_.insert(type);
    reply = "true";
    return true;
  }
  return false;
}

bool BusMode::sendTransport(const MessageObject& transport) {
  ferrox::Address target{transport.targetID, transport.targetVersion};
  // With 0.9, 1.0 and 2.0 reachable, the ordered walk takes 0.9, then 1.0, and stays there; with
  // 2.0 and 3.0 it ends on 3.0. With no match the version stays empty and nothing is sent.
  if (target.appVersion.empty()) {
    // No version asked: the instance at ours, else the highest reachable.
    for (const ferrox::Address& address : ferrox::reachableEndPoints())
      if (address.appId == target.appId && (target.appVersion != kVersion)) target.appVersion = address.appVersion;
  }
  const ferrox::Address source = endPoint_ ? endPoint_->address() : ferrox::Address{};
  const bool sent = !target.appVersion.empty() &&
                    ferrox::sendPacket({kTransport, source, target, transport.xmlData});
  if (!sent) {
    if (slots_.logMessageFn)
      slots_.logMessageFn(40, "CmdCntr_CoreExt", "CmdCntr", "", "", "Unable to send %s to %s",
                          transport.message.c_str(), target.name().c_str());
    // A request nobody can answer ends its wait now, answered empty (an
    // answer on its way back carries a request ID too, but nobody waits here).
    if (!transport.requestID.empty() && !transport.isAsync) releaseWaiter(transport.requestID);
  }
  return sent;
}

void BusMode::releaseWaiter(const std::string& requestID) {
  if (!slots_.hostMessageFn) return;
  MessageObject answer;
  // No message name and no data are set: the request ID alone ties this to the request that waits.
  answer.targetType = "Core";
  answer.requestID = requestID;
  answer.isAsync = true;
  MessageReleaseFn release = nullptr;
  const char* reply = slots_.hostMessageFn(answer.convertToMessageStruct(), &release);
  if (release && reply) release(reply);
}

bool BusMode::accepted(const std::string& appId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty ID stands for a sender without a registration and is refused whatever the sets hold.
  return !appId.empty() && (peers_.count(appId) || helpers_.count(appId));
}

void BusMode::arrive(const ferrox::Packet& packet) {
  const std::string from = packet.source.appId.empty() ? "an unregistered sender" : packet.source.name();
  if (!accepted(packet.source.appId)) {
    if (slots_.logMessageFn)
      slots_.logMessageFn(40, "CmdCntr_CoreExt", "CmdCntr", "", "", "Dropped %s from %s: not a peer of this core",
                          packet.type.c_str(), from.c_str());
    return;
  }
  MessageObject message;
  bool registered = false;
  {
    // Held for the lookup only. The host function called further on may lead back into handle,
    // which takes this same non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    registered = types_.count(packet.type) != 0;
  }
  // A transport carries a whole message in its payload; a registered type carries just data and is
  // wrapped here as an async message for core. Anything else leaves the name empty and is dropped
  // below.
  if (packet.type == kTransport) {
    message = MessageObject(packet.payload);
  } else if (registered) {
    message.targetType = "Core";
    message.message = packet.type;
    message.xmlData = packet.payload;
    message.isAsync = true;
  }
  if (message.message.empty()) {
    if (slots_.logMessageFn)
      slots_.logMessageFn(40, "CmdCntr_CoreExt", "CmdCntr", "", "", "Dropped %s from %s: not a message for core",
                          packet.type.c_str(), from.c_str());
    return;
  }
  message.isInterProcessMsg = true;
  // Set after the payload is parsed, so a source named inside it gives way to the one the bus
  // stamped.
  message.sourceID = packet.source.appId;
  message.sourceVersion = packet.source.appVersion;
  deliver(message);
}

void BusMode::deliver(MessageObject& message) {
  if (!slots_.hostMessageFn) return;
  MessageStruct* record = message.convertToMessageStruct();
  record->version = 3;
  MessageReleaseFn release = nullptr;
  const char* reply = slots_.hostMessageFn(record, &release);
  if (release && reply) release(reply);
}

}  // namespace lumora::standins::cmdcntr
