// The launcher's elevation and relaunch: the administrator-mode arguments,
// the elevated copy through the helper tool or the authorisation fallback,
// the hand-off launch, the `--mode=zqzLauncher` wait, the launch agent and
// the media lookups.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/app/ApplicationFacade.h"
#include "launcher/app/LaunchEvent.h"
#include "launcher/evq/EVQWrapper.h"
#include "launcher/utilities/QBTUtils.h"
#include "launcher/utilities/SystemCheck.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "platform/auth/Authorization.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/semaphores/NamedSemaphore.h"
#include "platform/users/Users.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility-services/commandline/CommandLineParser.h"
#include "utility-services/helpertool/HelperToolCommunicator.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

using launcher::WorkflowManager;

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;

namespace {

// Authorization Services reports this status when the user dismisses the prompt;
// elevateAndLaunchQBT then returns it unchanged and launches nothing, not even through the
// fallback.
constexpr int32_t kAuthorizationCanceled = -60006;
constexpr int kFallbackFailed = 24;
// The workflow's error of a missing product information file.
constexpr int kNoProductInformation = 42;
constexpr const char* kLaunchAgent = "com.zarvo.ZarvoLumora.plist";

void logAt(int32_t level, const char* format, ...) KIVA_PRINTF(2, 3);
void logAt(int32_t level, const char* format, ...) {
  // The logger is one static object, so its calls are serialised here. The mutex is not recursive:
  // code that already holds it must not call logAt, or the thread blocks on itself.
  std::lock_guard<std::mutex> lock(QBTUtils::loggerMutex);
  va_list args;
  va_start(args, format);
  QBTUtils::logger.logit(level, "", "", format, args);
  va_end(args);
}

QBTSessionProxy* session() { return ApplicationFacade::getInstance()->getCurrentSessionProxy(); }
WorkflowManager* workflow() { return ApplicationFacade::getInstance()->getWorkflowManager(); }

bool startsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix compares unequal, so no length check is needed first.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters for bytes above 127, since tolower is undefined for negative
  // values other than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Runs the fallback with the argument texts; the elevated copy's exit status,
// or 24 when it could not be started or waited for.
int executeWithPrivileges(AuthorizationRef authorization, const std::string& path,
                          const std::vector<std::string>& arguments) {
  // Zero means only that the copy was started; its own outcome comes from the wait below.
  const int32_t status =
      lumora::platform::auth::executeWithArguments(authorization, path, arguments);
  if (status != 0) {
    logAt(kiva::ERROR, "AuthorizationExecuteWithPrivileges failed with status: %d", status);
    return kFallbackFailed;
  }
  int waitStatus = 0;
  pid_t ended;
  do {
    // The authorisation call gives no process id, so this waits for whichever child ends and
    // relies on the elevated copy being that child. A signal that interrupts the wait just repeats
    // it.
    ended = wait(&waitStatus);
  } while (ended == -1 && errno == EINTR);
  if (ended == -1) {
    logAt(kiva::DEBUG, "wait failed with error: %d", errno);
    return kFallbackFailed;
  }
  // The exit code sits in bits 8 to 15 of the wait status, so 0x0300 gives 3.
  const int result = (waitStatus >> 8) & 0xff;
  logAt(kiva::DEBUG, "wait result: %d", result);
  return result;
}

}  // namespace

namespace launcher {

sem_t* openLaunchEvent(int& error) {
  // The effective user and group are only the default. When the console user is known, that user
  // is named as the owner instead, so a process running as root and one running in the user's
  // session ask for the same ownership.
  uid_t owner = geteuid();
  gid_t group = getegid();
  lumora::platform::users::ConsoleUser console;
  if (lumora::platform::users::consoleUser(console) && console.known) {
    owner = console.uid;
    group = console.gid;
  }
  return lumora::platform::semaphores::openOwned(QBTUtils::kLaunchEventName, 0, owner, group,
                                                 error);
}

void closeLaunchEvent(sem_t* semaphore) { lumora::platform::semaphores::closeOwned(semaphore); }

int unlinkLaunchEvent() {
  return lumora::platform::semaphores::unlinkOwned(QBTUtils::kLaunchEventName);
}

}  // namespace launcher

bool QBTUtils::GetProductInfoXml(std::string& path) {
  return WorkflowManager::GetProductInfoXml("", path);
}

// Builds the argument list for the next program and, on the way, records the update mode and the
// close-window wish in the session. The result is true whatever was left out, so it does not tell
// a caller whether product information was handed over.
bool QBTUtils::getArgumentsToLaunchQBTInAdminMode(int argc, const char* const* argv,
                                                  std::vector<std::string>& list, bool reuse) {
  QBTSessionProxy* s = session();
  bool inputXmlGiven = false;
  // Counting from 0 keeps the program path as the first entry, so the list has the shape of an
  // argv when launchZQZWithQBTAsZQZLauncher passes it on.
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i] ? argv[i] : "";
    if (argument == "--mode=update") {
      s->installationMode = 3;
      list.push_back(argument);
    } else if (argument == "--closeWindow=true") {
      // This option is consumed here: launchZQZKInQZMMode reads the session's flag to choose its
      // program, and the text itself is not forwarded. The update mode, in contrast, is both
      // recorded and forwarded.
      s->closeWindow = true;
    } else {
      list.push_back(argument);
      if (startsWith(argument, "--inputXmlPath")) inputXmlGiven = true;
    }
  }
  list.push_back(std::string("--shouldLaunchZQZ=") + "false");
  // A fresh GUID names the helper pipe for this launch. launchZQZKInQZMMode reads it back from the
  // list and passes it on a second time as --helperBridgeName.
  std::string guid;
  StringUtils::GUIDString(guid);
  list.push_back("--zorHelperPipeName=" + guid);
  using KIVAUtils::AnalyticsUtils;
  list.push_back("--workflowId=" +
                 AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP, false));
  const std::string installerId =
      AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_INSTALL, false);
  logAt(kiva::INFO, "installerWorkflowId %s", installerId.c_str());
  list.push_back("--qbtInstallerWorkflowID=" + installerId);
  logAt(kiva::INFO, "installerWorkflowIdArg %s", list.back().c_str());

  std::string tmp;
  // Without it no product information file is written or reused (an empty
  // folder joins to no path at all).
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, tmp))
    logAt(kiva::ERROR, "Failed to get the temporary folder; no product information is handed over");
  const std::string existing = FileUtils::JoinedPath(tmp, {"productInfo.xml"});
  // Reuse needs all three: the caller's consent, an --inputXmlPath argument among those copied,
  // and the file on disk. If one is lacking, the product information is looked up again.
  if (reuse && inputXmlGiven && zorOSUtilities::isFilePresent(existing.c_str())) {
    logAt(kiva::INFO, "Using the existing productInfo.xml");
  } else {
    std::string path;
    if (!GetProductInfoXml(path)) path.clear();
    ProductInfo info;
    info.initialize(path, true);
    // One non-empty value is enough to add the option. With all three empty, as when no product
    // information was found, the list carries no --qzmInputXmlPath.
    if (!info.getQrpCode().empty() || !info.getAppletID().empty() ||
        !info.getAppletVersion().empty()) {
      std::string inputXml = tmp, name;
      // Without its own name the file would be the temporary folder itself.
      if (StringUtils::GUIDString(name) && FileUtils::AppendPath(inputXml, name))
        list.push_back("--qzmInputXmlPath=" + inputXml);
      else
        logAt(kiva::ERROR, "No path for the product information file; none is handed over");
    }
  }
  list.push_back("--skipBless=true");
  return true;
}

// Obtains administrator rights, completes the arguments with an application list, then starts the
// elevated copy through the helper tool, or through the authorisation fallback if the helper
// yields no exit code. The result shares one number range between sources: a failed
// authorisation's status, 42 for missing product information, the copy's exit code, or the
// fallback's 24.
int QBTUtils::elevateAndLaunchQBT(int count, const char* const* arguments) {
  logAt(kiva::INFO, "Inside elevateAndLaunchQBT | Launching QBT in elevated mode");
  // On systems up to 10.8 the program comes to the front for the prompt;
  // there is no window server here and no prompt to show.

  QBTSessionProxy* s = session();
  WorkflowManager* wm = workflow();
  HelperToolCommunicator* helper = HelperToolCommunicator::getInstance();
  AuthorizationRef authorization = nullptr;
  const int32_t authStatus = helper->getAuthorizationRef(authorization);
  // The guard holds a reference to the variable and releases it on every return below. The
  // fallback at the end still has a valid reference, because the return expression is evaluated
  // before the guard's destructor runs.
  struct Release {
    AuthorizationRef& ref;
    ~Release() {
      if (ref) lumora::platform::auth::release(ref);
    }
  } release{authorization};
  if (authStatus == kAuthorizationCanceled) {
    EVQWrapper::getInstance()->sendAdminPriveledgeFailureEvent(s);
    logAt(kiva::ERROR, "Authorization cancelled by user");
    return kAuthorizationCanceled;
  }
  if (authStatus != 0) {
    logAt(kiva::ERROR, "Failed in creating authorization reference with error (%d)", authStatus);
    return authStatus;
  }

  std::vector<std::string> elevated;
  bool listGiven = false;
  // The program path at index 0 is left out, because the executable is handed to the helper and to
  // the fallback separately.
  for (int i = 1; i < count; ++i) {
    const std::string argument = arguments[i] ? arguments[i] : "";
    logAt(kiva::INFO, "argv %d %s", i, argument.c_str());
    // The length test ignores a bare --userGuid=, which leaves the session's value as it was; the
    // argument is still forwarded.
    if (startsWith(argument, "--userGuid=") && argument.size() > std::strlen("--userGuid=")) {
      s->userGuid = argument.substr(std::strlen("--userGuid="));
      logAt(kiva::INFO, "Inside elevateAndLaunchQBT | Launching QBT in elevated mode userGuid %s",
            s->userGuid.c_str());
    }
    if (startsWith(argument, "--applicationXmlPath=")) {
      const std::string path = argument.substr(std::strlen("--applicationXmlPath="));
      // The versions are set only from a list that could be read. The option's presence alone
      // marks the list as given, so an empty or unreadable path does not start the download below.
      if (!path.empty() && wm->readApplicationInfoXML(path)) wm->setZQZVersions();
      listGiven = true;
    }
    // macOS may add a -psn_ argument, a process serial number, when it opens an application. It
    // describes this process and means nothing to the elevated copy.
    if (!startsWith(argument, "-psn_")) elevated.push_back(argument);
  }
  if (!listGiven) {
    std::string productInfo;
    if (!WorkflowManager::GetProductInfoXml(s->tempFolder, productInfo)) {
      // Nothing to install: the run fails instead of handing off as though
      // the elevated copy had succeeded.
      logAt(kiva::ERROR,
            "Inside elevateAndLaunchQBT | No application list and no product information; "
            "nothing is launched");
      return kNoProductInformation;
    }
    // The order counts: the product file is recorded before the session's product data is filled,
    // and applicationXmlPath is read only after the download step. The option added at the end has
    // the same form the loop above accepts.
    s->productInfoFile = productInfo;
    wm->populateProductInfo();
    wm->applicationXMLDownload();
    if (wm->readApplicationInfoXML(s->applicationXmlPath)) wm->setZQZVersions();
    elevated.push_back("--applicationXmlPath=" + s->applicationXmlPath);
    logAt(kiva::INFO, "Inside elevateAndLaunchQBT | Passing the application list %s",
          elevated.back().c_str());
  }
  EVQWrapper::getInstance()->sendAdminPriveledgeSuccessEvent(s);

  const std::string executable = lumora::platform::processes::selfExecutablePath();
  // This reason stands only if blessing fails. Once the helper has been asked to launch, the text
  // for its status replaces it.
  std::string reason = "HELPER_BLESS_FAILED";
  if (helper->blessHelper(authorization)) {
    std::vector<std::string> texts;
    // The helper receives the arguments in the native encoding, while the fallback below gets the
    // unconverted texts.
    for (const std::string& argument : elevated) texts.push_back(StringUtils::UTF8ToNative(argument));
    std::vector<FileInfoStruct> files;
    std::string library;
    // Where a packages folder exists, the bundled package library travels with the request, paired
    // with the name resources.
    if (IsESDMode() && GetESDPKRPath(library)) files.push_back({library, "resources"});
    std::string response;
    int32_t status =
        helper->launchElevatedProcessViaHelperTool(executable, texts, true, response, files, {});
    logAt(kiva::TRACE,
          "Inside elevateAndLaunchQBT | Status:%d & Response XML recevied from SMJobBlessHelper: %s",
          status, response.c_str());
    // Success here says only that the helper carried out the request. How the copy ended is in the
    // response: result "Success" with retCode 5 is lowered to "success" and makes this method
    // return 5.
    if (status == HelperToolCommunicator::eQZ_HELPER_ACTION_SUCCEEDED) {
      KIVAUtils::XMLParser2 output;
      if (!output.initWithXMLString(response)) {
        logAt(kiva::ERROR,
              "Inside elevateAndLaunchQBT | Failed to initialize the XML returned by "
              "SMJobBlessHelper.");
        status = HelperToolCommunicator::eQZ_HELPER_ACTION_FAILED;
      } else {
        std::string result, code;
        output.stringValueForXQuery("/output/result", result);
        result = lower(result);
        if (result == "success" && output.nodeExistsXQuery("/output/retCode")) {
          output.stringValueForXQuery("/output/retCode", code);
          const int exitCode = StringUtils::NativeStringToInt(code);
          logAt(kiva::INFO,
                "Inside elevateAndLaunchQBT | Launch process was successful with retCode %s",
                code.c_str());
          // Only a copy that ended with 0 leads to the helper being blessed again; a failure code
          // is passed straight back.
          if (exitCode == 0) {
            logAt(kiva::INFO, "Inside elevateAndLaunchQBT | Reblessing machine helper");
            helper->reBlessHelperToolUsingQBT();
          }
          // Returning even a non-zero code keeps the fallback from starting a second copy after
          // one has already run.
          return exitCode;
        }
        // The errCode goes to the log only. The caller gets the fallback's result instead, since
        // no elevated copy is known to have run.
        if (result == "fail" && output.nodeExistsXQuery("/output/errCode")) {
          output.stringValueForXQuery("/output/errCode", code);
          logAt(kiva::ERROR, "Inside elevateAndLaunchQBT | Launch process failed with errCode %s",
                code.c_str());
        } else {
          logAt(kiva::ERROR, "Inside elevateAndLaunchQBT | Invalid XML returned from SMJobBlessHelper.");
        }
        // The status still says succeeded at this point, so without this change the failure event
        // would carry the text of a success.
        status = HelperToolCommunicator::eQZ_HELPER_ACTION_FAILED;
      }
    }
    reason = HelperToolCommunicator::getErrorString(status);
  }

  EVQWrapper::getInstance()->sendHelperFailureEvent(s, reason);
  logAt(kiva::ERROR,
        "Inside elevateAndLaunchQBT | Failed in launching QBT via Helper. Falling back to "
        "AuthorizationExecuteWithPrivileges");
  // Control arrives here when blessing failed, the helper reported an error, its XML did not
  // parse, or the XML held no success with a retCode.
  return executeWithPrivileges(authorization, executable, elevated);
}

// Picks one of three programs, translates this launcher's options into the names that program
// takes, appends the options as received, and starts it. The desktop service is chosen when the
// desktop app is supported and the session asks to close the window, the desktop app when only the
// first holds, and VonApp otherwise.
bool QBTUtils::launchZQZKInQZMMode(int count, const char* const* arguments) {
  logAt(kiva::INFO, "Inside launchZQZKInQZMMode");
  QBTSessionProxy* s = session();
  SystemCheck check;
  const bool desktopApp = check.isZqzkSupported();
  std::string path;
  std::vector<std::string> list;
  bool found = false;
  if (desktopApp && s->closeWindow) {
    found = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path);
    // Joining before the lookup's result is checked does no harm, because the test of found below
    // returns before the path is used.
    path = FileUtils::JoinedPath(
        path, {"ZDS", "Zarvo Desktop Service.app/Contents/MacOS/Zarvo Desktop Service"});
  } else if (desktopApp) {
    found = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, path);
    path = FileUtils::JoinedPath(path, {"ZQZ", "Lumora.app/Contents/MacOS/Lumora"});
  } else {
    found = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_VONAPP, path);
    path = FileUtils::JoinedPath(path,
                                 {"core", "Zarvo Application Manager.app/Contents/MacOS/VonApp"});
    // VonApp starts with its applet id already at the front of the list; the two desktop programs
    // start with an empty list.
    list = {"--appletID=QZM_UI", "--workflow=QZM_workflow_launch"};
  }
  if (!found) {
    logAt(kiva::ERROR, "Inside launchZQZKInQZMMode | Failed to get the application's folder");
    return false;
  }
  list.push_back("--appletVersion=1.0");
  list.push_back("--mode=QBT");

  KIVAUtils::CommandLineParser parser;
  parser.parseCommandLineArguments(count, arguments);
  std::string pipeName, workflowId, inputXml;
  parser.getValueForArgument("zorHelperPipeName", pipeName);
  parser.getValueForArgument("workflowId", workflowId);
  parser.getValueForArgument("qzmInputXmlPath", inputXml);
  const std::string qrpCode = s->productInfo.getQrpCode();
  // The desktop app takes the input XML under its own applet id.
  auto replaceFirst = [&] {
    // For VonApp the list stays as it is. For the desktop programs the first entry is swapped:
    // "--appletVersion=1.0", "--mode=QBT" becomes "--appletID=AppsPanel_BL", "--mode=QBT". A
    // second call only swaps the applet id for itself, so it may run once for qzmInputXmlPath and
    // again in the loop below.
    if (!desktopApp) return;
    if (!list.empty()) list.erase(list.begin());
    list.insert(list.begin(), "--appletID=AppsPanel_BL");
  };
  // Each value is sent under the receiver's name and only when it is not empty, so no option
  // arrives without its value from here.
  if (!pipeName.empty()) list.push_back("--helperBridgeName=" + pipeName);
  if (!qrpCode.empty()) list.push_back("--qrpCodeQbt=" + qrpCode);
  if (!workflowId.empty()) list.push_back("--qbtWorkflowID=" + workflowId);
  if (!inputXml.empty()) {
    replaceFirst();
    list.push_back("--inputXmlPath=" + inputXml);
  }
  // The parsed options follow under their own names, so a renamed one appears twice:
  // zorHelperPipeName=X yields --helperBridgeName=X above and --zorHelperPipeName=X here.
  // Additions to the list belong after the swap of the first entry has been considered, as it
  // always acts on the front.
  for (const auto& option : parser.getArguments()) {
    const std::string entry = "--" + option.first + "=" + option.second;
    if (startsWith(entry, "--inputXmlPath=")) replaceFirst();
    list.push_back(entry);
  }

  logAt(kiva::INFO, "Inside launchZQZKInQZMMode. Launching Zarvo Lumora from path:: %s",
        path.c_str());
  unsigned long errorCode = 0, exitStatus = 0;
  const bool launched = KIVAUtils::ProcessUtils::LaunchProcess(
      path, list, errorCode, false, exitStatus, true, 0, &QBTUtils::logger);
  if (!launched) logAt(kiva::ERROR, "Failed to launch ZQZ");
  logAt(kiva::INFO, "Inside launchZQZKInQZMMode. Process launch return status:: %d", launched);
  return launched;
}

// Always true, so the run ends with 1 whether or not it launched: the
// program that starts this copy lies outside the system and reads that code.
bool QBTUtils::launchZQZWithQBTAsZQZLauncher(int argc, const char* const* argv) {
  logAt(kiva::INFO, "Inside launchZQZWithQBTAsZQZLauncher");
  logAt(kiva::INFO, "Going to wait for the event from QBT in auto update mode");
  // A non-zero result means the semaphore could not be opened or the wait failed; nothing is
  // launched, yet the method still returns true.
  if (waitForTheEventFromQBTToLaunchZQZ() != 0) {
    logAt(kiva::ERROR, "Returing without laucnching either due to timeout or wait in event");
    return true;
  }
  logAt(kiva::INFO, "Signal received from QBT in auto update mode. Going to launch ZQZ");
  std::vector<std::string> list;
  getArgumentsToLaunchQBTInAdminMode(argc, argv, list, true);
  // The pointers refer to the strings inside list, so list must neither change nor go out of scope
  // until the launch returns. The closing null is not counted: three entries give a count of 3 and
  // four pointers.
  std::vector<const char*> pointers;
  for (const std::string& entry : list) pointers.push_back(entry.c_str());
  pointers.push_back(nullptr);
  launchZQZKInQZMMode(static_cast<int>(list.size()), pointers.data());
  logAt(kiva::INFO, "Returning from the launch");
  return true;
}

// Blocks until the launch event is posted, with no time limit of its own, as sem_wait takes none.
// It returns 0 after a post and -1 if the semaphore cannot be opened.
int QBTUtils::waitForTheEventFromQBTToLaunchZQZ() {
  int error = 0;
  sem_t* semaphore = launcher::openLaunchEvent(error);
  if (!semaphore) {
    logAt(kiva::INFO, "QBTasZQZLAuncher: The operation could not be performed without blocking error %d",
          error);
    return -1;
  }
  int result = 0;
  while (sem_wait(semaphore) != 0) {
    // errno is copied at once, because the logging calls that follow may overwrite it.
    const int failure = errno;
    // An interrupted wait has not consumed a post, so waiting again loses nothing.
    if (failure == EINTR) {
      logAt(kiva::INFO, "Interrupteed due to some internal signal");
      continue;
    }
    if (failure == EAGAIN) {
      logAt(kiva::INFO, "The operation could not be performed without blocking error %d", failure);
      result = 0;
    } else if (failure == EINVAL || failure == ETIMEDOUT) {
      logAt(kiva::INFO,
            "waitForTheEventFromQBTToLaunchZQZ: Erro either timeout or invalid semaphore %d",
            failure);
      result = -1;
    } else {
      logAt(kiva::INFO,
            "The operation could not be performed . Semaphore failed with some error %d", failure);
      result = -1;
    }
    (void)sem_wait(semaphore);
    break;
  }
  logAt(kiva::INFO, "Clsoing the semaphore");
  // The handle is closed and the name removed after a failed wait as well as a good one, so that a
  // later run does not meet this run's semaphore under the same name.
  launcher::closeLaunchEvent(semaphore);
  launcher::unlinkLaunchEvent();
  return result;
}

void QBTUtils::executeLaunchdPlistLoadCommand() {
  logAt(kiva::INFO, "Inside executeLaunchdPlistLoadCommand");
  std::string plist;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LAUNCH_AGENTS, plist)) {
    logAt(kiva::ERROR, "Inside executeLaunchdPlistLoadCommand | No launch agents folder");
    return;
  }
  plist += kLaunchAgent;
  if (!zorOSUtilities::isFilePresent(plist.c_str())) {
    logAt(kiva::INFO, "Inside executeLaunchdPlistLoadCommand | LaunchdPlist file is not present at %s",
          plist.c_str());
    return;
  }
  lumora::platform::users::ConsoleUser console;
  // A launch agent belongs to a user's session, so without a known console user there is nobody to
  // load it for, and the method ends with a log entry.
  if (!lumora::platform::users::consoleUser(console) || !console.known) {
    logAt(kiva::ERROR, "Inside executeLaunchdPlistLoadCommand | No console user; %s is not loaded",
          plist.c_str());
    return;
  }
  // No shell: the path is one argument whatever it holds; the tool runs as
  // the console user with its standard error discarded.
  const std::string tool = lumora::platform::sysPath("/bin/launchctl");
  // With launchctl load, -w overrides the Disabled key and -F forces loading despite it. The path
  // is an element of its own and needs no quoting, even with spaces.
  const std::vector<std::string> args = {"load", "-wF", plist};
  // This joined text, quotes included, serves the log line only; the process is started from tool
  // and args.
  const std::string command = tool + " load -wF \"" + plist + "\" (as " + console.name + ")";
  logAt(kiva::INFO, "Running launchctl Command :  %s", command.c_str());
  unsigned long errorCode = 0, exitStatus = 0;
  KIVAUtils::ProcessUtils::LaunchProcessDeElevated(tool, args, errorCode, true, exitStatus, false,
                                                   &QBTUtils::logger, true);
}

bool QBTUtils::IsESDMode() {
  logAt(kiva::INFO, "Inside isESDMode");
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, path)) {
    logAt(kiva::INFO, "Inside isESDMode. Packages is not present");
    return false;
  }
  path = FileUtils::JoinedPath(path, {"packages"});
  bool isFolder = false;
  // The mode is decided purely by a packages entry in the application folder, and a plain file of
  // that name does not count. isFolder is consulted only after PathExists has confirmed the entry.
  const bool result = FileUtils::PathExists(path, isFolder) && isFolder;
  logAt(kiva::INFO, "Inside isESDMode. End:%d", result);
  return result;
}

bool QBTUtils::GetESDPKRPath(std::string& path) {
  logAt(kiva::INFO, "Inside GetESDPKRPath");
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, path)) return false;
  // The path is composed without checking that the library exists, so true means only that the
  // application folder was found.
  path = FileUtils::JoinedPath(path, {"resources", "ZarvoPKR.dylib"});
  logAt(kiva::INFO, "Inside GetESDPKRPath. Path:%s", path.c_str());
  return true;
}

// Asks for the administrator right up front and then starts the program without waiting for it.
// True therefore means that it was started, not that it succeeded.
bool createElevatedProcess(const std::string& path, const std::vector<std::string>& arguments) {
  namespace auth = lumora::platform::auth;
  const uint32_t flags =
      auth::kFlagInteractionAllowed | auth::kFlagExtendRights | auth::kFlagPreAuthorize;
  AuthorizationRef authorization = nullptr;
  if (auth::create(authorization) != auth::kSuccess) return false;
  // From here on the reference exists and each exit must release it; the failed creation above
  // returns with nothing to release.
  if (auth::copyRights(authorization, auth::kAdminRight, flags) != auth::kSuccess) {
    auth::release(authorization);
    return false;
  }
  // The authorisation call takes pointers to writable characters, so each argument gets its own
  // buffer. The extra byte copies the terminating null: "-a" fills three bytes.
  std::vector<std::vector<char>> copies;
  for (const std::string& argument : arguments)
    copies.emplace_back(argument.c_str(), argument.c_str() + argument.size() + 1);
  std::vector<char*> argv;
  for (auto& copy : copies) argv.push_back(copy.data());
  // The call finds the end of the arguments by this null pointer. The program path is not among
  // them, because it is passed separately.
  argv.push_back(nullptr);
  // The null last argument asks for no pipe to the started program, so its output cannot be read
  // here.
  const int32_t status = AuthorizationExecuteWithPrivileges(
      authorization, path.c_str(), kAuthorizationFlagDefaults, argv.data(), nullptr);
  auth::release(authorization);
  return status == 0;
}
