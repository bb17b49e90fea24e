// The bootstrap launcher: waits for a sibling and starts the desktop app,
// blesses the helper tool, relaunches itself elevated, hands off to a newer
// desktop app, or runs the workflow silently or beside the progress window.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/app/ApplicationFacade.h"
#include "launcher/app/LauncherCleanUp.h"
#include "launcher/app/ProgressWindow.h"
#include "platform/auth/Authorization.h"
#include "platform/pauses/Pauses.h"
#include "platform/windows/Windows.h"
#include "utility-services/helpertool/HelperToolCommunicator.h"

using launcher::WorkflowManager;

namespace {

constexpr int32_t kAuthorizationCanceled = -60006;

// 0 blessed, 1 the right or the bless failed, 2 the prompt was cancelled.
int blessHelperTool() {
  HelperToolCommunicator* helper = HelperToolCommunicator::getInstance();
  AuthorizationRef authorization = nullptr;
  const int32_t status = helper->getAuthorizationRef(authorization);
  // Starts as a failure, so a status that is neither 0 nor the cancelled one ends as 1 without
  // blessHelper being tried.
  int code = 1;
  if (status == kAuthorizationCanceled)
    code = 2;
  else if (status == 0)
    code = helper->blessHelper(authorization) ? 0 : 1;
  // The one exit shared by success, failure and cancellation. An early return added above it would
  // leak a reference that had already been obtained.
  if (authorization) lumora::platform::auth::release(authorization);
  return code;
}

kiva::Logger& mainLogger() {
  static kiva::Logger logger("QBT", "", "ZQZ", "QBT", "main");
  return logger;
}

// Closes the facade before the update clean-up and hands the code back unchanged, so a branch of
// main can end in a single return. The progress-window branch does not come through here and runs
// the clean-up itself.
int finish(int code, bool update) {
  ApplicationFacade::closeApplicationFacade();
  if (update) launcher::runUpdateCleanUp();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  lumora::platform::windows::Application::shared();
  // This mode and blessHelper count only as the first argument and return before
  // initApplicationFacade is called. The update and silent modes are looked for in the whole list
  // further down.
  if (argc >= 2 && std::strcmp(argv[1], "--mode=zqzLauncher") == 0) {
    ApplicationFacade::getInstance();
    const bool result = QBTUtils::launchZQZWithQBTAsZQZLauncher(argc, argv);
    ApplicationFacade::closeApplicationFacade();
    return result ? 1 : 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--mode=blessHelper") == 0) {
    ApplicationFacade::getInstance();
    // The exit code keeps a cancelled prompt (2) apart from a failure (1). The elevated run below
    // folds both into 1 and carries on.
    const int code = blessHelperTool();
    mainLogger().info("QBT exited with code %d", code);
    if (code != 0)
      std::fprintf(stderr, "The helper tool was not installed: %s.\n",
                   code == 2 ? "the authorisation was cancelled"
                             : "the authorisation was refused or the tool could not be installed and started");
    ApplicationFacade::closeApplicationFacade();
    return code;
  }
  // silentStart only decides whether a failed start shows an alert, at a point where the session
  // has not yet been given the options. The later choice between a silent and a window run reads
  // session->silent.
  bool update = false, silentStart = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mode=update") == 0) update = true;
    if (std::strcmp(argv[i], "--mode=silent") == 0) silentStart = true;
  }

  ApplicationFacade* facade = ApplicationFacade::getInstance();
  QBTSessionProxy* session = facade->getCurrentSessionProxy();
  if (!facade->initApplicationFacade()) {
    // Said on the terminal too: without a display the alert below is only
    // recorded, and a silent run shows none.
    std::fprintf(stderr, "The installer cannot start: %s.\n", facade->initFailure().c_str());
    std::fflush(stderr);
    if (!update && !silentStart && session->errorCode == 305) {
      // Shown on the display when there is one, else recorded headless.
      lumora::platform::windows::useGtk();
      session->showErrorAlert("$$$/QBT/InitializationErrorTitle=Zarvo Lumora",
                              "$$$/QBT/InitializationError=Unable to locate /tmp system folder. "
                              "Please make sure the folder exists before proceeding with the "
                              "installation",
                              "$$$/QBT/OkButton=Ok");
    }
    ApplicationFacade::closeApplicationFacade();
    // A shell sees this as 255, because only the low eight bits of an exit status are kept.
    return -1;
  }
  session->viewHandles.controller = nullptr;

  if (geteuid() != 0) {
    std::vector<std::string> list;
    QBTUtils::getArgumentsToLaunchQBTInAdminMode(argc, argv, list, false);
    std::vector<const char*> arguments;
    // The array points into the strings of list, so list must stay unchanged until the last call
    // that takes the array. The closing null is not counted: three arguments give four entries and
    // a count of 3.
    for (const auto& argument : list) arguments.push_back(argument.c_str());
    arguments.push_back(nullptr);
    const int count = static_cast<int>(list.size());
    const int code = QBTUtils::elevateAndLaunchQBT(count, arguments.data());
    // The follow-up steps run only after the elevated launch reported 0, and the launchd job is
    // loaded last, after the pause. This unelevated process never runs the workflow itself.
    if (code == 0) {
      QBTUtils::launchZQZKInQZMMode(count, arguments.data());
      lumora::platform::pauses::pause(lumora::platform::pauses::kBeforeAgent,
                                      std::chrono::seconds(2));
      QBTUtils::executeLaunchdPlistLoadCommand();
    }
    return finish(code, update);
  }

  std::fputs("Starting Installer...\n", stderr);
  WorkflowManager* workflow = facade->getWorkflowManager();
  // Must come before setQBTInstallationMode, which reads the options, and before the skipBless
  // lookup on the session's command line.
  session->setCmdLineArg(argc, argv);
  workflow->setQBTInstallationMode();
  if (!session->commandLine.hasArgument("skipBless")) {
    mainLogger().info("Blessing helper from Elevated QBT");
    // A failed bless is logged and does not stop the run.
    const int status = blessHelperTool() == 0 ? 0 : 1;
    mainLogger().info("Bless return status %d", status);
  }
  int code = 0;
  if (facade->shouldLaunchQBTAsZQZLauncher()) {
    std::string path;
    // The path is stored only when a file was found, and before populateProductInfo runs;
    // otherwise the session keeps the value it had.
    if (WorkflowManager::GetProductInfoXml(session->tempFolder, path))
      session->productInfoFile = path;
    workflow->populateProductInfo();
    workflow->setQBTMode();
    if (session->launcherMode == 1) workflow->createQZMInputXmlFromProductXml(session->qzmInputXmlPath);
    return finish(0, update);
  }
  if (!session->silent) {
    code = runProgressWindow(argc, argv);
    if (update) launcher::runUpdateCleanUp();
    return code;
  }
  workflow->runSilently();
  // The outcome is taken from the session's error code, not from what runSilently returns.
  code = session->errorCode;
  if (code != 0) {
    std::fputs("Some error occured during installation. Instalaltion Cannot continue\n", stderr);
    std::fprintf(stderr, "Installer returning with erro code %d\n", code);
  } else {
    std::fprintf(stderr, "Installation Successful. Exiting with return code %d\n", 0);
  }
  return finish(code, update);
}
