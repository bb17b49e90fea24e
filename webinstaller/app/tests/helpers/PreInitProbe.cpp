// Pre-initialises the web installer's context from its command line, as the
// program does, and prints the run's facts one "key=value" line each; placed
// in a bundle as Contents/MacOS/Install by the tests. With "--relaunch" first
// (the probe then lies beside the real program in the bundle) it relaunches
// the bundle from a temporary copy as an ending installer does, printing the
// copy's arguments as "arg=" lines.
#include <cstdio>
#include <string>
#include <vector>

#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/QBTIngestWrapper.h"

using webinstaller::ApplicationContext;

namespace {

void fact(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  webinstaller::installInterfaceLayer();
  ApplicationContext* context = ApplicationContext::getInstance();
  const bool relaunch = argc > 1 && std::string(argv[1]) == "--relaunch";
  const bool ok = context->preInitialize(argc, argv);
  if (relaunch) {
    std::vector<std::string> arguments;
    fact("relaunchArguments", context->workflowManager->getRelaunchArguments(arguments) ? "true" : "false");
    for (const std::string& a : arguments) fact("arg", a);
    std::fflush(stdout);
    context->workflowManager->relaunchFromTempLocation();
    ApplicationContext::deleteInstance();
    return 0;
  }
  fact("result", ok ? "true" : "false");
  webinstaller::ConfigXml& config = context->configXml;
  fact("qrpCode", config.getQrpCode());
  fact("environment", config.getEnvironment());
  fact("shared", config.valueForKey("shared"));
  fact("r7only", config.valueForKey("r7only"));
  fact("locale", context->locale);
  fact("testRun", context->testRun ? "true" : "false");
  fact("updateMode", context->updateMode ? "true" : "false");
  fact("installMode", std::to_string(context->installMode));
  fact("silentMode", context->silentMode ? "true" : "false");
  fact("zsuMode", context->zsuMode ? "true" : "false");
  fact("childProcess", context->childProcess ? "true" : "false");
  fact("cleanupMode", context->cleanupMode ? "true" : "false");
  fact("workflowId", context->workflowId);
  fact("eqtWorkflow", context->getEqtWorkflow());
  fact("installType", webinstaller::EVQWrapper::getInstance()->installType);
  fact("installedVersion", webinstaller::EVQWrapper::getInstance()->installedVersion);
  fact("isUpdate", webinstaller::QBTIngestWrapper::getInstance()->isUpdate ? "true" : "false");
  fact("currentVersion", webinstaller::QBTIngestWrapper::getInstance()->currentVersion);
  fact("applicationXml", context->workflowManager->applicationXmlPath);
  fact("productsFolder", context->asyncProductInstallManager->productsFolder);
  fact("dmgPath", context->dmgPath);
  fact("dmgMountPath", context->dmgMountPath);
  std::fflush(stdout);
  ApplicationContext::deleteInstance();
  return ok ? 0 : 3;
}
