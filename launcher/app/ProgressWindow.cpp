// The window run: the progress window owns the main thread and starts the
// workflow's worker thread once it has loaded; the application's
// termination closes the facade and gives the exit code.
#include "launcher/app/ProgressWindow.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "launcher/app/AppController.h"
#include "launcher/app/ApplicationFacade.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Windows.h"
#include "utility-services/logging/Logger.h"

int runProgressWindow(int, char**) {
  if (!lumora::platform::windows::useGtk()) {
    {
      kiva::Logger logger("QBT", "", "ZQZ", "QBT", "ProgressWindow");
      const char* display = std::getenv("DISPLAY");
      logger.error("", "Cannot open the display \"%s\": the progress window cannot start",
                   display ? display : "");
    }
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "The installer cannot show its progress window: %s; --mode=silent installs without a window.\n",
                 display && *display ? ("the display \"" + std::string(display) + "\" cannot be opened").c_str()
                                     : "no display is set (DISPLAY is empty)");
    std::fflush(stderr);
    ApplicationFacade::closeApplicationFacade();
    return -1;
  }
  lumora::platform::RunLoop& loop = lumora::platform::RunLoop::main();
  loop.runOnce(std::chrono::milliseconds(0));  // this thread is the main thread from here
  auto controller = std::make_unique<AppController>();
  controller->awakeFromNib();
  controller->applicationWillFinishLaunching();
  controller->applicationDidFinishLaunching();
  loop.run();
  const int code = controller->exitCode();
  controller.reset();
  return code;
}
