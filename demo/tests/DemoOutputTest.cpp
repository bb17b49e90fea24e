// A demo's output read as CI reads it, from a file or a pipe (anything but a
// terminal): each line is there while the demo still works, not all at its end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"

TEST(DemoOutput, TheDesktopDemosFirstLineArrivesWhileItRuns) {
  lumora::testing::TempDir work("desktop-demo-output");
  // The plug-in agent's part runs as "nobody", who must reach the run folder.
  ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
  const std::string output = work.path() + "/output.txt";
  lumora::testing::ChildProcess demo({DESKTOP_DEMO, work.path() + "/desktop-run"}, output);
  bool arrived = false, running = false;
  EXPECT_TRUE(lumora::testing::waitUntil(
      [&] {
        if (lumora::testing::readWholeFile(output).rfind("desktop demo\n", 0) != 0) return !demo.running();
        arrived = true;
        running = demo.running();
        return true;
      },
      std::chrono::seconds(120)));
  EXPECT_TRUE(arrived) << lumora::testing::readWholeFile(output);
  EXPECT_TRUE(running) << "the first line came only with the end of the demo";
  // The demo ends by itself and stops what it started.
  const int status = demo.wait(600000);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << lumora::testing::readWholeFile(output);
}
