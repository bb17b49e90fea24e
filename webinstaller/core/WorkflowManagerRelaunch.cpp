// The relaunch from a temporary copy: the ending installer copies its own
// bundle to a fresh temporary folder and starts the copy in clean-up mode,
// which waits for this process, detaches the disk image and deletes it.
#include <unistd.h>

#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;

namespace {
constexpr const char* kComponent = "WorkflowManager";
}  // namespace

// Builds the options the clean-up copy is started with. Every refusal comes before the first
// push_back, so on false the caller's vector is unchanged. For a mount path of /Volumes/Demo and
// process 412 it gains --volumeName=/Volumes/Demo and --parentPID=412, in that order.
bool WorkflowManager::getRelaunchArguments(std::vector<std::string>& arguments) {
  ApplicationContext* context = ApplicationContext::getInstance();
  if (context->dmgMountPath.empty()) {
    wxmLog(kiva::INFO, kComponent, "", "Could not get mount path for unmounting\n");
    return false;
  }
  wxmLog(kiva::DEBUG, kComponent, "", "mounted path %s\n", context->dmgMountPath.c_str());
  const pid_t pid = ::getpid();
  if (pid == -1) {
    wxmLog(kiva::ERROR, kComponent, "", "Could not get self PID for unmounting\n");
    return false;
  }
  const std::string pidText = std::to_string(pid);
  arguments.push_back("--volumeName=" + context->dmgMountPath);
  arguments.push_back("--parentPID=" + pidText);
  // The image file is named for deletion only when its path is known and the install mode is 0.
  // Otherwise the copy gets just the first two options.
  if (!context->dmgPath.empty() && context->installMode == 0)
    arguments.push_back("--deleteDmgPath=" + context->dmgPath);
  wxmLog(kiva::DEBUG, kComponent, "", "self pid %s", pidText.c_str());
  return true;
}

// Returns the path of the executable inside the copied bundle, not of the bundle itself, so the
// caller can launch it directly. An empty string is the only sign of failure, and the reason is
// found only in the log.
std::string WorkflowManager::copyAppToTempLocation() {
  std::string folder, guid;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, folder)) {
    wxmLog(kiva::DEBUG, kComponent, "", "failed to get the temporary folder for copying app");
    return std::string();
  }
  // Without its own name the copy would go straight into the temporary folder.
  if (!StringUtils::GUIDString(guid) || !FileUtils::AppendPath(folder, guid)) {
    wxmLog(kiva::DEBUG, kComponent, "", "failed to name the Temp Location for copying app");
    return std::string();
  }
  if (!FileUtils::CreateDirectoryAtPath(folder)) {
    wxmLog(kiva::DEBUG, kComponent, "", "failed to crate Temp Location for copying app");
    return std::string();
  }
  wxmLog(kiva::DEBUG, kComponent, "", "Temp Location for copying app is %s", folder.c_str());
  std::string self;
  // Clearing drops anything a failed lookup may have left behind, so a half-written path is never
  // used as the copy's source.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, self)) self.clear();
  wxmLog(kiva::DEBUG, kComponent, "", "app self path %s", self.c_str());
  std::vector<std::string> parts;
  StringUtils::SplitStrings(parts, self, "/");
  // The bundle keeps its own name in the new folder: /Volumes/Demo/Install.app gives Install.app.
  const std::string name = parts.empty() ? std::string() : parts.back();
  wxmLog(kiva::DEBUG, kComponent, "", "app name %s", name.c_str());
  std::string copy = folder;
  // The order matters: copy must already end in the bundle's name when it is passed as the
  // destination, and the && skips the copying if the name could not be appended.
  const bool copied = FileUtils::AppendPath(copy, name) && FileUtils::utilCopySrcFolderToDstFolder(self, copy);
  // Added before the result is checked, so the error and success logs both show the executable's
  // full path, such as <folder>/Install.app/Contents/MacOS/Install.
  copy += "/Contents/MacOS/Install";
  if (!copied) {
    wxmLog(kiva::ERROR, kComponent, "", "Error while copying app at temp location %s \n",
           copy.c_str());
    return std::string();
  }
  wxmLog(kiva::INFO, kComponent, "", "Copying App Successful at temp location %s \n ", copy.c_str());
  return copy;
}

void WorkflowManager::relaunchFromTempLocation() {
  std::vector<std::string> arguments;
  // Asked for before the copy is made: a run with no known mount path has nothing to detach and
  // ends here without writing to the temporary folder.
  if (!getRelaunchArguments(arguments)) return;
  const std::string copy = copyAppToTempLocation();
  if (copy.empty()) return;
  wxmLog(kiva::DEBUG, kComponent, "", "Launching the app at temp location %s", copy.c_str());
  unsigned long error = 0, status = 0;
  KIVAUtils::ProcessUtils::LaunchProcess(copy, arguments, error, false, status, false);
}

}  // namespace webinstaller
