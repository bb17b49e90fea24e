/*
 * Sets up logging when the singleton is built; initialize() then connects the message-bus client
 * and, in the renderer role, starts a monitor whose events come back through onHealthData. There
 * they are wrapped in XML and sent over the bus, after which the memory check may end the process.
 * The monitor's callback captures a raw this, so the monitor must not outlive the context.
 * Teardown still logs, so the destructor takes the log down after the monitor and the client.
 */
#include "uihelper/ApplicationContext.h"

#include <cstdlib>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "uihelper/Log.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility-services/settings/SettingsFile.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser2.h"

using zarvo::UVXHelper::ApplicationContext;

namespace {

constexpr const char* kComponent = "ApplicationContext";
constexpr const char* kLogIdentifier = "ZQHP";
constexpr uint64_t kHealthIntervalMs = 14400000;  // 4 hours
constexpr uint32_t kHealthBatchSize = 3;
// The Part's limits, in KiB and seconds as the samples hold them.
constexpr int64_t kMemoryLimitKiB = 524288001;
constexpr int64_t kMemoryLimitSeconds = 3600001;

// The health interval: "HealthIntervalMs" of the helper's settings, else 4 hours.
uint64_t healthIntervalMs() {
  auto settings = KIVAUtils::SettingsFile::load(kUIHelperSettingsPlist);
  if (settings) {
    // A missing key, zero or a negative number falls through to the default, while 60000 gives one
    // minute. The value is read when healthMonitor() builds the monitor, so a later edit of the
    // file does not reach a running one.
    auto value = settings->getInt("HealthIntervalMs");
    if (value && *value > 0) return static_cast<uint64_t>(*value);
  }
  return kHealthIntervalMs;
}

// The payload: <data><eventXml><eventList>...</eventList></eventXml>
// <eventMessage>zqzk.analytics.ingest.sendEventList</eventMessage></data>.
bool healthPayload(const std::vector<KIVAUtils::HealthEvent>& events, std::string& payload) {
  KIVAUtils::XMLParser2 list, eventXml, data;
  KIVAUtils::ZDNode listRoot = nullptr, eventXmlRoot = nullptr, dataRoot = nullptr;
  // The chain stops at the first step that fails, and payload is filled only by the last one. The
  // tree is built from the inside out: the event list goes into eventXml, and that into data.
  return KIVAUtils::HealthMonitor::GetIngestEvent(events, list, true) &&
         list.getRootNode(listRoot) && eventXml.initWithXMLString("<eventXml/>") &&
         eventXml.getRootNode(eventXmlRoot) && eventXml.addChildToNode(listRoot, eventXmlRoot) &&
         data.initWithXMLString("<data/>") && data.getRootNode(dataRoot) &&
         eventXml.getRootNode(eventXmlRoot) && data.addChildToNode(eventXmlRoot, dataRoot) &&
         data.addChildToNode("eventMessage", "zqzk.analytics.ingest.sendEventList", dataRoot) &&
         data.getXMLString(payload);
}

// The utility library's hook has the same shape; only the result differs,
// which it never reads.
KIVALogMessageFnPtr asUtilityHook(UVXLogMessageFnPtr fn) {
  return reinterpret_cast<KIVALogMessageFnPtr>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

ApplicationContext* ApplicationContext::_instance = nullptr;
bool ApplicationContext::isShuttingDown = false;

ApplicationContext* ApplicationContext::GetInstance() {
  if (!_instance) _instance = new ApplicationContext();
  return _instance;
}

void ApplicationContext::DestroyInstance() {
  delete _instance;
  _instance = nullptr;
}

ApplicationContext::ApplicationContext() {
  // The lock has to exist before the first log call, and the hooks are set before the START lines
  // are written.
  loggerLock.init();
  logTarget_.reset(new kiva::LogTargetDefault(kLogIdentifier));
  logTarget_->setLogLevel(kiva::INFO);
  logTarget_->setLogFile("ZQZ.log", "");
  kiva::LoggingCore::getInstance()->registerTarget(logTarget_.get());
  logger_.reset(new R7Logger(kLogIdentifier));
  logger = logger_.get();
  uvxlog::open();
  KIVAUtils::SetLogger(asUtilityHook(kLogMessageFnPtr), nullptr);
  UVX_LOG(30, kComponent,
          "************************* START Lumora UI Helper *************************");
  UVX_LOG(10, kComponent, "Application context initialized");
}

ApplicationContext::~ApplicationContext() {
  // The monitor goes first because its callback uses ferroxInterface_, which is released below.
  healthMonitor_.reset();
  isShuttingDown = true;
  ferroxInterface_.reset();
  UVX_LOG(10, kComponent, "Finalizing Application context");
  UVX_LOG(30, kComponent,
          "************************* END Lumora UI Helper. Version: 5.9.0.373 "
          "*************************");
  // No log call may reach the lock once it is gone.
  uvxlog::close();
  KIVAUtils::SetLogger(nullptr, nullptr);
  loggerLock.deleteLock();
  // The logging core was given a raw pointer, so the target is unregistered before it is freed.
  kiva::LoggingCore::getInstance()->unregisterTarget(logTarget_.get());
  logTarget_.reset();
  logger = nullptr;
  logger_.reset();
}

void ApplicationContext::initialize(PROCESS_TYPE type) {
  ferroxInterface_.reset(new zarvo::UVXHelper::FerroxWrapperInterface());
  // A nonzero result means failure. The client object then stays in place, but no monitor is
  // started.
  if (ferroxInterface_->initialize()) {
    UVX_LOG(50, kComponent, "Could not successfully intialize ferrox interface!");
    return;
  }
  if (type == PROCESS_TYPE_RENDERER) healthMonitor();
}

void ApplicationContext::healthMonitor() {
  if (healthMonitor_) return;
  healthMonitor_.reset(new KIVAUtils::HealthMonitor(
      [this](KIVAUtils::HealthData::HealthParams& params,
             const std::vector<KIVAUtils::HealthEvent>& events) { onHealthData(params, events); },
      healthIntervalMs(), kHealthBatchSize, "ZQHP:Renderer", "process-monitor"));
}

void ApplicationContext::onHealthData(KIVAUtils::HealthData::HealthParams& params,
                                      const std::vector<KIVAUtils::HealthEvent>& events) {
  std::string payload;
  if (ferroxInterface_ && healthPayload(events, payload)) {
    const std::string type = std::string("ferrox.SuiteMessage.") + "zqzk.app.sendAnalyticsRequest";
    // The message is built from pointers into type and payload, so both strings must stay
    // unchanged until sendMessage returns.
    FerroxWrapperMsg message{type.c_str(), payload.c_str(), "ZDCS", "", 0};
    ferroxInterface_->sendMessage(&message);
    UVX_LOG(30, kComponent, "Health data sent to ZDCS: %s", payload.c_str());
  } else {
    UVX_LOG(50, kComponent, "Health data processing error");
  }
  // This runs even when the payload failed. Both limits must be reached: at a relativeTime of
  // 3600000 the process goes on, whatever its memory.
  if (params.totalMemory >= kMemoryLimitKiB && params.relativeTime >= kMemoryLimitSeconds) {
    UVX_LOG(40, kComponent, "Memory Limit Reached, Quitting");
    // exit() does not delete the singleton held by a raw pointer, so the destructor does not run
    // and the client is released by hand.
    ferroxInterface_.reset();
    exit(1);
  }
}
