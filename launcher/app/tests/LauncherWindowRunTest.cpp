// The launcher's window run as root in a sandbox: without a display it
// cannot start.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"

using lumora::testing::Sandbox;

namespace {

constexpr const char* kLog = "/Library/Logs/Lumora/ZQZ/ZQZ.log";

struct WindowRun {
  int exitCode = -1;
  std::string output;
  std::string log;
};

WindowRun runWindowed(Sandbox& box, const std::vector<std::string>& args, int timeoutMs = 120000) {
  const std::string program = lumora::testing::layLauncherBundle(box, LAUNCHER_BUNDLE, {});
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string output = box.root() + "/launcher-output.txt";
  WindowRun run;
  {
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
    lumora::testing::ChildProcess child(argv, output);
    const int status = child.wait(timeoutMs);
    if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  run.output = lumora::testing::readWholeFile(output);
  run.log = box.exists(kLog) ? box.readFile(kLog) : "";
  return run;
}

}  // namespace

TEST(LauncherWindowRun, WithoutADisplayTheRunEndsWithMinusOneAndSaysWhy) {
  for (const char* display : {"", ":9999"}) {
    SCOPED_TRACE(display);
    Sandbox box;
    if (*display)
      setenv("DISPLAY", display, 1);  // no server there
    else
      unsetenv("DISPLAY");
    const WindowRun run = runWindowed(box, {"--skipBless"});
    unsetenv("DISPLAY");
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_NE(run.log.find("Cannot open the display \"" + std::string(display) +
                           "\": the progress window cannot start"),
              std::string::npos)
        << run.log;
    // The workflow never started.
    EXPECT_EQ(run.log.find("Running state"), std::string::npos) << run.log;
  }
}
