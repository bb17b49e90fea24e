/*
 * Runs the descriptor-based folder functions against real files and checks both results: what the
 * call returns, with its errno, and what is on disk afterwards. The plain tests work in a
 * temporary folder and plant symlinks, hard links and a FIFO where a path-based version would be
 * led astray. The fixture tests need root: they give a sandboxed home to another user, let that
 * user put links in it, and compare a folder of root's with a snapshot taken beforehand. The order
 * matters there, because the snapshot must be taken after the folder is set up and before the call
 * under test.
 */
#include "platform/folders/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "platform/folders/Folders.h"
#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"

namespace folders = lumora::platform::folders;
namespace fs = std::filesystem;
using lumora::testing::OtherUser;
using lumora::testing::Sandbox;
using lumora::testing::TempDir;

namespace {

// lstat reports on a link itself, not on what it names, and the mask 07777 keeps the set-id and
// sticky bits. A path that cannot be read gives 0, so comparing with a non-zero mode also proves
// that the entry exists.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(FolderWalk, MakesMissingFoldersWithTheirModeAndNamesThemAsGiven) {
  TempDir dir;
  // Under this mask a plain mkdir with 0755 would give 0700, so the 0755 expected below shows that
  // the mode was set on the descriptor. The old mask is put back before the first ASSERT, which
  // could leave the test early.
  const mode_t mask = umask(077);
  std::vector<std::string> created;
  const folders::Folder made = folders::makeFolder(dir.file("a/b/c"), 0755, nullptr, &created);
  umask(mask);
  ASSERT_TRUE(made) << strerror(errno);
  EXPECT_EQ(created, (std::vector<std::string>{dir.file("a"), dir.file("a/b"), dir.file("a/b/c")}));
  for (const std::string& path : created) EXPECT_EQ(modeOf(path), 0755u) << path;
  // The descriptor is the folder made: a file made through it lands there.
  const int fd = openat(made.fd(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(fs::exists(dir.file("a/b/c/f")));

  // The list is only appended to, so it has to be emptied for the check that an existing folder
  // adds nothing.
  created.clear();
  EXPECT_TRUE(folders::makeFolder(dir.file("a/b/c"), 0700, nullptr, &created));
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(modeOf(dir.file("a/b/c")), 0755u) << "an existing folder is left as it is";

  // Only the last component, when parents are not to be made.
  EXPECT_FALSE(folders::makeFolder(dir.file("x/y"), 0700, nullptr, nullptr, false));
  // Here "x" is missing and may not be made. Below, "a" is there already, so only "y" has to be
  // made and the call succeeds.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(folders::makeFolder(dir.file("a/y"), 0700, nullptr, nullptr, false));

  std::ofstream(dir.file("file")) << "x";
  EXPECT_FALSE(folders::makeFolder(dir.file("file/z"), 0700));
  EXPECT_EQ(errno, ENOTDIR);

  // A new folder is new: whatever was there first is refused, a link too.
  EXPECT_TRUE(folders::makeNewFolder(dir.file("fresh"), 0711));
  EXPECT_EQ(modeOf(dir.file("fresh")), 0711u);
  EXPECT_FALSE(folders::makeNewFolder(dir.file("fresh"), 0711));
  EXPECT_EQ(errno, EEXIST);
  // The link names a folder that exists, so a call that followed it would find a folder; EEXIST
  // shows that the link itself counts as something in the way.
  ASSERT_EQ(symlink("fresh", dir.file("planted").c_str()), 0);
  EXPECT_FALSE(folders::makeNewFolder(dir.file("planted"), 0711));
  EXPECT_EQ(errno, EEXIST);
}

TEST(FolderWalk, FollowsLinksThatOnlyThisProcessOrRootCouldHaveMade) {
  TempDir dir;
  ASSERT_TRUE(folders::makeFolder(dir.file("real/inner"), 0755));
  ASSERT_EQ(symlink("real", dir.file("relative").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("absolute").c_str()), 0);
  // This takes two links in one walk: "chain" leads to "relative/inner", and "relative" leads on
  // to "real", ending at "real/inner".
  ASSERT_EQ(symlink("relative/inner", dir.file("chain").c_str()), 0);
  for (const char* name : {"relative/inner", "absolute/inner", "chain"}) {
    const folders::Folder f = folders::openFolder(dir.file(name));
    ASSERT_TRUE(f) << name << ": " << strerror(errno);
    // Inode numbers show that the descriptor is the real folder, whichever route the walk took to
    // it.
    struct stat a {}, b {};
    fstat(f.fd(), &a);
    stat(dir.file("real/inner").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino) << name;
  }
  // A link that names itself must end the walk with an error instead of keeping it going. The
  // errno is the same as for a link that is refused.
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  EXPECT_FALSE(folders::openFolder(dir.file("loop")));
  EXPECT_EQ(errno, ELOOP);

  // A folder others may write: a link there may be anyone's.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  EXPECT_FALSE(folders::openFolder(dir.file("relative/inner")));
  EXPECT_EQ(errno, ELOOP);
  // Writable by our own group alone (a umask of 002): still ours.
  ASSERT_EQ(chmod(dir.path().c_str(), 0770), 0);
  EXPECT_TRUE(folders::openFolder(dir.file("relative/inner")));
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  EXPECT_TRUE(folders::openFolder(dir.file("relative/inner"))) << "sticky: only ours to replace";
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);

  std::string name;
  // The trailing slash does not make an empty last component: the name is "inner", and the parent
  // is reached through the link "absolute".
  const folders::Folder parent = folders::openParent(dir.file("absolute/inner/"), name);
  ASSERT_TRUE(parent);
  EXPECT_EQ(name, "inner");
  EXPECT_FALSE(folders::openParent("/", name));
  EXPECT_FALSE(folders::openParent(dir.file(".."), name));
}

TEST(FolderWalk, RemovingATreeRemovesItsLinksButNothingTheyName) {
  TempDir dir;
  ASSERT_TRUE(folders::makeFolder(dir.file("outside/inner"), 0755));
  std::ofstream(dir.file("outside/inner/keep")) << "k";
  ASSERT_TRUE(folders::makeFolder(dir.file("tree/a/b"), 0755));
  std::ofstream(dir.file("tree/a/b/file")) << "f";
  // A removal that went down through this link would delete "outside/inner/keep", which is checked
  // after the tree is gone.
  ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("tree/a/link").c_str()), 0);
  const folders::Folder top = folders::openFolder(dir.path());
  ASSERT_TRUE(top);
  EXPECT_EQ(folders::removeTree(top.fd(), "tree"), 0);
  EXPECT_FALSE(fs::exists(dir.file("tree")));
  EXPECT_TRUE(fs::exists(dir.file("outside/inner/keep")));
  EXPECT_EQ(folders::removeTree(top.fd(), "tree"), 0) << "nothing there is no failure";
  std::ofstream(dir.file("plain")) << "p";
  EXPECT_EQ(folders::removeTree(top.fd(), "plain"), 0);
  EXPECT_FALSE(fs::exists(dir.file("plain")));
}

// A file that cannot be opened also reads as an empty string, so an expected "" does not prove
// that the file exists.
std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file opened to be written is the one at its name and nobody else's:
// not what a link there names, not a file linked in from elsewhere, and a
// FIFO put there never holds the opener.
TEST(FolderWalk, AFileOpenedForWritingIsOnlyTheOneAtItsName) {
  TempDir dir;
  std::ofstream(dir.file("elsewhere")) << "kept";
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  // "hard" and "elsewhere" are now two names of one file, so truncating through either would empty
  // both.
  ASSERT_EQ(link(dir.file("elsewhere").c_str(), dir.file("hard").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::ofstream(dir.file("plain")) << "old";
  struct Case {
    const char* name;
    int flags;
    int error;
  };
  const Case cases[] = {
      {"link", O_WRONLY | O_TRUNC, ELOOP},
      {"link", O_RDONLY, ELOOP},
      {"hard", O_WRONLY | O_TRUNC, EMLINK},
      {"fifo", O_RDWR, EINVAL},
      {"plain", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an errno left by the previous case cannot pass for this one's.
    errno = 0;
    const int fd = folders::openFile(dir.file(c.name), c.flags, 0600);
    if (fd >= 0) close(fd);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, c.error);
  }
  // Two of the cases asked for O_TRUNC through other names of this file. Its content is still
  // there only if the refusal came before any truncation.
  EXPECT_EQ(contentOf(dir.file("elsewhere")), "kept");
  const int fd = folders::openFile(dir.file("plain"), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  // The caller must get a descriptor that blocks as usual, whatever was done to keep a FIFO from
  // holding the open.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
  EXPECT_EQ(contentOf(dir.file("plain")), "");
}

TEST(FolderWalk, ACopyKeepsBytesAndModeButFollowsNoLink) {
  TempDir dir;
  std::ofstream(dir.file("from")) << "bytes";
  // The execute bits matter here: a file newly made by ofstream has none, so 0750 on the copy must
  // come from the source.
  ASSERT_EQ(chmod(dir.file("from").c_str(), 0750), 0);
  ASSERT_EQ(symlink(dir.file("from").c_str(), dir.file("link").c_str()), 0);
  std::ofstream(dir.file("taken")) << "kept";
  const folders::Folder top = folders::openFolder(dir.path());
  ASSERT_TRUE(top);
  EXPECT_EQ(folders::copyFile(top.fd(), "from", top.fd(), "to"), 0);
  EXPECT_EQ(contentOf(dir.file("to")), "bytes");
  EXPECT_EQ(modeOf(dir.file("to")), 0750u);
  EXPECT_EQ(folders::copyFile(top.fd(), "link", top.fd(), "to2"), ELOOP);
  EXPECT_EQ(folders::copyFile(top.fd(), "from", top.fd(), "taken"), EEXIST);
  // At the target a link is simply an entry in the way, hence EEXIST, while a link as the source
  // gives ELOOP.
  EXPECT_EQ(folders::copyFile(top.fd(), "from", top.fd(), "link"), EEXIST);
  EXPECT_EQ(contentOf(dir.file("taken")), "kept");
  EXPECT_FALSE(fs::exists(dir.file("to2")));
  // The rest gives a file to another user, which takes root.
  if (geteuid() != 0) return;
  // Another user's set-id program copied by root is no set-id program of root's.
  OtherUser user;
  ASSERT_TRUE(lumora::testing::nobodyUser(user));
  ASSERT_EQ(chown(dir.file("from").c_str(), user.uid, user.gid), 0);
  // The mode is set after the owner, because changing the owner can clear the set-id bits. The
  // copy then has to turn 04755 into 0755, since the source is not root's.
  ASSERT_EQ(chmod(dir.file("from").c_str(), 04755), 0);
  EXPECT_EQ(folders::copyFile(top.fd(), "from", top.fd(), "claimed"), 0);
  EXPECT_EQ(modeOf(dir.file("claimed")), 0755u);
}

// Root works in the home of another user, who swaps a folder of it for a
// link to a folder of root's. What the link names must stay as it was.
class UserFolderAttack : public ::testing::Test {
 public:
  // The sandbox has to exist before home and victim can be asked for, and reset() needs both paths
  // and the user.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
    ASSERT_TRUE(lumora::testing::nobodyUser(user));
    Sandbox::Options options;
    options.consoleUser = "nobody";
    sandbox.emplace(options);
    home = sandbox->home();
    victim = sandbox->path("/private/victim");
    reset();
  }
  // A fresh home of the user's and a folder of root's with a secret file.
  void reset() {
    // Cases leave links behind in the home. remove_all deletes a link itself without following it,
    // so clearing the home does not reach into victim.
    fs::remove_all(home);
    fs::remove_all(victim);
    sandbox->makeDir("/Users/nobody");
    ASSERT_EQ(chown(home.c_str(), user.uid, user.gid), 0);
    sandbox->makeDir("/private/victim/Logs");
    const std::string secret = sandbox->writeFile("/private/victim/secret", "root's own");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    // Taken last, after the chmod, so that it describes the finished folder.
    before = lumora::testing::folderSnapshot(victim);
  }
  // The link is made as the other user, relative to the descriptor of the home, so it belongs to
  // that user. The name must still be free, or symlinkat fails.
  void plantLink(const std::string& name) {
    ASSERT_TRUE(lumora::testing::asOtherUser(user, home, [&](int fd) {
      return symlinkat(victim.c_str(), fd, name.c_str()) == 0;
    }));
  }
  // For a folder that is already there: it is moved aside, so "Library" is found as
  // "Library.moved" afterwards, and the link takes its name.
  void swapForLink(const std::string& name) {
    ASSERT_TRUE(lumora::testing::asOtherUser(
        user, home, [&](int fd) { return lumora::testing::swapForLink(fd, name, victim); }));
  }

  OtherUser user;
  // Optional because it is built in SetUp, once root is confirmed and the options are filled in.
  std::optional<Sandbox> sandbox;
  std::string home;
  std::string victim;
  std::map<std::string, std::string> before;
};

TEST_F(UserFolderAttack, NoStepFollowsALinkTheUserPutInTheHome) {
  struct Case {
    const char* name;
    std::function<void(UserFolderAttack&)> run;
  };
  const Case cases[] = {
      {"folders made below a planted link",
       [](UserFolderAttack& t) {
         // The walk reaches "Library" in a folder the user owns and stops there, before "Logs"
         // could be made inside victim.
         t.plantLink("Library");
         std::vector<std::string> created;
         EXPECT_FALSE(folders::makeFolders(t.home + "/Library/Logs/Lumora", 0700, &created));
         EXPECT_EQ(errno, ELOOP);
         folders::handToHomeOwner(created);
       }},
      {"the user's folder looked up through a planted link",
       [](UserFolderAttack& t) {
         t.plantLink("Library");
         lumora::platform::users::UserEntry entry;
         ASSERT_TRUE(lumora::platform::users::lookupUser("nobody", entry));
         // userDirectory builds its path from this field, so the sandbox's home replaces the one
         // the lookup gave.
         entry.home = t.home;
         std::string out;
         EXPECT_FALSE(folders::userDirectory(folders::Directory::ApplicationSupport, entry, out));
       }},
      {"folders handed over after one became a link",
       [](UserFolderAttack& t) {
         std::vector<std::string> created;
         ASSERT_TRUE(folders::makeFolders(t.home + "/Library/Logs", 0700, &created));
         // The user can rename "Library" although root made it, because the user owns the home
         // that holds it. The list still names "Library", now a link, and "Library/Logs", whose
         // parent is now reached through that link.
         t.swapForLink("Library");
         folders::handToHomeOwner(created);
         // What was made stays root's where it went; nothing else changes.
         EXPECT_EQ(modeOf(t.home + "/Library.moved/Logs"), 0700u);
       }},
      {"a made file handed over after its folder became a link",
       [](UserFolderAttack& t) {
         std::vector<std::string> created;
         ASSERT_TRUE(folders::makeFolders(t.home + "/Library", 0700, &created));
         t.swapForLink("Library");
         // Through the link this path names root's secret: a regular file with one hard link,
         // owned by this process, which handEntryTo would accept. Only openParent's refusal to
         // follow "Library" keeps it from being given away.
         folders::handToHomeOwner({t.home + "/Library/secret"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a home without the last one's links and a new snapshot to be compared with.
    reset();
    c.run(*this);
    EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
  }
}

TEST_F(UserFolderAttack, FoldersMadeInTheHomeStillGoToItsUser) {
  std::vector<std::string> created;
  // The home is fresh, so the list holds "Library" and "Library/Logs", and the loop below checks
  // both.
  ASSERT_TRUE(folders::makeFolders(home + "/Library/Logs", 0700, &created));
  folders::handToHomeOwner(created);
  for (const std::string& path : created) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid) << path;
  }
  // A file the user linked in from elsewhere is not theirs to get.
  ASSERT_EQ(link((victim + "/secret").c_str(), (home + "/Library/hard").c_str()), 0);
  // No symlink is on this path, so the walk succeeds and the file's second hard link is what must
  // stop the change of owner. An owner belongs to the file, not to a name, so victim's secret
  // would change hands too.
  folders::handToHomeOwner({home + "/Library/hard"});
  EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
}
