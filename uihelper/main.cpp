// The UI helper: the program the embedded browser framework starts for every
// sub-process of the desktop app's browser. Only the renderer role builds the
// application context; every role hands the process to the framework.

#include <cstdio>
#include <string>

#include "sdk/cef/cef_app.h"
#include "uihelper/ApplicationContext.h"
#include "uihelper/CEFRendererApp.h"
#include "utility-services/commandline/CommandLineParser.h"
#include "utility/FileUtils.h"

using zarvo::UVXHelper::ApplicationContext;

using KIVAUtils::FileUtils;

int main(int argc, char** argv) {
  std::string frameworkPath;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, frameworkPath)) return 1;
  frameworkPath += "/CEF/Chromium Embedded Framework.framework/Chromium Embedded Framework";
  // No logger exists yet: a framework that does not load is said on the
  // terminal, and is the exit code.
  if (!cef_load_library(frameworkPath.c_str())) {
    std::fprintf(stderr, "The browser framework %s could not be loaded.\n", frameworkPath.c_str());
    return 1;
  }

  KIVAUtils::CommandLineParser parser;
  parser.parseCommandLineArguments(argc, argv);
  std::string type;
  if (parser.getValueForArgument("type", type) && type == "renderer")
    ApplicationContext::GetInstance()->initialize(ApplicationContext::PROCESS_TYPE_RENDERER);

  CefMainArgs mainArgs(argc, argv);
  CefRefPtr<CEFRendererApp> app(new CEFRendererApp());
  CefExecuteProcess(mainArgs, app, nullptr);

  ApplicationContext::DestroyInstance();
  cef_unload_library();
  app = nullptr;
  return 0;
}
