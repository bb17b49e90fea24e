// The launcher's window run as root in a sandbox: without a display it
// cannot start.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/LauncherBundle.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"

using lumora::testing::Sandbox;

namespace {

constexpr const char* kLog = "/Library/Logs/Lumora/ZQZ/ZQZ.log";

// runProgram fills the first three fields; the log stays empty unless the run came through
// runWindowed.
struct WindowRun {
  int exitCode = -1;
  std::string output;
  std::string errors;
  std::string log;
};

// Runs `program` under the root `root` to its end; standard error apart.
WindowRun runProgram(const std::string& root, const std::string& program, const std::vector<std::string>& args,
                     const std::string& files, int timeoutMs = 120000) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The captures go to a folder the caller names, which may lie outside the root, so a test can
  // keep the root itself empty.
  const std::string output = files + "/launcher-output.txt";
  const std::string errors = files + "/launcher-errors.txt";
  WindowRun run;
  {
    // The child inherits the variable when it starts. It is removed again after the wait, so the
    // sandbox's root does not leak into later code of this process.
    setenv("LUMORA_ROOT", root.c_str(), 1);
    lumora::testing::ChildProcess child(argv, output, {}, errors);
    const int status = child.wait(timeoutMs);
    if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    unsetenv("LUMORA_ROOT");
  }
  run.output = lumora::testing::readWholeFile(output);
  run.errors = lumora::testing::readWholeFile(errors);
  return run;
}

// Here the sandbox's root serves both as the launcher's root and as the place for the captured
// files.
WindowRun runWindowed(Sandbox& box, const std::vector<std::string>& args, int timeoutMs = 120000) {
  const std::string program = lumora::testing::layLauncherBundle(box, LAUNCHER_BUNDLE, {});
  WindowRun run = runProgram(box.root(), program, args, box.root(), timeoutMs);
  run.log = box.exists(kLog) ? box.readFile(kLog) : "";
  return run;
}

}  // namespace

TEST(LauncherWindowRun, WithoutADisplayTheRunEndsWithMinusOneAndSaysWhy) {
  for (const char* display : {"", ":9999"}) {
    SCOPED_TRACE(display);
    Sandbox box;
    // An empty string stands for no DISPLAY variable at all, so the loop covers both an unset
    // display and one that names a server which is not running.
    if (*display)
      setenv("DISPLAY", display, 1);  // no server there
    else
      unsetenv("DISPLAY");
    const WindowRun run = runWindowed(box, {"--skipBless"});
    unsetenv("DISPLAY");
    EXPECT_EQ(run.exitCode, 255) << run.output;
    const std::string why = *display ? std::string("the display \"") + display + "\" cannot be opened"
                                     : "no display is set (DISPLAY is empty)";
    // Compares the whole of standard error, so one extra or missing line fails the test. For
    // ":9999" the reason reads: the display ":9999" cannot be opened.
    EXPECT_EQ(run.errors, "Starting Installer...\nThe installer cannot show its progress window: " + why +
                              "; --mode=silent installs without a window.\n");
    // When the variable is unset, the log line shows an empty pair of quotes.
    EXPECT_NE(run.log.find("Cannot open the display \"" + std::string(display) +
                           "\": the progress window cannot start"),
              std::string::npos)
        << run.log;
    // The workflow never started.
    EXPECT_EQ(run.log.find("Running state"), std::string::npos) << run.log;
  }
}

// A root without the folders the launcher needs: every way of starting it
// ends at once and says why on the terminal.
TEST(LauncherWindowRun, AnEmptyRootEndsEveryRunSayingWhy) {
  // Two separate folders: captures written into the root would mean it is no longer empty when the
  // launcher starts.
  lumora::testing::TempDir root("launcher-empty-root");
  lumora::testing::TempDir files("launcher-empty-files");
  unsetenv("DISPLAY");
  // Runs the bundle where it was built, since laying it out as runWindowed does would put files
  // into the root.
  const std::string program = std::string(LAUNCHER_BUNDLE) + "/Contents/MacOS/launcher";
  const std::vector<std::vector<std::string>> runs = {{}, {"--help"}, {"--mode=silent"}};
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].empty() ? "no arguments" : runs[i][0]);
    // A folder for each run keeps the output of one start from being read as that of another.
    const std::string folder = files.path() + "/run" + std::to_string(i);
    std::filesystem::create_directories(folder);
    const WindowRun run = runProgram(root.path(), program, runs[i], folder);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, "");
    // The text must name the full path of the root's tmp folder, and even "--help" gets this
    // message instead of an answer.
    EXPECT_EQ(run.errors, "The installer cannot start: the temporary folder " + root.path() + "/tmp cannot be used.\n");
  }
  std::filesystem::create_directories(files.path() + "/bless");
  // Bless mode fails in its own way on the same empty root: code 1 in place of 255, with a message
  // about the helper tool and none about the temporary folder.
  const WindowRun bless = runProgram(root.path(), program, {"--mode=blessHelper"}, files.path() + "/bless");
  EXPECT_EQ(bless.exitCode, 1);
  EXPECT_EQ(bless.errors,
            "The helper tool was not installed: the authorisation was refused or the tool could not be installed "
            "and started.\n");
}
