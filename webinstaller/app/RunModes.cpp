#include "webinstaller/app/RunModes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <thread>

#include "utility-services/installshared/VXSharedUtils.h"
#include "installrecord/DesktopAppRecord.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/windows/Windows.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/MessageGateway.h"
#include "webinstaller/core/QZDManager.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/ViewMediatorBase.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace webinstaller {

using KIVAUtils::FileUtils;

namespace {

constexpr const char* kComponent = "Main";
constexpr const char* kBootStrap = "Boot Strap";

std::string argument(ApplicationContext* context, const std::string& key) {
  std::string value;
  context->commandLineParser.getValueForArgument(key, value);
  return value;
}

// Only a finished install counts: a killed one leaves the program without
// the completion record, and this run installs again.
bool desktopAppInstalled() {
  std::string why;
  if (lumora::installrecord::desktopAppInstalled(why)) return true;
  wxmLog(kiva::INFO, kComponent, "", "The desktop app is not installed: %s", why.c_str());
  return false;
}

// Empty when the interactive run can show its page: a window on the GTK
// backend, or the scripted page of a test build on the headless one.
std::string whyTheWindowCannotShow(ViewMediatorUI& mediator) {
  namespace lw = lumora::platform::windows;
  if (lw::backend() != lw::Backend::kGtk) {
#if defined(LUMORA_TEST_BUILD)
    const char* page = std::getenv("LUMORA_WEBVIEW_SCENARIO");
    if (!page || !*page) {
#else
    {
#endif
      const char* ui = std::getenv("LUMORA_UI");
      const char* display = std::getenv("DISPLAY");
      if (!ui || std::strcmp(ui, "gtk") != 0) return "no window was asked for (LUMORA_UI is not \"gtk\")";
      if (!display || !*display) return "no display is set (DISPLAY is empty)";
      return std::string("the display \"") + display + "\" could not be opened";
    }
  }
  const std::string page = mediator.resourcesFolder() + "/resources/index.html";
  struct stat st {};
  if (::stat(page.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "its page " + page + " is missing";
  return "";
}

int extractMode(ApplicationContext* context) {
  const std::string output = argument(context, "outputPath");
  std::string bytes;
  if (!context->getEmbeddedData(bytes)) {
    std::printf("Embedded data not found.");
    std::fflush(stdout);
    return 0;
  }
  // Whoever asked for the file learns when it was not written.
  if (!FileUtils::CreateFileWithContentAtPath(output, bytes)) {
    wxmLog(kiva::ERROR, kComponent, "", "Unable to write the embedded data to %s", output.c_str());
    return 1;
  }
  return 0;
}

int cleanupMode(ApplicationContext* context) {
  const int32_t pid = KIVAUtils::StringUtils::NativeStringToInt(argument(context, "parentPID"));
  std::string volume = argument(context, "volumeName");
  if (pid != -1 && !volume.empty()) {
    while (lumora::platform::processes::isRunning(pid)) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (volume.back() != '/') volume += '/';
    unsigned long error = 0, status = 0;
    KIVAUtils::ProcessUtils::LaunchProcess(lumora::platform::sysPath("/usr/bin/hdiutil"),
                                           {"detach", volume, "-quiet"}, error, false, status);
  }
  if (context->commandLineParser.hasArgument("deleteDmgPath")) {
    wxmLog(kiva::INFO, kComponent, "", "Invoking auto delete of installer dmg file");
    deleteInstallerDmg(argument(context, "deleteDmgPath"));
  }
  deleteRunningAppFolder();
  return 0;
}

int normalRun(ApplicationContext* context, int argc, char** argv) {
  EVQWrapper* tracking = EVQWrapper::getInstance();
  QBTIngestWrapper* ingest = QBTIngestWrapper::getInstance();
  const bool parent = !context->childProcess;
  if (parent) tracking->sendServiceEvent("qbt-launch");
  ingest->sendEvent("qbt-launch", kBootStrap, "click", "binary", parent ? "parent" : "child");

  const bool installed = desktopAppInstalled();
  if (!context->testRun && installed && !context->configXml.isUpdateQZD()) {
    tracking->sendServiceEvent("qbt-brakk-launch");
    ingest->sendEvent("qbt-brakk-launch", kBootStrap, "check", "brakk-installed", "yes");
    context->qzdManager->launchZQZ(false, false, false, true);
    ingest->sendEvent("qbt-brakk-launch", kBootStrap, "launch", "brakk", "");
    return 0;
  }
  if (parent) {
    tracking->sendServiceEvent("qbt-workflow-start");
    ingest->sendEvent("qbt-workflow-start", kBootStrap, "check", "brakk-installed",
                      installed ? "yes" : "no");
  }
  if (!context->initialize(argc, argv)) return 1;
  if (parent && WorkflowManager::isSilentOrStubMode()) {
    context->startWorkflow();
    return context->workflowManager->waitForWorkflowThread();
  }
  if (!parent) {
    context->startWorkflow();
    context->messageGateway->waitForIPCChannelToTerminate();
    return 0;
  }
  auto* mediator = dynamic_cast<ViewMediatorUI*>(context->viewMediator.get());
  if (!mediator) return 1;
  if (const std::string why = whyTheWindowCannotShow(*mediator); !why.empty()) {
    // Nobody could answer the screens, and nobody has agreed to an install.
    const std::string text = "The installer cannot show its window: " + why + "; nothing was installed.";
    wxmLog(kiva::ERROR, kComponent, "", "%s", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Where a window opens, the person who started the installer sees why too.
    if (lumora::platform::windows::backend() == lumora::platform::windows::Backend::kGtk)
      lumora::platform::dialogs::displayStopAlert("Error", text, "");
    return 1;
  }
  // The run loop's end deletes the application context; the run's own code
  // was kept for it.
  mediator->initializeAndRunMessageLoop();
  return AppController::runExitCode();
}

}  // namespace

void deleteInstallerDmg(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    wxmLog(kiva::WARN, kComponent, "", "Invalid installer dmg location : %s", path.c_str());
    return;
  }
  if (FileUtils::DeleteFileAtPath(path))
    wxmLog(kiva::INFO, kComponent, "", "Successfully deleted installer dmg file");
  else
    wxmLog(kiva::ERROR, kComponent, "", "Unable to delete installer dmg at location : %s",
           path.c_str());
}

void deleteRunningAppFolder() {
  std::string bundle;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, bundle)) {
    wxmLog(kiva::WARN, kComponent, "", "Not deleting the running copy's folder: its path is unknown");
    return;
  }
  // Only the folder of this program's own temporary copy goes: a bundle in
  // Downloads or Applications keeps the folder it lies in.
  if (!isSelfCopyInTemp(bundle)) {
    wxmLog(kiva::WARN, kComponent, "", "Not deleting the folder of %s: not a temporary copy",
           bundle.c_str());
    return;
  }
  std::string folder = bundle;
  if (FileUtils::GetParentDirectory(folder) && FileUtils::PathExists(folder) &&
      !FileUtils::DeleteDirectoryAtPath(folder, true, true, nullptr, true, true))
    wxmLog(kiva::WARN, kComponent, "", "Could not delete the folder %s", folder.c_str());
}

int runWebInstaller(int argc, char** argv) {
  lumora::platform::windows::Application::shared();
  installInterfaceLayer();
  ApplicationContext* context = ApplicationContext::getInstance();
  int exitCode = 0;
  if (!context->preInitialize(argc, argv)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside main. Pre-Initialize failed. Exiting application.");
    EVQWrapper::getInstance()->sendServiceEvent("qbt-init-failure");
    // Pre-initialisation stopped before ingest started; the failure still
    // reaches the service.
    QBTIngestWrapper* ingest = QBTIngestWrapper::getInstance();
    ingest->init(true);
    ingest->sendErrorEvent("qbt-init-failure", kBootStrap, "binary", 701, "wxm",
                           "preinitialize-failed", 0);
    ApplicationContext::deleteInstance();
    return 701;
  }
  if (context->commandLineParser.hasArgument("extractEmbeddedData") &&
      context->commandLineParser.hasArgument("outputPath"))
    exitCode = extractMode(context);
  else if (context->cleanupMode)
    exitCode = cleanupMode(context);
  else
    exitCode = normalRun(context, argc, argv);
  wxmLog(kiva::INFO, kComponent, "", "Inside main. Application ended with %d", exitCode);
  ApplicationContext::deleteInstance();
  return exitCode;
}

}  // namespace webinstaller
