#pragma once
// The web installer's process-wide singleton: the run's facts (role, modes,
// command-line values, ids, proxy credentials, locale, platform), the parsed
// command line, the configuration store, the run's log and one instance of
// each manager. Other classes read its members directly.
//
// Made by the first getInstance, on the main thread before any other thread
// starts; destroyed by deleteInstance after they ended. The values that the
// gateway's reader thread writes (init values, proxy credentials, desktop-app
// version, the log collector's manifest URL) are read and written under
// `valuesLock`, through the locked accessors below.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "utility-services/commandline/CommandLineParser.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/InterfaceLayer.h"

namespace kiva {
class LogTargetDefault;
class Logger;
}  // namespace kiva

namespace webinstaller {

class AsyncProductInstallManager;
class FerroxWrapperHelper;
class MessageGateway;
class OtherInstallerHandler;
class ProductInstallManager;
class QZDManager;
class WorkflowManager;

class ApplicationContext {
 public:
  static ApplicationContext* getInstance();
  static void deleteInstance();

  // The run's facts from the command line, config.xml, the embedded
  // product details, R7Config.xml and the machine; false only for a silent
  // run without administrator rights.
  bool preInitialize(int argc, char** argv);
  // R7Config.xml's web-installer properties over the settings.
  bool parseZqzConfigXml();
  // The installed desktop app's version through a checked copy of the
  // installed package library.
  bool getInstalledApplicationVersion(std::string& version);
  // The disk image that holds the running bundle (or `sourcePath`'s copy
  // of it) and the image's mount path.
  bool getSelfDmgPath(const std::string& sourcePath, std::string& dmgPath, std::string& mountPath);
  // The Base64 product details of the running program's disk image.
  bool readEmbeddedDataFromDmg(std::string& text);
  // Those details decoded.
  bool getEmbeddedData(std::string& bytes);
  // The text between the first "<string>" after "<key>ProductDetails</key>"
  // and the next "</string>" of a property list's text.
  static bool findProductDetails(const std::string& plist, std::string& text);

  // Creates the run's view mediator and the managers that depend on the
  // run's kind; false only when the elevated child cannot initialise its
  // message gateway.
  bool initialize(int argc, char** argv);
  bool startWorkflow();
  // Well-known folder 18 plus a new GUID, created on first use; empty for a
  // call whose creation failed.
  std::string getTempLocation();

  // The log function the context installs; libraries handed it log into the run's log.
  static void (*logFunction())(int32_t, const char*, const char*, const char*, const char*,
                               const char*, ...) {
    return &ApplicationContext::logMessage;
  }

  static bool isSurveyTestMode();
  static bool isIntelArchitecture();
  static bool isArmArchitecture();

  MessagingClientConfig* getMessagingClientConfig();
  OtherInstallerHandler* getOtherInstallerHandler();
  LwtWorkflowHandler* getLwtWorkflowHandler();

  // The values the gateway's reader thread writes, under valuesLock.
  void setProxyCredentials(const std::string& user, const std::string& password, bool remember);
  void getProxyCredentials(std::string& user, std::string& password) const;
  bool getRememberProxyCredentials() const;
  void setZqzVersion(const std::string& version);
  std::string getZqzVersion() const;
  void setSessionId(const std::string& id);
  std::string getSessionId() const;
  void setEqtWorkflow(const std::string& value);
  std::string getEqtWorkflow() const;
  void setInstallHelperPipeName(const std::string& name);
  std::string getInstallHelperPipeName() const;
  void setLwtManifestUrl(const std::string& url);
  std::string getLwtManifestUrl() const;

  std::atomic<bool> quitRequested{false};
  std::string installHelperPipeName;
  std::string proxyUserName;
  std::string proxyPassword;
  bool rememberProxyCredentials = false;
  std::string workflowId;
  std::string qbtInstallerWorkflowId;
  std::string zqzVersion;
  std::string sessionId;
  bool testRun = false;
  bool cleanupMode = false;
  std::string eqtWorkflow;
  int64_t screenShownTime = 0;
  std::string dmgMountPath;
  std::string dmgPath;
  int32_t installMode = 0;
  bool silentMode = false;
  bool zsuMode = false;
  bool updateMode = false;
  bool adminMode = false;
  bool childProcess = false;
  // Written by the gateway's reader thread from the init packet, read by
  // the workflow and the interface.
  std::atomic<bool> stubMode{false};
  std::string tempLocation;
  bool tempLocationCreated = false;
  std::string locale;
  // The elevated child's --sourcePath, canonical; empty elsewhere.
  std::string sourcePath;
  std::string platform;
  std::unique_ptr<kiva::LogTargetDefault> logTarget;
  std::unique_ptr<kiva::Logger> logger;
  int32_t osArchitecture = 0;
  KIVAUtils::CommandLineParser commandLineParser;
  ConfigXml configXml;
  Owned<UserProfile> userProfile;
  std::unique_ptr<MessageGateway> messageGateway;
  std::unique_ptr<WorkflowManager> workflowManager;
  Owned<SurveyManager> surveyManager;
  Owned<ViewMediatorBase> viewMediator;
  Owned<CompatibilityCheck> compatibilityCheck;
  Owned<ProductsData> productsData;
  Owned<FeaturesData> featuresData;
  std::unique_ptr<AsyncProductInstallManager> asyncProductInstallManager;
  Owned<MessagingClientConfig> messagingClientConfig;
  std::unique_ptr<FerroxWrapperHelper> ferroxWrapperHelper;
  std::unique_ptr<QZDManager> qzdManager;
  std::unique_ptr<OtherInstallerHandler> otherInstallerHandler;
  Owned<OnboardingCarouselManager> onboardingCarouselManager;
  std::unique_ptr<ProductInstallManager> productInstallManager;
  Owned<LwtWorkflowHandler> lwtWorkflowHandler;

  // Guards the reader thread's values (see above).
  mutable std::mutex valuesLock;

 private:
  ApplicationContext();
  ~ApplicationContext();
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  void setUpLog();
  void prepareUserFolders();
  static void logMessage(int32_t level, const char* module, const char* component,
                         const char* unused, const char* subComponent, const char* format, ...);

  std::string lwtManifestUrl_;
  std::mutex logLock_;  // the logger's component and sub-domain belong to one record at a time
};

}  // namespace webinstaller
