// A root process writes its logs in the console user's Logs folder. The user
// swaps a folder of that path for a link to a folder of root's: no log step
// may make, change, remove or read anything where the link points.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "utility/LogFile.h"
#include "utility/LogHelpers.h"
#include "utility/LogTargetDefault.h"

namespace fs = std::filesystem;
using lumora::testing::OtherUser;
using lumora::testing::Sandbox;

namespace {

// A file that cannot be opened reads as empty, so a search for a text in it finds nothing.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs log steps as root while another user owns the home. Each case of the first test starts with
// reset, swaps one folder for a link and calls the step; the snapshot in before then shows whether
// the linked folder stayed as it was.
class LogFolderAttack : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
    ASSERT_TRUE(lumora::testing::nobodyUser(user));
    Sandbox::Options options;
    options.consoleUser = "nobody";
    sandbox.emplace(options);
    home = sandbox->home();
    logs = home + "/Library/Logs";
    victim = sandbox->path("/private/victim");
  }
  // The user's home and Logs folder, the program's log folder in it as a root
  // process leaves it, and a folder of root's with a log-like entry and a secret.
  void reset() {
    // remove_all deletes a link itself and not what it points to, so a link left by the previous
    // case goes without touching the linked tree.
    fs::remove_all(home);
    fs::remove_all(victim);
    // Parents come first, so each listed level is made and handed over in turn. Making only the
    // deepest one would leave the folders above it to root.
    for (const std::string& dir : {home, home + "/Library", logs, logs + "/Lumora", logs + "/Lumora/ZQZ"}) {
      fs::create_directories(dir);
      ASSERT_EQ(chown(dir.c_str(), user.uid, user.gid), 0);
    }
    sandbox->makeDir("/private/victim/ZQZ");
    // This name has the form of a rotated copy, and its date is older than the one day used in the
    // pruning case, so pruning through the link would pick it.
    sandbox->writeFile("/private/victim/ZQZ " + stamp + ".log", "root's old log\n");
    sandbox->writeFile("/private/victim/ZQZ.log", "root's live log\n");
    const std::string secret = sandbox->writeFile("/private/victim/secret", "root's own\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    // Taken after the last change to the folder, as any later one would count as a failure.
    before = lumora::testing::folderSnapshot(victim);
  }
  void swapForLink(const std::string& folder, const std::string& name, std::string target = {}) {
    if (target.empty()) target = victim;
    ASSERT_TRUE(lumora::testing::asOtherUser(
        user, folder, [&](int fd) { return lumora::testing::swapForLink(fd, name, target); }));
  }

  const std::string stamp = "2001-02-03 04-05-06";
  OtherUser user;
  std::optional<Sandbox> sandbox;
  std::string home, logs, victim;
  std::map<std::string, std::string> before;
};

}  // namespace

TEST_F(LogFolderAttack, NoLogStepGoesWhereTheUsersLinkPoints) {
  struct Case {
    const char* name;
    std::function<void(LogFolderAttack&)> run;
  };
  const Case cases[] = {
      {"the default log folder made and handed over below a link",
       [](LogFolderAttack& t) {
         t.swapForLink(t.logs, "Lumora", t.victim + "/ZQZ");
         kiva::LogTargetDefault target("ZQZ");
         EXPECT_FALSE(target.setLogFile("ZQZ.log", nullptr));
       }},
      {"a log file opened below a link",
       [](LogFolderAttack& t) {
         t.swapForLink(t.logs + "/Lumora", "ZQZ");
         bool created = false;
         int modeError = 0;
         // The link is a folder in the middle of the path, which O_NOFOLLOW on the last part alone
         // would not notice. ELOOP tells this refusal from other failures, such as a missing
         // folder.
         EXPECT_EQ(kiva::detail::openLogFile(t.logs + "/Lumora/ZQZ/Engine.log", true, created,
                                             modeError),
                   -1);
         EXPECT_EQ(errno, ELOOP);
       }},
      {"old copies pruned after the folder became a link",
       [](LogFolderAttack& t) {
         kiva::LogTargetDefault target("ZQZ");
         // Placed while the folder is still real, so a check of the path made only at placement
         // would not cover the later steps.
         ASSERT_TRUE(target.setLogFile("ZQZ.log", (t.logs + "/Lumora/ZQZ").c_str()));
         t.swapForLink(t.logs + "/Lumora", "ZQZ");
         target.removeLogFilesBeforeNDays(1);
         target.removeLogFilesExceptLastN(1);
       }},
      {"the live log renamed after the folder became a link",
       [](LogFolderAttack& t) {
         kiva::LogTargetDefault target("ZQZ");
         ASSERT_TRUE(target.setLogFile("ZQZ.log", (t.logs + "/Lumora/ZQZ").c_str()));
         t.swapForLink(t.logs + "/Lumora", "ZQZ");
         // The linked folder has a ZQZ.log too, so a step that simply used the path again would
         // move or empty root's file.
         EXPECT_FALSE(target.renameLogFile());
         EXPECT_FALSE(target.cleanFile());
       }},
      {"a folder of the user's removed through a link",
       [](LogFolderAttack& t) {
         t.swapForLink(t.home, "Library");
         EXPECT_FALSE(KIVAUtils::FileUtils::DeleteDirectoryAtPath(t.home + "/Library/ZQZ", true));
         EXPECT_FALSE(KIVAUtils::FileUtils::DeleteFileAtPath(t.home + "/Library/secret"));
       }},
      {"the user's folder made through a link",
       [](LogFolderAttack& t) {
         t.swapForLink(t.home, "Library");
         EXPECT_FALSE(KIVAUtils::FileUtils::CreateDirectoryAtPathEx(t.home + "/Library/Logs/New", nullptr, true));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.run(*this);
    EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
  }
}

TEST_F(LogFolderAttack, AFileBehindALinkIsNotCopiedIntoTheUsersLog) {
  reset();
  const std::string copy = logs + "/Lumora/ZQZ/copy.log";
  ASSERT_TRUE(lumora::testing::asOtherUser(user, logs, [&](int fd) {
    return symlinkat(victim.c_str(), fd, "Linked") == 0;
  }));
  // The secret itself is a regular file and only its parent folder is a link, so a check of the
  // last path part alone would let the copy through.
  EXPECT_FALSE(kiva::copyContentOfFileToFile(logs + "/Linked/secret", copy, false));
  EXPECT_EQ(readAll(copy).find("root's own"), std::string::npos);
}
