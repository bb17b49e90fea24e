#include "uihelper/ApplicationContext.h"

#include "uihelper/Log.h"
#include "utility-services/LoggingCore.h"
#include "utility/LogHooks.h"

namespace {

constexpr const char* kComponent = "ApplicationContext";
constexpr const char* kLogIdentifier = "ZQHP";
constexpr uint64_t kHealthIntervalMs = 14400000;  // 4 hours
constexpr uint32_t kHealthBatchSize = 3;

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
  kiva::LoggingCore::getInstance()->unregisterTarget(logTarget_.get());
  logTarget_.reset();
  logger = nullptr;
  logger_.reset();
}

void ApplicationContext::initialize(PROCESS_TYPE type) {
  ferroxInterface_.reset(new zarvo::UVXHelper::FerroxWrapperInterface());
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
      kHealthIntervalMs, kHealthBatchSize, "ZQHP:Renderer", "process-monitor"));
}

void ApplicationContext::onHealthData(KIVAUtils::HealthData::HealthParams& params,
                                      const std::vector<KIVAUtils::HealthEvent>& events) {
  // The health report over the bus comes with the monitor's sampling.
  (void)params, (void)events;
}
