/*
 * Checks how the console user, the login user and the owner of a home are chosen, with a sandbox
 * as system root. The user database is still the host's, so the tests count on "nobody" and
 * "daemon" existing there and on "alice" and "ghost-user" being absent.
 */
#include "platform/users/Users.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"
#include "testing/Sandbox.h"

using namespace lumora::platform;
using lumora::testing::Sandbox;

TEST(ConsoleUser, SettingThenSudoUserThenTheRealUser) {
  Sandbox sb;
  users::ConsoleUser console;
  sb.setConsoleUser("nobody");
  ASSERT_TRUE(users::consoleUser(console));
  EXPECT_EQ(console.name, "nobody");
  EXPECT_TRUE(console.known);
  // The uid that Linux systems commonly give to "nobody".
  EXPECT_EQ(console.uid, 65534u);

  // The blanks around the name must be trimmed away, and an unknown name is still reported.
  sb.writeFile(files::kConsoleUserFile, "  alice \n");
  ASSERT_TRUE(users::consoleUser(console));
  EXPECT_EQ(console.name, "alice");
  EXPECT_FALSE(console.known);

  sb.writeFile(files::kConsoleUserFile, "");
  EXPECT_FALSE(users::consoleUser(console));  // nobody logged in

  // SUDO_USER gets its turn only if the console user file cannot be opened; an empty file, as
  // above, would end the search.
  sb.setConsoleUser("");
  setenv("SUDO_USER", "daemon", 1);
  ASSERT_TRUE(users::consoleUser(console));
  EXPECT_EQ(console.name, "daemon");
  unsetenv("SUDO_USER");
  ASSERT_TRUE(users::consoleUser(console));
  users::UserEntry self;
  ASSERT_TRUE(users::lookupUser(getuid(), self));
  EXPECT_EQ(console.name, self.name);
}

TEST(LoginUser, RootActsForTheConsoleUserOthersForThemselves) {
  Sandbox sb;
  sb.setConsoleUser("nobody");
  users::UserEntry login;
  ASSERT_TRUE(users::loginUser(login));
  // The outcome depends on who runs the test: root acts for "nobody", another user for itself.
  if (geteuid() == 0) {
    EXPECT_EQ(login.name, "nobody");
    EXPECT_EQ(login.home, sb.path("/Users/nobody"));
  } else {
    EXPECT_EQ(login.uid, geteuid());
  }
}

TEST(HomeOwner, FoldersInsideAKnownUsersHome) {
  Sandbox sb;
  sb.setConsoleUser("nobody");
  users::UserEntry owner;
  EXPECT_TRUE(users::homeOwnerOf(sb.path("/Users/nobody/Library"), owner));
  EXPECT_EQ(owner.uid, 65534u);
  // "daemon" is not the console user, so unless it runs the test itself its name is taken from the
  // path below /Users.
  EXPECT_TRUE(users::homeOwnerOf(sb.path("/Users/daemon/x/y"), owner));
  EXPECT_EQ(owner.name, "daemon");
  EXPECT_FALSE(users::homeOwnerOf(sb.path("/Users/nobody"), owner));  // the home itself
  EXPECT_FALSE(users::homeOwnerOf(sb.path("/Users/Shared/x"), owner));
  EXPECT_FALSE(users::homeOwnerOf(sb.path("/Users/ghost-user/x"), owner));
  EXPECT_FALSE(users::homeOwnerOf(sb.path("/Library/x"), owner));
}
