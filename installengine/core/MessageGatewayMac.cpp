// The elevated launch of the gateway: the privileged helper tool first, the
// authorisation launch when any step of it fails.

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "installengine/log/EngineLog.h"
#include "installengine/core/MessageGateway.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "platform/auth/Authorization.h"
#include "platform/processes/Processes.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace {

constexpr const char* kComponent = "MessageGatewayMac";

// Releases the reference on every return.
struct AuthorizationHolder {
  // Stays null when no authorization is obtained; the destructor then has nothing to release.
  AuthorizationRef ref = nullptr;
  ~AuthorizationHolder() {
    if (ref) lumora::platform::auth::release(ref);
  }
};

// The elevated copy just started, found by its channel's name: the parent
// then waits for the channel only while that copy runs.
pid_t startedCopy(const std::string& pipeArgument) {
  // The full "--pipename=" argument is the search key. None or several matches identify no single
  // copy, so only an exact single match is used.
  std::vector<pid_t> found;
  if (!lumora::platform::processes::processesWithArgument(pipeArgument, found) || found.size() != 1) {
    installengine::engineLog(kiva::WARN, kComponent, "",
                             "The elevated copy was not found; its channel is waited for as long as it takes");
    // Zero means no process to watch, so the wait for the channel is not tied to a copy's life.
    return 0;
  }
  return found[0];
}

// Starts the copy directly with the authorization already obtained. The caller uses the process id
// in started only when this returns true.
bool elevateAndLaunchProcessFallback(AuthorizationRef ref, const std::string& path,
                                     const std::vector<std::string>& args, pid_t& started) {
  installengine::engineLog(kiva::INFO, kComponent, "", "In elevateAndLaunchProcessFallback now");
  const int32_t status = lumora::platform::auth::executeWithArguments(ref, path, args, started);
  if (status == lumora::platform::auth::kSuccess) {
    installengine::engineLog(kiva::INFO, kComponent, "", "AuthorizationExecuteWithPrivileges succeeded.");
    return true;
  }
  installengine::engineLog(kiva::ERROR, kComponent, "",
                           "AuthorizationExecuteWithPrivileges failed with status: %d", status);
  return false;
}

}  // namespace

// Only builds the record and copies nothing itself; the caller skips it for an empty source
// folder.
FileInfoStruct createFileInfoStructForResourceCopy(const std::string sourceFolder) {
  FileInfoStruct info;
  info.source = KIVAUtils::FileUtils::JoinedPath(sourceFolder, {"resources", "ZarvoPKR.dylib"});
  info.destination = "resources";
  installengine::engineLog(kiva::INFO, kComponent, "", "%s", info.source.c_str());
  return info;
}

// Works in stages: authorization, helper installation, launch request, then the helper's reply. A
// failure after the path is known goes to the fallback, which reuses the same authorization.
// Without an authorization neither way can work, so those failures return false at once.
bool MessageGateway::elevateAndLaunchSelf(bool, const std::string& sourceFolder) {
  HelperToolCommunicator* helper = HelperToolCommunicator::getInstance();
  // Declared before the fallback lambda, which borrows its reference; it is released on return,
  // after either launch has finished with it.
  AuthorizationHolder authorization;
  const int32_t authStatus = helper->getAuthorizationRef(authorization.ref);
  if (authStatus == lumora::platform::auth::kCanceled) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Authorization cancelled by user");
    return false;
  }
  if (authStatus != lumora::platform::auth::kSuccess) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Unable to create authorization (%d)",
                             authStatus);
    return false;
  }

  std::string path;
  getAppSelfPath(path);
  path = KIVAUtils::FileUtils::JoinedPath(path, {"Contents", "MacOS", "installengine"});
  if (path.empty()) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "No own bundle path, nothing to launch");
    return false;
  }
  // Both launch ways pass this list, and its first element later serves to find the running copy.
  // The copy needs this gateway's own pipe name to reach the channel the parent opens.
  const std::vector<std::string> args{"--pipename=" + pipeName};
  // Captures by reference, so it must be called before this function returns. It records the
  // process to watch only after a successful launch.
  const auto fallback = [&] {
    pid_t started = 0;
    const bool launched = elevateAndLaunchProcessFallback(authorization.ref, path, args, started);
    if (launched) watchChild(started);
    return launched;
  };
  // The elevated copy serves this process (the helper tool names its
  // requester itself).
  setenv(lumora::platform::processes::kRequesterPidVariable, std::to_string(getpid()).c_str(), 1);

  if (!helper->blessHelper(authorization.ref)) {
    installengine::engineLog(kiva::ERROR, kComponent, "", "Failed to bless helper tool.");
    return fallback();
  }
  // Stays empty without a source folder; the helper is then asked to launch without copying
  // anything.
  std::vector<FileInfoStruct> files;
  if (!sourceFolder.empty()) {
    files.push_back(createFileInfoStructForResourceCopy(sourceFolder));
    installengine::engineLog(kiva::INFO, kComponent, "", "source %s", files[0].source.c_str());
    installengine::engineLog(kiva::INFO, kComponent, "", "destination %s",
                             files[0].destination.c_str());
  }
  std::string reply;
  const int32_t status =
      helper->launchElevatedProcessViaHelperTool(path, args, false, reply, files, {});
  // This status covers the request to the helper only. The outcome of the launch is in the reply,
  // so success here is necessary but not sufficient.
  if (status != HelperToolCommunicator::eQZ_HELPER_ACTION_SUCCEEDED) {
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Failure returned by launchElevatedProcessViaHelperTool. Status: %d",
                             status);
    return fallback();
  }
  KIVAUtils::XMLParser1 document;
  std::string result;
  if (!document.initWithXMLString(reply) ||
      !document.stringValueForXQuery("/output/result", result)) {
    installengine::engineLog(kiva::ERROR, kComponent, "",
                             "Failed to initialize the XML returned by QZHelperTool.");
    return fallback();
  }
  std::string retCode;
  // The result is compared in any letter case, so "Success" passes. The retCode element must be
  // present, but its value is only logged.
  if (KIVAUtils::StringUtils::ToLower(result) == "success" &&
      document.stringValueForXQuery("/output/retCode", retCode)) {
    installengine::engineLog(kiva::INFO, kComponent, "", "Launch process was successful with retCode %s",
                             retCode.c_str());
    // The code takes no process id from the reply, so the copy is looked up by its pipe argument.
    // Failing to find it does not undo the successful launch.
    watchChild(startedCopy(args[0]));
    return true;
  }
  installengine::engineLog(kiva::ERROR, kComponent, "", "Invalid XML returned from QZHelperTool.");
  return fallback();
}
