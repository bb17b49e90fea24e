// The hand-off to the desktop app (or the older application manager) at the
// end of a run, and the two lookups of the bundle's resources.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/app/ZORHelperHandshake.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "platform/folders/FolderWalk.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/XMLParser2.h"

using launcher::WorkflowManager;

using KIVAUtils::FileUtils;

namespace {

// For productInfo and xml this tries Contents/Resources/productInfo.xml under the program's
// bundle. The caller's path is written only when the file is there.
bool bundleResource(const char* name, const char* type, std::string& path) {
  std::string bundle;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle) ||
      !FileUtils::RemoveSeparatorAtEnd(bundle))
    return false;
  const std::string candidate = bundle + "/Contents/Resources/" + name + "." + type;
  if (!zorOSUtilities::isFilePresent(candidate.c_str())) return false;
  path = candidate;
  return true;
}

// Walks the name in groups of 8, 4, 4, 4 and 12 hex digits of either case with a dash between
// them, 36 characters in all. Each index is tested against the size before it is read, and the
// last comparison refuses anything after the final digit.
bool isGuidName(const std::string& name) {
  static const int groups[] = {8, 4, 4, 4, 12};
  size_t at = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (at >= name.size() || name[at] != '-') return false;
      ++at;
    }
    // The cast keeps characters above 127 from reaching isxdigit as negative values, for which its
    // behaviour is undefined.
    for (int i = 0; i < groups[g]; ++i, ++at)
      if (at >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[at]))) return false;
  }
  return at == name.size();
}

// Resolves links and dot segments; empty when the path cannot be resolved. With a null buffer
// realpath allocates the result, so it is freed here.
std::string canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  free(resolved);
  return out;
}

// A path the caller named is used only as a GUID-named file directly in the
// root's canonical tmp folder.
bool acceptableInputXmlPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // Only the folder is resolved, since the file need not exist yet. For /name the slash is at 0,
  // and keeping one character gives the root folder instead of an empty string.
  const std::string folder = canonical(path.substr(0, slash == 0 ? 1 : slash));
  const std::string tmp = canonical(lumora::platform::sysPath("/tmp"));
  // The empty check matters because two folders that both fail to resolve would compare equal.
  return !folder.empty() && folder == tmp && isGuidName(path.substr(slash + 1));
}

// Created exclusively, never through a link, 0644, handed to the console
// user through its descriptor.
bool writeNewFile(const std::string& path, const std::string& text) {
  // Its folder reached by descriptor, without following another user's link.
  std::string name;
  const lumora::platform::folders::Folder folder = lumora::platform::folders::openParent(path, name);
  if (!folder) return false;
  const int fd =
      ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A write may take fewer bytes than asked: if 600 of 1000 go through, the next call starts at
  // 600 with 400 left.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is repeated. Any other error removes the partial file, which would
    // otherwise make a later exclusive create of the same name fail.
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlinkat(folder.fd(), name.c_str(), 0);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  (void)fchmod(fd, 0644);
  // Without a known console user, or if the change fails, the file keeps the owner it was created
  // with.
  lumora::platform::users::ConsoleUser user;
  if (lumora::platform::users::consoleUser(user) && user.known)
    (void)fchown(fd, user.uid, user.gid);
  // Closing can report a delayed write error, so its result counts towards success.
  return ::close(fd) == 0;
}

}  // namespace

bool WorkflowManager::GetProductInfoXml(const std::string&, std::string& path) {
  return bundleResource("productInfo", "xml", path);
}

bool WorkflowManager::GetSystemCheckInfoXml(const std::string&, std::string& path) {
  return bundleResource("systemCheck", "xml", path);
}

bool WorkflowManager::populateProductInfo() {
  return currSessProxy->productInfo.initialize(currSessProxy->productInfoFile, true);
}

// Writes the product's identity to a new file and returns its location in path, which changes only
// on success. The document carries either the QRP code, product version and action list or the
// applet ID and version, with the locale in both cases. The values come from productInfo, so
// populateProductInfo has to run first.
bool WorkflowManager::createQZMInputXmlFromProductXml(std::string& path) {
  const ProductInfo& info = currSessProxy->productInfo;
  KIVAUtils::XMLParser2 document;
  if (!document.initWithXMLString("<product_info></product_info>")) return false;
  KIVAUtils::ZDNode root = nullptr;
  if (!document.getRootNode(root)) return false;
  if (info.hasQrpCode()) {
    document.addChildToNode("QRPCode", info.getQrpCode(), root);
    document.addChildToNode("productVersion", info.getProductVersion(), root);
    document.addChildToNode("actionList", info.getActionListId(), root);
  } else {
    document.addChildToNode("appletID", info.getAppletID(), root);
    document.addChildToNode("appletVersion", info.getAppletVersion(), root);
  }
  document.addChildToNode("locale", info.getLocale(), root);

  std::string destination = currSessProxy->qzmInputXmlPath;
  if (!destination.empty()) {
    // A path set in the session is refused when it does not qualify; no other name is tried in its
    // place.
    if (!acceptableInputXmlPath(destination)) {
      logger_->error("", "The input XML path %s is not a GUID file of the tmp folder; not written",
                     destination.c_str());
      return false;
    }
  } else {
    std::string tmp, uuid;
    if (!zorOSUtilities::utilGetTempPath(tmp) || !zorOSUtilities::utilGetUUIDString(uuid))
      return false;
    // The two are joined without a separator, so the temp path has to end in one.
    destination = tmp + uuid;
  }
  std::string text;
  if (!document.getXMLString(text)) return false;
  if (!writeNewFile(destination, text)) {
    logger_->error("", "Cannot write the input XML %s: %s", destination.c_str(),
                   std::strerror(errno));
    return false;
  }
  path = destination;
  return true;
}

// Starts the desktop app when the system check supports it, otherwise the older manager, and
// returns LaunchProcess's answer. The helper's pipe name is passed only if the session has one, so
// handleZORHelperLaunch has to come first for the started program to learn it.
bool WorkflowManager::launchQZMAppletWithParams() {
  QBTSessionProxy& s = *currSessProxy;
  const bool desktopApp = systemCheck_.isZqzkSupported();
  std::string program;
  if (desktopApp) {
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, program) ||
        !FileUtils::RemoveSeparatorAtEnd(program))
      return false;
    program += "/ZQZ/Lumora.app/Contents/MacOS/Lumora";
  } else {
    if (!zorOSUtilities::utilGetZorQVNPath(program)) return false;
    program += "/core/Zarvo Application Manager.app/Contents/MacOS/VonApp";
  }

  // The applet ID must stay the first element: the switch to AppsPanel_BL below replaces the front
  // of the list by position.
  std::vector<std::string> args = {"--appletID=QZM_UI", "--workflow=QZM_workflow_launch",
                                   "--appletVersion=1.0", "--mode=QBT"};
  if (!s.helperPipeName.empty()) args.push_back("--helperBridgeName=" + s.helperPipeName);
  args.push_back("--qbtWorkflowID=" +
                 (s.workflowId.empty() ? KIVAUtils::AnalyticsUtils::GetWorkflowID(
                                             KIVAUtils::AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP, false)
                                       : s.workflowId));
  args.push_back("--qbtInstallerWorkflowID=" +
                 (s.launcherWorkflowId.empty()
                      ? KIVAUtils::AnalyticsUtils::GetWorkflowID(
                            KIVAUtils::AnalyticsUtils::WORKFLOW_ID_INSTALL, false)
                      : s.launcherWorkflowId));
  args.push_back("--userGuid=" + s.userGuid);
  setQBTMode();
  bool wroteInputXml = false;
  if (s.launcherMode == 1) {
    std::string fresh;
    const std::string kept = s.qzmInputXmlPath;
    // The session's path is cleared for the call so that a fresh temp name is made, then put back.
    // If the file cannot be written, the launch goes on without the --inputXmlPath made here.
    s.qzmInputXmlPath.clear();
    wroteInputXml = createQZMInputXmlFromProductXml(fresh);
    s.qzmInputXmlPath = kept;
    if (wroteInputXml) args.push_back("--inputXmlPath=" + fresh);
  }
  // The run's own options follow the built-in ones; a name present in both is passed twice.
  for (const auto& option : s.commandLine.getArguments())
    args.push_back("--" + option.first + "=" + option.second);
  if (desktopApp && (wroteInputXml || s.commandLine.hasArgument("inputXmlPath"))) {
    args.erase(args.begin());
    args.insert(args.begin(), "--appletID=AppsPanel_BL");
  }

  unsigned long errorCode = 0, exitStatus = 0;
  logger_->info("Launching %s", program.c_str());
  return KIVAUtils::ProcessUtils::LaunchProcess(program, args, errorCode, true, exitStatus, true, 0,
                                                logger_.get());
}

// The REINIT message travels over the bridge, so it has to be sent before closeZORHelper shuts it.
// The result is true once the helper is up, whether or not that message was written.
bool WorkflowManager::handleZORHelperLaunch() {
  if (launchZORHelperProcess() != 0) return false;
  if (currSessProxy->helperReady) {
    reInitZorHelper();
    closeZORHelper();
  }
  return true;
}
