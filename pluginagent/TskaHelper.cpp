/*
 * Forwards the two folder commands to the plug-in installer library through one shared call, which
 * adds the agent's name, version and app-running callback and returns the library's status
 * unchanged.
 */
#include "pluginagent/TskaHelper.h"

#include "pluginagent/FerroxControlWrapper.h"

int32_t TskaHelper::executeTskCommand(TskCommand command, const std::string& argument) {
  return tska::TskLoader::instance().executePluginAction(
      kTskaCallerName, kTskaVersion, &tska::FerroxControlWrapper::isAppRunningWrapper, command,
      argument.c_str());
}

int32_t TskaHelper::invokeInstallForAllFromDir(const std::string& folder) {
  return executeTskCommand(kTskInstallForAllFromDir, folder);
}

int32_t TskaHelper::invokeInstallFromDir(const std::string& folder) {
  return executeTskCommand(kTskInstallFromDir, folder);
}
