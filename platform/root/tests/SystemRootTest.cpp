/*
 * Checks how Mac paths map to real ones under a settable root, and back again. The root outlives
 * the call that sets it, so each test sets its own before looking at any path.
 */
#include "platform/root/SystemRoot.h"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace lumora::platform;

TEST(SystemRoot, RealRootLeavesPathsAlone) {
  setSystemRoot("/");
  EXPECT_TRUE(isRealRoot());
  EXPECT_EQ(sysPath("/Library/Logs/"), "/Library/Logs/");
  EXPECT_EQ(macPathOf("/tmp"), "/tmp");
}

TEST(SystemRoot, SandboxRootPrefixesEveryLocation) {
  setSystemRoot("/srv/sandbox///");
  EXPECT_EQ(systemRoot(), "/srv/sandbox");
  EXPECT_FALSE(isRealRoot());
  EXPECT_EQ(sysPath("/tmp"), "/srv/sandbox/tmp");
  EXPECT_EQ(sysPath("/Library/Application Support/../LaunchAgents/"),
            "/srv/sandbox/Library/Application Support/../LaunchAgents/");
  EXPECT_EQ(userHome("alice"), "/srv/sandbox/Users/alice");
  EXPECT_EQ(userHome(""), "");
  EXPECT_EQ(macPathOf("/srv/sandbox/Volumes/X"), "/Volumes/X");
  // A root matches by whole path components: "/srv/sandboxed" starts with the same text but is
  // another folder.
  EXPECT_EQ(macPathOf("/srv/sandboxed/x"), "/srv/sandboxed/x");
  EXPECT_EQ(macPathOf("/srv/sandbox"), "/");
}

TEST(SystemRoot, ChildrenInheritTheCurrentRoot) {
  // A conflicting value goes in first, so a count of one shows that the set root replaces it.
  setenv("LUMORA_ROOT", "/from/environment", 1);
  setSystemRoot("/srv/box");
  int roots = 0;
  for (const auto& e : childEnvironment())
    if (e.rfind("LUMORA_ROOT=", 0) == 0) {
      ++roots;
      EXPECT_EQ(e, "LUMORA_ROOT=/srv/box");
    }
  EXPECT_EQ(roots, 1);
}
