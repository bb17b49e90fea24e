// A root window run on an X server of the test's own that installs the
// helper process with the desktop app's packages: after the installation the
// state machine starts the helper, authenticates and re-points it, and the
// desktop app receives the pipe name the helper was given.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sstream>

#include "launcher/app/tests/InstallWorld.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"

using namespace install_world;

TEST(HelperWindowRun, TheDesktopAppGetsThePipeNameOfTheHelpersREINIT) {
  lumora::testing::XServer xserver;
  if (!xserver.running()) GTEST_SKIP() << "no X server for the window run: " << xserver.error();
  DesktopAppPackages::Options packages;
  packages.helperProcess = ZORHELPER_STANDIN;
  InstallWorld world(packages);
  const std::string pipe = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string output = world.box.root() + "/launcher-output.txt";
  int exitCode = -1;
  {
    lumora::testing::ChildProcess child(
        {world.layBundle(world.bundle()), "--skipBless=true", "--zorHelperPipeName=" + pipe},
        output);
    const int status = child.wait(240000);
    if (status != -1 && WIFEXITED(status)) exitCode = WEXITSTATUS(status);
  }
  const std::string log = world.box.exists(kLog) ? world.box.readFile(kLog) : "";
  EXPECT_EQ(exitCode, 0) << log << lumora::testing::readWholeFile(output);
  const std::vector<int> states = statesOf(log);
  const auto twelve = std::find(states.begin(), states.end(), 12);
  ASSERT_NE(twelve, states.end()) << log;
  ASSERT_NE(twelve + 1, states.end());
  EXPECT_EQ(*(twelve + 1), 16) << log;

  // The helper, from the installed package, ran as root through the whole
  // exchange and was handed the desktop app's pipe name.
  const char* record = "/private/var/db/lumora/ZORHelper/Record";
  std::vector<std::string> lines;
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    lines.clear();
    std::istringstream in(world.box.exists(record) ? world.box.readFile(record) : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return !lines.empty() && lines.back().rfind("end|", 0) == 0;
  }, std::chrono::seconds(60)));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("start|0|", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("|--pipename="), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "auth|tokens=match|pid=match|token2=yes");
  EXPECT_EQ(lines[2], "reinit|" + pipe);
  EXPECT_EQ(lines[3], "end|closed");

  const std::string launches = world.box.readFile("/private/var/db/lumora/Launches");
  EXPECT_NE(launches.find("Lumora|"), std::string::npos) << launches;
  EXPECT_NE(launches.find("|--helperBridgeName=" + pipe + "|"), std::string::npos) << launches;
}
