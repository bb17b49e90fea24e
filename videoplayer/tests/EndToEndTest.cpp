// The desktop app's side end to end in one sandbox: installer media's sample
// install, then the desktop app's host with the core module as the service
// instance, the command centre in bus mode, the analytics extension, the video
// player, the two container applets and a daemon remote helper, headless
// (testing/desktoproad).

#include <gtest/gtest.h>

#include <functional>

#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/desktoproad/DesktopRoad.h"

using lumora::testing::DesktopRoad;

namespace {

DesktopRoad::Built built() {
  DesktopRoad::Built b;
  b.core = CORE_MODULE;
  b.videoplayer = VIDEOPLAYER_MODULE;
  b.videoplayerResources = VIDEOPLAYER_RESOURCES;
  b.qzdContainer = QZD_APPLET;
  b.r7Container = R7_APPLET;
  b.commandCentre = CMDCNTR_COREEXT;
  b.analytics = ANALYTICS_COREEXT;
  b.packageLibrary = ZARVOPKR_STANDIN;
  b.desktopApp = DESKTOPAPP_STANDIN;
  b.engineBundle = INSTALLENGINE_BUNDLE;
  b.codesign = CODESIGN_STANDIN;
  b.remoteHelper = REMOTEHELPER_STANDIN;
  return b;
}

// Every check of the step; true when all held.
bool holds(const DesktopRoad::Step& step) {
  for (const auto& check : step.checks) EXPECT_TRUE(check.ok) << step.title << ": " << check.what;
  return step.ok();
}

}  // namespace

TEST(DesktopEndToEnd, TheDesktopAppsSideInOrder) {
  lumora::testing::Sandbox box;
  lumora::testing::TempDir work;
  DesktopRoad road(box, work.path(), built());
  const std::vector<std::function<DesktopRoad::Step()>> steps = {
      [&] { return road.install(); },      [&] { return road.start(); },
      [&] { return road.openPlayer(); },   [&] { return road.pageMessages(); },
      [&] { return road.askAndClose(); },  [&] { return road.helperKeptAlive(); },
      [&] { return road.finish(); },
  };
  // Each step stands on the one before.
  for (const auto& step : steps) ASSERT_TRUE(holds(step()));
}
