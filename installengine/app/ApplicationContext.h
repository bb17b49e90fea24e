#pragma once
// The process-wide object of installengine: logging, the command line, the
// run mode, the start-up checks and configuration, the relaunch of an
// uninstaller or updater from the temporary folder, the workflow in the
// parent or the child role, the routing of every message, and the end.

#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/MessageGateway.h"
#include "utility-services/commandline/CommandLineParser.h"

class AnalyticsManager;
class ConfigXml;
class ESDMetaData;
class ViewMediatorBase;
class WorkFlowBase;
namespace kiva {
class LogTargetDefault;
class Logger;
}  // namespace kiva

namespace installengine {

class ApplicationContext {
 public:
  static constexpr const char* kEngineVersion = "5.9.0.373";

  static ApplicationContext* getInstance();
  static void deleteInstance();

  // False: the run cannot continue. True with quitNow: a relaunched copy has the run.
  bool initialize(int argc, char** argv, bool& quitNow);
  void startWorkflow();
  void finalize();
  int getExitCode() const;
  static void handleMessage(MessageTarget target, const std::string& message);
  static void logMessage(int32_t level, const char* module, const char* component,
                         const char* extra, const char* subText, const char* format, ...);
  bool runSelfFromTemp();

  // Start-up checks and configuration.
  bool checkForSanity();
  static bool checkBinariesSigning();
  bool checkSystemRequirements(std::string& errorText);
  bool checkInstallerValidity();
  bool checkInstallDatabase();
  bool verifyMetadataFileSignature();
  void checkSanityForQZDComponents();
  void parseConfiguration();
  std::string getDefaultInstallLanguage();

  ApplicationMode getApplicationMode() const { return applicationMode; }
  bool getIsParentProcess() const { return isParentProcess; }
  bool getIsRunningFromTemp() const { return isRunningFromTemp; }
  ConfigXml* getConfigXml() const { return configXml.get(); }
  ESDMetaData* getMetaData() const { return metaData.get(); }
  MessageGateway* getMessageGateway() const { return messageGateway.get(); }
  KIVAUtils::CommandLineParser& getCommandLineParser() { return commandLineParser; }
  const std::map<std::string, std::string>& getMetadataFileHashes() const {
    return metadataFileHashes;
  }

  // The file beside a relaunched copy that carries the proxy credentials.
  static constexpr const char* kCredentialsFileName = "ProxyCredentials.json";

 private:
  ApplicationContext();
  ~ApplicationContext();
  ApplicationContext(const ApplicationContext&) = delete;
  ApplicationContext& operator=(const ApplicationContext&) = delete;

  void initializeLogger();
  void finalizeLogger();
  void setApplicationMode();
  [[nodiscard]] bool chooseInterface();
  void startParentWorkFlow();
  void startChildWorkFlow();
  void loadAndWaitOnUIView();
  bool checkProductArguments();
  void parseProductConfig();
  void parseUIConfig();
  void parseZqzConfigXml();
  void setAppLocale();
  void takeRelaunchCredentials();
  bool writeRelaunchCredentials(const std::string& folder);
  void logv(int32_t level, const char* module, const char* component, const char* subText,
            const char* format, va_list args);

  bool isParentProcess = false;
  bool isRunningFromTemp = false;
  // The copy to the temporary folder was refused for want of space.
  bool tmpSpaceRefused = false;
  bool isSilent = false;
  ApplicationMode applicationMode = ApplicationMode::WXMInstall;
  KIVAUtils::CommandLineParser commandLineParser;
  // Owned; the destructor releases them in an order of its own (see there).
  std::unique_ptr<MessageGateway> messageGateway;
  std::unique_ptr<ConfigXml> configXml;
  std::unique_ptr<ESDMetaData> metaData;
  std::string kelpPackageData;
  std::map<std::string, std::string> metadataFileHashes;
  std::unique_ptr<WorkFlowBase> workflow;
  std::unique_ptr<ViewMediatorBase> viewMediator;
  std::unique_ptr<AnalyticsManager> analyticsManager;
  // Registered with the logging core between initializeLogger and finalizeLogger.
  std::unique_ptr<kiva::LogTargetDefault> logTarget;
  // Held as unique_ptr: the logger's destructor is not virtual.
  std::unique_ptr<kiva::Logger> logger;
  std::mutex logMutex;

  static ApplicationContext* instance;
};

}  // namespace installengine
