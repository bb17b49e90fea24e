// Root moves files within a folder a user owns. The user swaps a folder of
// either path for a link to a folder of root's: nothing there may move,
// appear or be replaced.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"

namespace fs = std::filesystem;
using KIVAUtils::FileUtils;
using lumora::testing::OtherUser;
using lumora::testing::Sandbox;

namespace {

// Sets up two folders: one that belongs to the user nobody, and one of root's that must stay
// untouched. A case rebuilds both with reset, has the user swap the job folder for a link with
// swapJob, runs a move as root and compares root's folder with its snapshot.
class MoveFolderAttack : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_TRUE(lumora::testing::nobodyUser(user));
    // Created after the check for root, which is why the member is optional: a skipped test builds
    // no sandbox.
    sandbox.emplace();
    folder = sandbox->path("/Users/nobody/Work");
    victim = sandbox->path("/private/victim");
  }
  // The user's folder with a file and a subfolder in it, and root's folder
  // with files of the names the moves use.
  void reset() {
    // The previous case left job as a link. remove_all deletes a link itself and does not enter
    // its target, so the user's tree can be rebuilt from real folders.
    fs::remove_all(folder);
    fs::remove_all(victim);
    sandbox->writeFile("/Users/nobody/Work/job/from", "the user's");
    sandbox->writeFile("/Users/nobody/Work/from", "the user's");
    for (const std::string& path : {folder, folder + "/job", folder + "/job/from", folder + "/from"})
      ASSERT_EQ(chown(path.c_str(), user.uid, user.gid), 0);
    for (const char* name : {"/private/victim/from", "/private/victim/to"}) {
      const std::string file = sandbox->writeFile(name, "root's own");
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    // Taken last, once the files have their final mode, so that a difference later comes from the
    // move.
    before = lumora::testing::folderSnapshot(victim);
  }
  void swapJob() {
    // The swap runs with the user's own rights, as it could happen in a folder that user owns.
    ASSERT_TRUE(lumora::testing::asOtherUser(
        user, folder, [&](int fd) { return lumora::testing::swapForLink(fd, "job", victim); }));
  }

  OtherUser user;
  std::optional<Sandbox> sandbox;
  std::string folder, victim;
  std::map<std::string, std::string> before;
};

TEST_F(MoveFolderAttack, NoMoveFollowsALinkTheUserPutInThePath) {
  struct Case {
    const char* name;
    // The lambdas capture nothing and reach the paths through the fixture passed to them.
    std::function<bool(MoveFolderAttack&)> move;
  };
  const Case cases[] = {
      {"moved out of a folder swapped for a link",
       [](MoveFolderAttack& t) { return FileUtils::MovePathToPath(t.folder + "/job/from", t.folder + "/to"); }},
      {"moved out of it, copying when the rename fails",
       [](MoveFolderAttack& t) {
         return FileUtils::MovePathToPath(t.folder + "/job/from", t.folder + "/to", false, true);
       }},
      {"moved over a file of a folder swapped for a link",
       [](MoveFolderAttack& t) { return FileUtils::MovePathToPath(t.folder + "/from", t.folder + "/job/to"); }},
      {"renamed out of a folder swapped for a link",
       [](MoveFolderAttack& t) { return FileUtils::RenamePathToPath(t.folder + "/job/from", t.folder + "/to"); }},
      {"renamed over a file of a folder swapped for a link",
       [](MoveFolderAttack& t) { return FileUtils::RenamePathToPath(t.folder + "/from", t.folder + "/job/to"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    swapJob();
    EXPECT_FALSE(c.move(*this));
    // A false answer is not enough: the move could have changed root's files before it failed.
    EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
  }
}

}  // namespace
