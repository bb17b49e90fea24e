// Root extracts into a folder a user owns. The user swaps a folder of the
// destination's path, or an entry of it, for a link to a folder of root's:
// nothing there may be made, written or get another mode.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "testing/ZipWriter.h"
#include "utility-services/archives/UnzipHandler.h"

namespace fs = std::filesystem;
using lumora::testing::OtherUser;
using lumora::testing::Sandbox;
using lumora::testing::ZipWriter;

namespace {

class ExtractFolderAttack : public ::testing::Test {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_TRUE(lumora::testing::nobodyUser(user));
    sandbox.emplace();
    work = sandbox->path("/Users/nobody/Work");
    victim = sandbox->path("/private/victim");
    archive = sandbox->path("/private/package.zip");
    ZipWriter zip;
    zip.addDirectory("dest/");
    zip.addFile("dest/part", "from the archive");
    ASSERT_TRUE(zip.write(archive));
  }
  // The user's folder with a subfolder and a file in it, and root's folder
  // laid out as the destination would be.
  void reset() {
    fs::remove_all(work);
    fs::remove_all(victim);
    sandbox->writeFile("/Users/nobody/Work/job/part", "the user's");
    for (const std::string& path : {work, work + "/job", work + "/job/part"})
      ASSERT_EQ(chown(path.c_str(), user.uid, user.gid), 0);
    sandbox->makeDir("/private/victim/dest");
    for (const char* name : {"/private/victim/part", "/private/victim/dest/part"}) {
      const std::string file = sandbox->writeFile(name, "root's own");
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    before = lumora::testing::folderSnapshot(victim);
  }
  void swap(const std::string& folder, const std::string& name, const std::string& target) {
    ASSERT_TRUE(lumora::testing::asOtherUser(
        user, folder, [&](int fd) { return lumora::testing::swapForLink(fd, name, target); }));
  }
  void swapJob() { swap(work, "job", victim); }

  OtherUser user;
  std::optional<Sandbox> sandbox;
  std::string work, victim, archive;
  std::map<std::string, std::string> before;
};

TEST_F(ExtractFolderAttack, NoStepFollowsALinkTheUserPutInThePath) {
  struct Case {
    const char* name;
    std::function<bool(ExtractFolderAttack&)> run;
  };
  const Case cases[] = {
      {"an archive extracted into a destination reached through a swapped folder",
       [](ExtractFolderAttack& t) {
         t.swapJob();
         UnzipHandler handler;
         return handler.unzip(t.archive.c_str(), (t.work + "/job/dest").c_str(), true,
                              UnzipHandler::kEntryMode);
       }},
      {"a folder made below a folder swapped for a link",
       [](ExtractFolderAttack& t) {
         t.swapJob();
         return UnzipHandler::createFolder((t.work + "/job/dest/new").c_str());
       }},
      {"a file's folders made below a folder swapped for a link",
       [](ExtractFolderAttack& t) {
         t.swapJob();
         return UnzipHandler::createFilePath((t.work + "/job/dest/new/file").c_str());
       }},
      {"a mode set below a folder swapped for a link",
       [](ExtractFolderAttack& t) {
         t.swapJob();
         return UnzipHandler::setAttribute((t.work + "/job/part").c_str(), 0100666);
       }},
      {"a mode set on an entry swapped for a link",
       [](ExtractFolderAttack& t) {
         t.swap(t.work + "/job", "part", t.victim + "/part");
         return UnzipHandler::setAttribute((t.work + "/job/part").c_str(), 0100666);
       }},
      {"a mode set on a hard link to another file",
       [](ExtractFolderAttack& t) {
         // As a user can make one where hard links to others' files are allowed.
         fs::remove(t.work + "/job/part");
         fs::create_hard_link(t.victim + "/part", t.work + "/job/part");
         t.before = lumora::testing::folderSnapshot(t.victim);
         return UnzipHandler::setAttribute((t.work + "/job/part").c_str(), 0100666);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    EXPECT_FALSE(c.run(*this));
    EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
  }
}

// In a folder of the user's that nobody tampers with, extraction still works.
TEST_F(ExtractFolderAttack, ExtractionStillWorksInAnUntouchedUserFolder) {
  reset();
  UnzipHandler handler;
  ASSERT_TRUE(handler.unzip(archive.c_str(), (work + "/job").c_str(), false, UnzipHandler::kEntryMode));
  EXPECT_TRUE(fs::is_regular_file(work + "/job/dest/part"));
  EXPECT_TRUE(UnzipHandler::setAttribute((work + "/job/part").c_str(), 0100640));
  EXPECT_EQ(fs::status(work + "/job/part").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
