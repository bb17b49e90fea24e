/*
 * Builds, holds and tears down the one context object of an installer run: its log, its temporary
 * folder, its managers and the values they share. The functions in the run namespace give lower
 * classes access to that object, so they need not know its type. Parts of the user interface come
 * from a registered InterfaceLayer and stay null without one. The layer has to be set before the
 * first getInstance(), because the constructor already asks it for parts; then come initialize(),
 * startWorkflow() and at the end deleteInstance(). The destructor waits for the threads first and
 * only then frees what they use.
 */
#include "webinstaller/core/ApplicationContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

#include "platform/folders/FolderWalk.h"
#include "platform/users/Users.h"
#include "utility-services/logging/Logger.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/LogTargetDefault.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/core/FerroxWrapperHelper.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/OtherInstallerHandler.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/RunManagers.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

using KIVAUtils::FileUtils;

namespace {

constexpr const char* kComponent = "ApplicationContext";
constexpr const char* kLogTargetName = "WXMB_Logs";

// Stays null until the constructor has returned. A part built by that constructor must therefore
// not call getInstance() or a run function from its own constructor: it would start a second
// construction.
ApplicationContext* instance = nullptr;
// Borrowed, not owned: nothing here deletes it, and the destructor still calls it to close the
// analytics.
InterfaceLayer* layer = nullptr;

// Asks the layer for a part, or yields an empty pointer when no layer is set. T is named at each
// call because it cannot be deduced from the lambda.
template <typename T, typename Make>
Owned<T> fromLayer(Make make) {
  return layer ? make(*layer) : Owned<T>();
}

}  // namespace

void setInterfaceLayer(InterfaceLayer* newLayer) { layer = newLayer; }
InterfaceLayer* interfaceLayer() { return layer; }

// What the lower classes take of the context; each reads the member at the call.
namespace run {

namespace {
// Creates the context if there is none yet, so a run function called after deleteInstance() would
// build a new one.
ApplicationContext& context() { return *ApplicationContext::getInstance(); }
}  // namespace

// The pointers handed out here and below stay owned by the context; a caller must not delete them
// or keep them past its end.
WorkflowEvents* workflow() { return context().workflowManager.get(); }
ConfigXml& config() { return context().configXml; }
bool stubMode() { return context().stubMode; }
bool silentMode() { return context().silentMode; }
bool testRun() { return context().testRun; }
bool childProcess() { return context().childProcess; }
bool adminMode() { return context().adminMode; }
// Returns the live flag and not a copy, so a loop that polls it sees the quit that
// deleteInstance() or another thread requests later.
const std::atomic<bool>& quitRequested() { return context().quitRequested; }
bool updateMode() { return context().updateMode; }
int32_t installMode() { return context().installMode; }
int32_t osArchitecture() { return context().osArchitecture; }
std::string workflowId() { return context().workflowId; }
std::string installerWorkflowId() { return context().qbtInstallerWorkflowId; }
std::string zqzVersion() { return context().getZqzVersion(); }
bool hasViewMediator() { return static_cast<bool>(context().viewMediator); }
UserProfile* userProfile() { return context().userProfile.get(); }
void proxyCredentials(std::string& user, std::string& password) {
  context().getProxyCredentials(user, password);
}
void setScreenShownTime(int64_t seconds) { context().screenShownTime = seconds; }
// The mutex is not recursive: whoever holds it must not call zqzVersion(), proxyCredentials() or
// another accessor that locks it, or the thread blocks on itself.
std::mutex& valuesLock() { return context().valuesLock; }
KIVALogMessageFnPtr logFunction() { return ApplicationContext::logFunction(); }
kiva::Logger* logger() { return context().logger.get(); }
// Not a plain read: the first call can create the folder on disk.
std::string tempLocation() { return context().getTempLocation(); }

QZDManager* qzdManager() { return context().qzdManager.get(); }
ProductInstallManager* productInstallManager() { return context().productInstallManager.get(); }
FerroxWrapperHelper* ferroxWrapperHelper() { return context().ferroxWrapperHelper.get(); }
// Also false when the manager does not exist, as after the destructor has reset it.
bool productInfoSent() {
  QZDManager* manager = context().qzdManager.get();
  return manager && manager->isProductInfoSent();
}

// The deliver functions drop their message without a word when the receiving manager is not there,
// so a late event during teardown does no harm.
void deliverDeploymentEvent(const std::string& data) {
  if (AsyncProductInstallManager* manager = context().asyncProductInstallManager.get())
    manager->processAsyncMessage(data);
}

void deliverAppsLoaded() {
  if (QZDManager* manager = context().qzdManager.get()) manager->onAppsLoaded();
}

// This manager is made in initialize() and not in the constructor, so a status that arrives
// earlier is dropped.
void deliverAppsStatus(int32_t type, const std::string& data) {
  if (ProductInstallManager* manager = context().productInstallManager.get())
    manager->processAppsBLMsg(type, data);
}

void sendLwtManifestUrl(const std::string& url) {
  if (MessageGateway* gateway = context().messageGateway.get()) gateway->sendFeaturesString(url);
}

// Any link state other than 0 counts as linked.
bool gatewayLinked() {
  MessageGateway* gateway = context().messageGateway.get();
  return gateway && gateway->linkState != 0;
}

// An empty text also stands for a gateway that does not exist.
std::string gatewayLastError() {
  MessageGateway* gateway = context().messageGateway.get();
  return gateway ? gateway->getLastError() : std::string();
}

void sendProxyDataToGateway() {
  if (MessageGateway* gateway = context().messageGateway.get()) gateway->sendProxyData();
}

void startLwtWorkflowThroughGateway() {
  if (MessageGateway* gateway = context().messageGateway.get()) gateway->startLwtWorkflow();
}

}  // namespace run

ApplicationContext* ApplicationContext::getInstance() {
  // No lock: the first call is made in main before any other thread exists.
  if (!instance) instance = new ApplicationContext();
  return instance;
}

// The quit flag goes up before the delete, so that threads polling it can finish while the
// destructor waits for them. The pointer is cleared only afterwards: code that calls getInstance()
// during the teardown still gets this object and not a new one. A second call does nothing.
void ApplicationContext::deleteInstance() {
  if (!instance) return;
  instance->quitRequested = true;
  delete instance;
  instance = nullptr;
}

ApplicationContext::ApplicationContext() {
  // Set before setUpLog(), which picks the logger's name, "Admin" or "Setup", from it.
  adminMode = geteuid() == 0;
  setUpLog();
  prepareUserFolders();

  // Preset to x64, the value that stands if the call below does not set another.
  KIVAUtils::OSUtils::OSArchitecture architecture = KIVAUtils::OSUtils::OS_ARCH_X64;
  KIVAUtils::OSUtils::GetCurrentOSArchitecture(architecture);
  osArchitecture = architecture;
  platform = osArchitecture == 2 ? "macarm64" : "mac";

  userProfile = fromLayer<UserProfile>([](InterfaceLayer& l) { return l.createUserProfile(); });
  messageGateway = std::make_unique<MessageGateway>();
  workflowManager = std::make_unique<WorkflowManager>();
  surveyManager = fromLayer<SurveyManager>([](InterfaceLayer& l) { return l.createSurveyManager(); });
  compatibilityCheck =
      fromLayer<CompatibilityCheck>([](InterfaceLayer& l) { return l.createCompatibilityCheck(); });
  productsData = fromLayer<ProductsData>([](InterfaceLayer& l) { return l.createProductsData(); });
  featuresData = fromLayer<FeaturesData>([](InterfaceLayer& l) { return l.createFeaturesData(); });
  asyncProductInstallManager = std::make_unique<AsyncProductInstallManager>();
  ferroxWrapperHelper = std::make_unique<FerroxWrapperHelper>();
  qzdManager = std::make_unique<QZDManager>();
}

ApplicationContext::~ApplicationContext() {
  // The workflow's last pass ends before anything its handlers use goes; the
  // reader thread, which reaches the managers and the mediator, too.
  if (workflowManager) workflowManager->waitForWorkflowThread();
  if (messageGateway) messageGateway->waitForIPCChannelToTerminate();
  // The install thread sends its last events after the workflow thread may
  // have ended: it ends before the analytics close.
  if (workflowManager) workflowManager->waitForWorkerThreads();
  // The log collection's thread sends its last event: it ends before the
  // analytics close.
  lwtWorkflowHandler.reset();
  if (layer) layer->closeAnalytics();

  // The bus delivers into the managers on its own thread: it closes first.
  ferroxWrapperHelper.reset();
  productsData.reset();
  qzdManager.reset();
  asyncProductInstallManager.reset();
  messagingClientConfig.reset();
  viewMediator.reset();
  onboardingCarouselManager.reset();
  productInstallManager.reset();
  surveyManager.reset();
  compatibilityCheck.reset();
  featuresData.reset();
  otherInstallerHandler.reset();
  workflowManager.reset();
  messageGateway.reset();
  userProfile.reset();

  // getTempLocation() raises the flag when it finds no location set, so a location that was
  // already there does not cause a deletion through it.
  if (tempLocationCreated && !FileUtils::DeleteDirectoryAtPath(tempLocation, true))
    wxmLog(kiva::ERROR, kComponent, "", "Failed to delete directory in temp.");

  if (logger)
    logger->info("*********************** Workflow end. Version: %s **************************",
                 kWebInstallerVersion);
  // The hook must not outlive the logger it writes through.
  if (kivaUtilsLogMessageFnPtr == &ApplicationContext::logMessage)
    KIVAUtils::SetLogger(nullptr, nullptr);
  // The logging core was given a raw pointer to the target, so the target is unregistered before
  // it is freed. The closing line above has to be written while it is still registered.
  if (logTarget) {
    kiva::LoggingCore::getInstance()->unregisterTarget(logTarget.get());
    logTarget.reset();
  }
  logger.reset();
}

// Order matters: the target is registered before the logger writes its first line, or that line
// would have nowhere to go. An empty folder name, from a failed lookup or a failed creation,
// selects the target's default folder.
void ApplicationContext::setUpLog() {
  std::string folder;
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, folder)) {
    folder = FileUtils::JoinedPath(folder, {"Lumora", "ZQZ"});
    // Without its folder the log goes to the log target's default one.
    if (!FileUtils::CreateDirectoryAtPath(folder)) folder.clear();
  }
  logTarget = std::make_unique<kiva::LogTargetDefault>(kLogTargetName);
  logTarget->setLogFile("WXM.log", folder.c_str());
  logTarget->setLogLevel(kiva::INFO);
  kiva::LoggingCore::getInstance()->registerTarget(logTarget.get());
  logger = std::make_unique<kiva::Logger>(kLogTargetName, "", adminMode ? "Admin" : "Setup",
                                          "Setup", kComponent);
  // The hook is installed while the constructor still runs. Until it returns, logMessage() finds
  // no instance and drops what the utilities log; the line below goes through the logger directly
  // and is written.
  KIVAUtils::SetLogger(&ApplicationContext::logMessage, nullptr);
  logger->info("*********************** Workflow start. Version: %s **************************",
               kWebInstallerVersion);
}

// Creates the two per-user folders if they are missing. When the installer runs as root, a new
// folder would belong to root, so it is handed to the user at the console. Folders that already
// exist keep their owner and mode.
void ApplicationContext::prepareUserFolders() {
  lumora::platform::users::ConsoleUser console;
  const bool haveConsole = lumora::platform::users::consoleUser(console) && console.known;
  for (FileUtils::PathType type : {FileUtils::PATH_TYPE_USER_ZARVO, FileUtils::PATH_TYPE_USER_KIVA}) {
    std::string folder;
    if (!FileUtils::GetDirectoryPath(type, folder) || FileUtils::PathExists(folder)) continue;
    if (!FileUtils::CreateDirectoryAtPath(folder)) continue;
    // Mode and owner on the folder itself, reached without following a link
    // put in its place or in the path above it.
    const lumora::platform::folders::Folder open = lumora::platform::folders::openFolder(folder);
    if (!open) continue;
    (void)fchmod(open.fd(), 0755);
    // Without a known console user the folder keeps its creator as owner. A refused change of
    // owner is ignored, so the run goes on.
    if (haveConsole) (void)fchown(open.fd(), console.uid, console.gid);
  }
}

void ApplicationContext::logMessage(int32_t level, const char* module, const char* component,
                                    const char*, const char* subComponent, const char* format,
                                    ...) {
  // Reads the pointer itself, because getInstance() would create a context just to log a message,
  // even in the middle of construction.
  ApplicationContext* context = instance;
  if (!context || !context->logger || !format) return;
  // The sub-domain and component are state of the shared logger. Setting them and writing the line
  // must be one step, or two threads would mix their labels.
  std::lock_guard<std::mutex> lock(context->logLock_);
  context->logger->setSubDomain(module ? module : "");
  context->logger->setComponent(component ? component : "");
  va_list args;
  va_start(args, format);
  context->logger->logit(level, subComponent ? subComponent : "", module ? module : "", format,
                         args);
  va_end(args);
}

// Needs the configuration and the mode flags to be filled in already, since they decide what is
// built. A child process, a silent run and a stub run get the silent mediator; so does a normal
// run whose layer gives no window. Without a layer the mediator stays null, which
// run::hasViewMediator() reports.
bool ApplicationContext::initialize(int argc, char** argv) {
  wxmLog(kiva::DEBUG, kComponent, "", "Initializing the application");
  if (!childProcess) {
    if (layer && userProfile) layer->setUserEnvironment(*userProfile, configXml.getEnvironment());
    if (!WorkflowManager::isSilentOrStubMode())
      viewMediator = fromLayer<ViewMediatorBase>(
          [&](InterfaceLayer& l) { return l.createViewMediatorUI(argc, argv, locale); });
  }
  if (!viewMediator)
    viewMediator =
        fromLayer<ViewMediatorBase>([](InterfaceLayer& l) { return l.createViewMediatorSilent(); });

  productInstallManager = std::make_unique<ProductInstallManager>();
  if (configXml.isInAppInstaller())
    onboardingCarouselManager = fromLayer<OnboardingCarouselManager>(
        [](InterfaceLayer& l) { return l.createOnboardingCarouselManager(); });

  // Only a child process opens the gateway here, with its parsed command line, and a failure ends
  // its start.
  if (childProcess && !messageGateway->initialize(commandLineParser)) {
    wxmLog(kiva::ERROR, kComponent, "InitError", "Failed to initialize message gateway.");
    return false;
  }
  // All four conditions must hold: a silent parent without root skips the step, and so does a root
  // parent in zsuMode.
  if (!childProcess && adminMode && silentMode && !zsuMode) {
    wxmLog(kiva::INFO, kComponent, "", "Bless helper in Silent Mode if parent is launched as admin");
    MessageGatewayMac::blessHelperInSilentMode();
  }
  wxmLog(kiva::INFO, kComponent, "", "Application initialized successfully.");
  return true;
}

// Reports only whether the workflow could be started. The work goes on in its own thread, which
// the destructor waits for.
bool ApplicationContext::startWorkflow() {
  wxmLog(kiva::DEBUG, kComponent, "", "Starting workflow");
  const bool started = workflowManager->StartWorkflow();
  if (started)
    wxmLog(kiva::INFO, kComponent, "", "Workflow started");
  else
    wxmLog(kiva::ERROR, kComponent, "StartWFError", "Failed to start workflow.");
  return started;
}

// Names the run's own folder on first use, a fresh GUID below the temporary folder, and returns
// the same path afterwards. Callers must check for an empty string, which means that the folder
// could not be named or created.
std::string ApplicationContext::getTempLocation() {
  if (tempLocation.empty()) {
    tempLocationCreated = true;
    std::string folder;
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, folder)) {
      wxmLog(kiva::ERROR, kComponent, "InitError", "Failed to get the temporary folder.");
      return std::string();
    }
    std::string guid;
    // Without its own name the run's folder (deleted at the end) would be the temporary folder.
    if (!KIVAUtils::StringUtils::GUIDString(guid) || !FileUtils::AppendPath(folder, guid)) {
      wxmLog(kiva::ERROR, kComponent, "InitError", "Failed to name a directory in temp.");
      return std::string();
    }
    tempLocation = folder;
    if (!FileUtils::CreateDirectoryAtPath(tempLocation)) {
      wxmLog(kiva::ERROR, kComponent, "InitError", "Failed to created directory in temp.");
      return std::string();
    }
    wxmLog(kiva::DEBUG, kComponent, "", "Temp Location for extraction is %s", tempLocation.c_str());
  }
  return tempLocation;
}

// Only the presence of survey.test in the user's folder counts; its content is not read.
bool ApplicationContext::isSurveyTestMode() {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_ZARVO, folder)) return false;
  return FileUtils::AppendPath(folder, "survey.test") && FileUtils::PathExists(folder);
}

// The value 1 stands for Intel and 2 for ARM; with another value both functions return false.
bool ApplicationContext::isIntelArchitecture() { return getInstance()->osArchitecture == 1; }
bool ApplicationContext::isArmArchitecture() { return getInstance()->osArchitecture == 2; }

// Made at the first request. Without a layer the result is null, and the next call tries again.
MessagingClientConfig* ApplicationContext::getMessagingClientConfig() {
  if (!messagingClientConfig)
    messagingClientConfig = fromLayer<MessagingClientConfig>(
        [](InterfaceLayer& l) { return l.createMessagingClientConfig(); });
  return messagingClientConfig.get();
}

// Needs no layer, so unlike the getters beside it this one does not return null.
OtherInstallerHandler* ApplicationContext::getOtherInstallerHandler() {
  if (!otherInstallerHandler) otherInstallerHandler = std::make_unique<OtherInstallerHandler>();
  return otherInstallerHandler.get();
}

LwtWorkflowHandler* ApplicationContext::getLwtWorkflowHandler() {
  if (!lwtWorkflowHandler)
    lwtWorkflowHandler = fromLayer<LwtWorkflowHandler>(
        [](InterfaceLayer& l) { return l.createLwtWorkflowHandler(); });
  return lwtWorkflowHandler.get();
}

void ApplicationContext::setProxyCredentials(const std::string& user, const std::string& password,
                                             bool remember) {
  // All three values change under one lock, so getProxyCredentials() cannot pair a new user name
  // with an old password.
  std::lock_guard<std::mutex> lock(valuesLock);
  proxyUserName = user;
  proxyPassword = password;
  rememberProxyCredentials = remember;
}

void ApplicationContext::getProxyCredentials(std::string& user, std::string& password) const {
  std::lock_guard<std::mutex> lock(valuesLock);
  user = proxyUserName;
  password = proxyPassword;
}

bool ApplicationContext::getRememberProxyCredentials() const {
  std::lock_guard<std::mutex> lock(valuesLock);
  return rememberProxyCredentials;
}

// Defines a setter and getter pair that share valuesLock. The getter returns a copy, made before
// the lock is released, so the caller's text does not change when another thread sets a new value.
#define WXM_LOCKED_TEXT(setter, getter, member)                 \
  void ApplicationContext::setter(const std::string& value) {  \
    std::lock_guard<std::mutex> lock(valuesLock);              \
    member = value;                                            \
  }                                                            \
  std::string ApplicationContext::getter() const {             \
    std::lock_guard<std::mutex> lock(valuesLock);              \
    return member;                                             \
  }
WXM_LOCKED_TEXT(setZqzVersion, getZqzVersion, zqzVersion)
WXM_LOCKED_TEXT(setSessionId, getSessionId, sessionId)
WXM_LOCKED_TEXT(setEqtWorkflow, getEqtWorkflow, eqtWorkflow)
WXM_LOCKED_TEXT(setInstallHelperPipeName, getInstallHelperPipeName, installHelperPipeName)
#undef WXM_LOCKED_TEXT

// The feature data keeps its own copy: the log-collector offer reads it.
void ApplicationContext::setLwtManifestUrl(const std::string& value) {
  // The lock is still held while the layer takes its copy, which keeps both values in step. The
  // layer's applyLwtManifestUrl() must therefore not call a getter that takes valuesLock, or the
  // thread would block on itself.
  std::lock_guard<std::mutex> lock(valuesLock);
  lwtManifestUrl_ = value;
  if (InterfaceLayer* layer = interfaceLayer()) layer->applyLwtManifestUrl(value);
}

std::string ApplicationContext::getLwtManifestUrl() const {
  std::lock_guard<std::mutex> lock(valuesLock);
  return lwtManifestUrl_;
}

}  // namespace webinstaller
