// The elevated launch of the web installer's child: the privileged helper
// tool first, the authorisation launch when any step of it fails.

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/auth/Authorization.h"
#include "platform/processes/Processes.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/WXMLog.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "MessageGatewayMac";
constexpr int32_t kInstallModeEsd = 1;

// Releases the reference on every return.
struct AuthorizationHolder {
  // Null until getAuthorizationRef fills it in, and the destructor skips a null, so a request that
  // gave no reference releases nothing.
  AuthorizationRef ref = nullptr;
  ~AuthorizationHolder() {
    if (ref) lumora::platform::auth::release(ref);
  }
};

// 0, or the status after logging why there is no reference.
int32_t obtainAuthorization(AuthorizationHolder& holder) {
  // The holder's field is passed straight in, so a reference obtained here lives until the
  // caller's holder goes out of scope, after the last launch attempt that uses it.
  const int32_t status = HelperToolCommunicator::getInstance()->getAuthorizationRef(holder.ref);
  // A cancelled prompt differs from other failures in the log alone: both callers give up on any
  // status but kSuccess.
  if (status == lumora::platform::auth::kCanceled)
    wxmLog(kiva::ERROR, kComponent, "", "Authorization cancelled by user");
  else if (status != lumora::platform::auth::kSuccess)
    wxmLog(kiva::ERROR, kComponent, "", "Unable to create authorization (%d)", status);
  return status;
}

// Starts the child through the authorisation launch with the reference the caller already holds.
// It builds a new argument list instead of taking over the helper attempt's, so the gateway's pipe
// name and this child's --pipename are replaced together by one fresh GUID.
bool elevateAndLaunchProcessFallback(MessageGateway& gateway, AuthorizationRef ref,
                                     const std::string& path) {
  std::vector<std::string> args;
  MessageGatewayMac::getChildArguments(gateway, args);
  wxmLog(kiva::INFO, kComponent, "", "In elevateAndLaunchProcessFallback now");
  pid_t started = 0;
  const int32_t status = lumora::platform::auth::executeWithArguments(ref, path, args, started);
  if (status == lumora::platform::auth::kSuccess) {
    wxmLog(kiva::INFO, kComponent, "", "AuthorizationExecuteWithPrivileges succeeded.");
    // This launch reports the pid itself, so no search by argument is needed as it is after the
    // helper's launch.
    gateway.childPid = started;
    return true;
  }
  wxmLog(kiva::ERROR, kComponent, "", "AuthorizationExecuteWithPrivileges failed with status: %d",
         status);
  return false;
}

}  // namespace

// The order matters to launchElevatedChild, which uses element 0, the --pipename argument, to find
// the child among the processes. The GUID goes to the gateway and into the arguments in the same
// call, so both ends name the same channel; a list kept from an earlier call no longer matches the
// gateway.
void MessageGatewayMac::getChildArguments(MessageGateway& gateway,
                                          std::vector<std::string>& arguments) {
  arguments.clear();
  std::string guid;
  KIVAUtils::StringUtils::GUIDString(guid);
  gateway.setPipeName(guid);
  ApplicationContext& context = *ApplicationContext::getInstance();
  arguments.push_back("--pipename=" + guid);
  arguments.push_back("--locale=" + context.locale);
  // This process's own pid, by which the child checks that its parent is a running installer.
  arguments.push_back("--pid=" + std::to_string(getpid()));
  std::string test;
  if (context.commandLineParser.getValueForArgument("test", test))
    arguments.push_back("--test=" + test);
}

std::vector<FileInfoStruct> MessageGatewayMac::getDependencyFiles() {
  std::vector<FileInfoStruct> files;
  if (ApplicationContext::getInstance()->installMode != kInstallModeEsd) return files;
  FileInfoStruct entry;
  // Without the media's folder there is no library to hand to the child.
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_APP_FOLDER, entry.source))
    return files;
  // With an app folder of /A the source becomes /A/resources/ZarvoPKR.dylib, while the destination
  // is the bare folder name.
  entry.source = KIVAUtils::FileUtils::JoinedPath(entry.source, {"resources", "ZarvoPKR.dylib"});
  entry.destination = "resources";
  files.push_back(entry);
  return files;
}

// Tries the helper tool first. If it cannot be blessed, gives no answer, answers with unreadable
// XML or reports anything but success with a return code, the result is that of
// elevateAndLaunchProcessFallback. True means that a child was reported as started, not that its
// channel is up.
bool MessageGatewayMac::launchElevatedChild(MessageGateway& gateway) {
  // The system's prompt comes over the installer, not behind another program.
  if (InterfaceLayer* layer = interfaceLayer()) layer->bringApplicationToFront();
  HelperToolCommunicator* helper = HelperToolCommunicator::getInstance();
  AuthorizationHolder authorization;
  // No fallback at this point: the authorisation launch needs the same reference.
  if (obtainAuthorization(authorization) != lumora::platform::auth::kSuccess) return false;

  std::vector<std::string> args;
  getChildArguments(gateway, args);
  const std::string path = lumora::platform::processes::selfExecutablePath();

  if (!helper->blessHelper(authorization.ref)) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to bless helper tool.");
    return elevateAndLaunchProcessFallback(gateway, authorization.ref, path);
  }
  const std::vector<FileInfoStruct> files = getDependencyFiles();
  if (!files.empty())
    wxmLog(kiva::INFO, kComponent, "", "ESD mode: passing PKR path to copy to resources %s",
           files[0].source.c_str());
  std::string reply;
  const int32_t status =
      helper->launchElevatedProcessViaHelperTool(path, args, false, reply, files, {});
  // The client takes only its exact "Success" for 4; any other answer the
  // helper gave comes back as 2 with the answer, judged below without case.
  const bool answered = status == HelperToolCommunicator::eQZ_HELPER_ACTION_SUCCEEDED ||
                        status == HelperToolCommunicator::eQZ_HELPER_ACTION_FAILED;
  if (!answered) {
    wxmLog(kiva::ERROR, kComponent, "",
           "Failure returned by launchElevatedProcessViaHelperTool. Status: %d", status);
    return elevateAndLaunchProcessFallback(gateway, authorization.ref, path);
  }
  KIVAUtils::XMLParser1 document;
  if (!document.initWithXMLString(reply)) {
    wxmLog(kiva::ERROR, kComponent, "", "Failed to initialize the XML returned by QZHelperTool.");
    return elevateAndLaunchProcessFallback(gateway, authorization.ref, path);
  }
  std::string result;
  document.stringValueForXQuery("/output/result", result);
  result = KIVAUtils::StringUtils::ToLower(result);
  std::string code;
  // Both parts are required: a success without retCode goes on to the invalid-XML message and the
  // fallback.
  if (result == "success" && document.stringValueForXQuery("/output/retCode", code)) {
    wxmLog(kiva::INFO, kComponent, "", "Launch process was successful with retCode %s",
           code.c_str());
    // The helper tool's child, found by its channel's name, for the reader to watch.
    std::vector<pid_t> found;
    // args[0] is --pipename= with this launch's GUID, which sets the child apart from other
    // copies. With no match or several, childPid is left as it was and the launch still counts as
    // done.
    if (lumora::platform::processes::processesWithArgument(args[0], found) && found.size() == 1)
      gateway.childPid = found[0];
    else
      wxmLog(kiva::WARN, kComponent, "", "The elevated child was not found; its channel is waited for in full");
    return true;
  }
  if (result == "fail" && document.stringValueForXQuery("/output/errCode", code))
    wxmLog(kiva::ERROR, kComponent, "", "Launch process failed with errCode %s", code.c_str());
  else
    wxmLog(kiva::ERROR, kComponent, "", "Invalid XML returned from QZHelperTool.");
  return elevateAndLaunchProcessFallback(gateway, authorization.ref, path);
}

// Blesses the helper without starting a child or touching a gateway; a failure has no fallback and
// goes back to the caller.
bool MessageGatewayMac::blessHelperInSilentMode() {
  AuthorizationHolder authorization;
  if (obtainAuthorization(authorization) != lumora::platform::auth::kSuccess) return false;
  if (HelperToolCommunicator::getInstance()->blessHelper(authorization.ref)) return true;
  wxmLog(kiva::ERROR, kComponent, "", "Failed to bless helper tool.");
  return false;
}

}  // namespace webinstaller
