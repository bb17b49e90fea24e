/*
 * Sends each event as an XML list of one and counts it as sent only when the service's answer
 * names the event's GUID. The exported evq* functions at the end keep exceptions in and pass their
 * calls to a single instance, made by the first call and deleted by evqShutDown. Descriptors and
 * events are registered in the base class, which later calls back into sendEvents, on the caller's
 * thread or on the worker's. There the event gets its time stamp, source and workflow id, becomes
 * XML and is posted. As that callback is virtual, the worker must have stopped before this class's
 * destructor ends.
 */
#include "utility-services/events/EVQManager.h"

#include <unistd.h>

#include <mutex>

#include "utility-services/events/AnalyticsUtils.h"
#include "utility-services/events/EVQ.h"
#include "utility/XMLParser1.h"

namespace AnalyticsFramework {
namespace {

constexpr const char* kServicePath = "/kvmessaging/rest";
// Picks the eventGuid attribute of the EventAck element in the service's answer.
constexpr const char* kAckQuery = "/EventListAck/EventAck/@eventGuid";

// A static inside a function is made on first use, so code that runs while other files' globals
// are being set up can already take the lock.
std::mutex& instanceLock() {
  static std::mutex lock;
  return lock;
}
// Made at load time, so that the first getInstance calls of several threads
// already find it.
[[maybe_unused]] std::mutex& kInstanceLockAtLoad = instanceLock();

// Read and changed only under instanceLock().
EVQManager* instance = nullptr;

std::string hostSetting(const char* key, const char* fallback) {
  return serviceHostSetting(kEVQHostsPlist, key, fallback);
}

// An answer that is no XML, lacks the attribute or names another GUID counts as no
// acknowledgement. The comparison is exact, also in upper and lower case.
bool acknowledged(const std::string& answer, const std::string& eventGuid) {
  KIVAUtils::XMLParser1 ack;
  std::string guid;
  return ack.initWithXMLString(answer) && ack.stringValueForXQuery(kAckQuery, guid) &&
         guid == eventGuid;
}

}  // namespace

EVQService evqServiceFor(EVQ_Environment environment) {
  std::string host;
  std::string path = kServicePath;
  // Environments 2 and 3 share a host setting, as do 4, 5 and 6; 3 and 5 differ from the others by
  // a query in the path, so 3 gives "/kvmessaging/rest?env=qa2". Zero, negative numbers and those
  // above 6 end in production.
  switch (environment) {
    case 1: host = hostSetting("Development", "evq-dev.zarvo.example"); break;
    case 2: host = hostSetting("QA", "evq-qa.zarvo.example"); break;
    case 3:
      host = hostSetting("QA", "evq-qa.zarvo.example");
      path += "?env=qa2";
      break;
    case 4:
    case 6: host = hostSetting("Stage", "evq-stage.zarvo.example"); break;
    case 5:
      host = hostSetting("Stage", "evq-stage.zarvo.example");
      path += "?env=PR-Prod";
      break;
    default: host = hostSetting("Production", "evq.zarvo.example"); break;
  }
  return {"https://" + host, path};
}

// The lock covers the lookup only, not the use of the pointer: calls on the instance must be over
// before destroyInstance runs.
EVQManager* EVQManager::getInstance() {
  std::lock_guard<std::mutex> guard(instanceLock());
  if (!instance) instance = new EVQManager();
  return instance;
}

void EVQManager::destroyInstance() {
  std::lock_guard<std::mutex> guard(instanceLock());
  // The destructor stops the worker while the lock is held, so another thread's getInstance waits
  // for that. The next getInstance makes a new instance, which needs init again.
  delete instance;
  instance = nullptr;
}

EVQManager::EVQManager() = default;

EVQManager::~EVQManager() {
  // The worker thread calls sendEvents of this class: it stops first.
  stopProcessor();
}

int EVQManager::init(kiva::AbstractLogger* logger, EVQ_Environment environment, const char* user,
                     const char* password) {
  // Logger, service and credentials are stored before the worker starts, so its first post finds
  // them. On a repeated init the old worker drains its queue in startProcessor, thus after the
  // settings have changed.
  setLogger(logger);
  const EVQService service = evqServiceFor(environment);
  setService(service.address, service.path);
  setProxyAuthentication(user, password);
  startProcessor();
  return EVQ_SUCCESS;
}

int EVQManager::createCAD(const char** outHandle, const char* name, const char* version,
                          const char* prefix) {
  ClientAppDescriptor descriptor{name, version, prefix};
  std::string xml;
  if (!descriptor.toXMLString(xml)) {
    log(kiva::ERROR, "Error contructing CAD xml");
    return EVQ_DESCRIPTOR_XML_FAILED;
  }
  // For prefix "PFX", name "App" and version "1.0" this is "PFX.App.1.0", the text that sendEvents
  // later writes into each event of this descriptor.
  const std::string source = std::string(prefix) + "." + name + "." + version;
  std::string guid;
  if (!getGUIDString(guid)) return EVQ_NO_GUID;
  const char* handle = addDescriptor(guid, xml, source);
  if (!handle) return EVQ_NO_GUID;
  *outHandle = handle;
  return EVQ_SUCCESS;
}

int EVQManager::createEvent(const char** outHandle, const char* code, const char* subCode,
                            const char* userGuid, const char* requestedActionCode,
                            const char* userTID, const char* blob) {
  // evqCreateEvent passes its pointers on unchecked, so this is the one place that tests them. An
  // empty code or sub-code is refused like a null one.
  if (!outHandle || !code || !subCode || !*code || !*subCode) return EVQ_BAD_ARGUMENTS;
  std::string guid;
  if (!getGUIDString(guid)) return EVQ_NO_GUID;
  auto event = std::make_unique<EVQEvent>();
  event->eventGuid = guid;
  event->eventCode = code;
  event->eventSubCode = subCode;
  // A std::string must not be assigned from null, so each optional text is tested; one left out
  // stays empty.
  if (userGuid) event->userGuid = userGuid;
  if (requestedActionCode) event->eventReqActionCode = requestedActionCode;
  if (userTID) event->userTID = userTID;
  if (blob) event->blob = blob;
  *outHandle = registerEvent(std::move(event));
  return EVQ_SUCCESS;
}

int EVQManager::sendEvents(const std::vector<AnalyticsData*>& records) {
  // Only the first record is looked at, and any others are ignored.
  if (records.empty() || !records.front()) return EVQ_BAD_ARGUMENTS;
  AnalyticsData* record = records.front();
  std::string source;
  if (!descriptorSource(record->clientId(), source)) return EVQ_NO_SUCH_DESCRIPTOR;
  // The cast gives null for an event of another type and also for a record without an event.
  auto* event = dynamic_cast<EVQEvent*>(record->event());
  if (!event) {
    log(kiva::ERROR, "Error contructing raw xml to post to evq");
    return EVQ_XML_FAILED;
  }
  std::string stamp;
  getCurrentTimeStr(stamp);
  // The time is that of sending, not of creation: an event that waited in the queue carries the
  // later time. Element and attribute get the same text.
  event->eventDts = stamp;
  event->eventSource = source;
  event->setEventAttribute("TimeStamp", stamp.c_str());
  // A workflow id set by the caller wins. The file is read at each send that lacks one.
  if (!event->IsEventParamPresent("qbtWorkflowID")) {
    const std::string workflow =
        fetchWorkflowID(KIVAUtils::AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
    if (!workflow.empty()) event->setEventAttribute("qbtWorkflowID", workflow.c_str());
  }

  std::string eventXML, body;
  KIVAUtils::XMLParser1 parsed, list;
  KIVAUtils::ZDNode eventRoot = nullptr, listRoot = nullptr;
  // The event's XML is parsed again so that its root can be hung under the list's root. The steps
  // depend on each other in this order, and the first failure ends the chain before anything is
  // posted.
  if (!event->toXMLString(eventXML) || !parsed.initWithXMLString(eventXML) ||
      !parsed.getRootNode(eventRoot) || !list.initWithXMLString("<eventList/>") ||
      !list.getRootNode(listRoot) || !list.addChildToNode(eventRoot, listRoot) ||
      !list.getXMLString(body)) {
    log(kiva::ERROR, "Error contructing raw xml to post to evq");
    return EVQ_XML_FAILED;
  }

  const Pairs headers{{"Content-Type", "text/xml"}};
  // The loop ends from inside after two posts at most. A post that fails returns at once; only one
  // that succeeds without an acknowledgement is repeated, with the same body and so the same GUID.
  for (int attempt = 0;; ++attempt) {
    std::string answer;
    const int result = sendRawData(answer, body, {}, headers);
    // The 1 is provisional: it stays if the answer acknowledges the event or the repeat does, and
    // is replaced below if neither does.
    record->setSendStatus(result == EVQ_SUCCESS ? 1 : result);
    if (result != EVQ_SUCCESS) return result;
    if (acknowledged(answer, event->eventGuid)) {
      log(kiva::DEBUG, "EVQ: Events sent successfully. Response Guid Matched");
      return EVQ_SUCCESS;
    }
    if (attempt > 0) {
      log(kiva::INFO, "EVQ: Retrial also failed; Ignoring this event...");
      // Not acknowledged: the service may not have it, so it is not reported as sent.
      record->setSendStatus(EVQ_SEND_FAILED);
      return EVQ_SEND_FAILED;
    }
    log(kiva::INFO, "EVQ: Events sent successfully but response didn't come; trying once again...");
    // Blocks the sending thread: the caller's for a direct send, otherwise the worker's, which
    // holds up the events behind this one.
    sleep(1);
  }
}

int EVQManager::shutDown() {
  stopProcessor();
  return EVQ_SUCCESS;
}

}  // namespace AnalyticsFramework

// ---- exported functions: no exception leaves them

namespace {

using AnalyticsFramework::EVQ_BAD_ARGUMENTS;
using AnalyticsFramework::EVQManager;
using AnalyticsFramework::guardedCall;

}  // namespace

int32_t evqInit(kiva::AbstractLogger* logger, int32_t environment, const char* proxyUser,
                const char* proxyPassword) {
  return guardedCall([&] {
    return EVQManager::getInstance()->init(logger, environment, proxyUser, proxyPassword);
  });
}

int32_t evqSetProxyAuthentication(const char* proxyUser, const char* proxyPassword) {
  // Both texts are required here, whereas evqInit takes null for either.
  if (!proxyUser || !proxyPassword) return EVQ_BAD_ARGUMENTS;
  return guardedCall(
      [&] { return EVQManager::getInstance()->setProxyAuthentication(proxyUser, proxyPassword); });
}

int32_t evqCreateCAD(const char** outDescriptor, const char* clientAppName,
                     const char* clientAppVersion, const char* prefix) {
  if (!outDescriptor || !clientAppName || !clientAppVersion || !prefix) return EVQ_BAD_ARGUMENTS;
  return guardedCall([&] {
    return EVQManager::getInstance()->createCAD(outDescriptor, clientAppName, clientAppVersion,
                                                prefix);
  });
}

int32_t evqCreateEvent(const char** outEvent, const char* eventCode, const char* eventSubCode,
                       const char* userGuid, const char* requestedActionCode, const char* userTID,
                       const char* blob) {
  return guardedCall([&] {
    return EVQManager::getInstance()->createEvent(outEvent, eventCode, eventSubCode, userGuid,
                                                  requestedActionCode, userTID, blob);
  });
}

int32_t evqSetEventProperty(const char* event, const char* name, const char* value) {
  if (!event || !name || !value) return EVQ_BAD_ARGUMENTS;
  return guardedCall([&] { return EVQManager::getInstance()->addPropertyToEvent(event, name, value); });
}

int32_t evqSendEvent(const char* descriptor, const char* event, int32_t sendMode) {
  if (!descriptor || !event) return EVQ_BAD_ARGUMENTS;
  return guardedCall([&] { return EVQManager::getInstance()->sendEvent(descriptor, event, sendMode); });
}

bool evqWaitAndDiscardEvents(int32_t seconds) {
  // guardedCall yields an int32_t result code, so this bool function catches for itself.
  try {
    return EVQManager::getInstance()->waitAndDiscardEvents(seconds);
  } catch (...) {
    return true;
  }
}

int32_t evqShutDown() {
  return guardedCall([&] {
    // The worker stops here, before destroyInstance takes the instance lock, so getInstance is not
    // held up while the queue drains. If this throws, the instance stays and the result is -1.
    EVQManager::getInstance()->shutDown();
    EVQManager::destroyInstance();
    return 0;
  });
}
