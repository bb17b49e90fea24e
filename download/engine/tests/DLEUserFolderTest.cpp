// The engine runs as root and downloads into a folder the caller names,
// which may be a user's. The user swaps the download's folder or a file of
// it for a link to a folder of root's between two steps: what the link
// names must stay as it was.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "download/engine/DLEFileUtil.h"
#include "download/engine/ZORDFileManager.h"
#include "download/engine/dleUtilities.h"
#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"

namespace fs = std::filesystem;
using lumora::testing::OtherUser;
using lumora::testing::Sandbox;

namespace {

// Holds the user's folder, root's folder and a snapshot of the latter. SetUp only works out the
// paths; a test calls reset before it touches a file, and again for a further case.
class DownloadFolderAttack : public ::testing::Test {
 public:
  void SetUp() override {
    // The skip leaves SetUp before the sandbox exists, which is why that member is optional.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_TRUE(lumora::testing::nobodyUser(user));
    sandbox.emplace();
    downloads = sandbox->path("/Users/nobody/Downloads");
    job = downloads + "/job";
    victim = sandbox->path("/private/victim");
  }
  // The user's download folder with the job's folder in it, both theirs,
  // and a folder of root's holding files of the names the job uses.
  void reset() {
    // remove_all deletes a link itself and not what it points to, so a job link left by the case
    // before does no harm to the victim folder here.
    fs::remove_all(downloads);
    fs::remove_all(victim);
    sandbox->makeDir("/Users/nobody/Downloads/job");
    // The folders need to belong to the user, or the user could not replace entries in them.
    for (const std::string& dir : {downloads, job})
      ASSERT_EQ(chown(dir.c_str(), user.uid, user.gid), 0);
    sandbox->makeDir("/private/victim/sub");
    // These names match those the steps use below the job folder. A step that followed the link
    // would therefore find a real file to change or delete, instead of failing merely because
    // nothing was there.
    for (const char* name : {"/private/victim/part", "/private/victim/part.zord",
                             "/private/victim/sub/kept"}) {
      const std::string file = sandbox->writeFile(name, "root's own");
      ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    }
    // Taken last, so that the setup itself does not count as a change.
    before = lumora::testing::folderSnapshot(victim);
  }
  // The entry `name` of `folder` (as the user sees it) becomes a link to
  // `target`; an entry already there is moved aside first.
  void swap(const std::string& folder, const std::string& name, const std::string& target) {
    ASSERT_TRUE(lumora::testing::asOtherUser(user, folder, [&](int fd) {
      struct stat st {};
      // Looks at the entry itself, so a link already there counts as an entry even if its target
      // is gone. Without any entry the link is simply created.
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return lumora::testing::swapForLink(fd, name, target);
      return symlinkat(target.c_str(), fd, name.c_str()) == 0;
    }));
  }
  // Replaces a folder in the middle of the path: job + "/part" then leads to root's part, although
  // its last component is no link.
  void swapJob() { swap(downloads, "job", victim); }
  // Replaces the last component only; the folder around it is still the user's real one.
  void swapPart() { swap(job, "part", victim + "/part"); }

  OtherUser user;
  std::optional<Sandbox> sandbox;
  std::string downloads, job, victim;
  std::map<std::string, std::string> before;
};

// `text` as one gzip member, as a server's gzipped answer arrives.
std::string gzipped(const std::string& text) {
  z_stream z{};
  // Window bits 31 are 15 for a 32 KiB window plus 16, which makes zlib write a gzip header and
  // trailer.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the largest possible output, so a single deflate call with Z_FINISH has to
  // reach the end of the stream; the string is cut to the real length afterwards.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ZORDFileManager::DownloadFacts someFacts() {
  ZORDFileManager::DownloadFacts facts;
  facts.serverPath = "http://127.0.0.1:8080/files/app.zip";
  facts.etag = "\"5f1-abc\"";
  facts.segmentSize = 65536;
  // Three whole segments, 3 * 65536 = 196608 bytes, with nothing downloaded yet, so both sizes are
  // equal.
  facts.bytesToDownload = facts.fileSize = 3 * facts.segmentSize;
  return facts;
}

// Each case makes the swap and then tries one file step. Two things must hold: the step reports
// failure, and root's folder equals its snapshot. Either alone would miss a step that does damage
// and then fails, or one that claims success.
TEST_F(DownloadFolderAttack, NoFileStepFollowsALinkTheUserPutInTheFolder) {
  struct Case {
    const char* name;
    std::function<void(DownloadFolderAttack&)> run;
  };
  const Case cases[] = {
      {"a partial file made where the user put a link",
       [](DownloadFolderAttack& t) {
         t.swapPart();
         uint64_t error = 0;
         EXPECT_FALSE(dleUtilities::createFile((t.job + "/part").c_str(), error));
       }},
      {"a partial file made in a folder swapped for a link",
       [](DownloadFolderAttack& t) {
         t.swapJob();
         uint64_t error = 0;
         EXPECT_FALSE(dleUtilities::createFile((t.job + "/part").c_str(), error));
       }},
      {"a partial file sized after it became a link",
       [](DownloadFolderAttack& t) {
         uint64_t error = 0;
         ASSERT_TRUE(dleUtilities::createFile((t.job + "/part").c_str(), error));
         // The swap comes after a successful creation, so a check made then is worth nothing now;
         // extendFileSize has to look at the file again.
         t.swapPart();
         EXPECT_FALSE(dleUtilities::extendFileSize((t.job + "/part").c_str(), error, 4096, false));
       }},
      {"a partial file that is a hard link to another file",
       [](DownloadFolderAttack& t) {
         // As a user can make one where hard links to others' files are allowed.
         ASSERT_EQ(link((t.victim + "/part").c_str(), (t.job + "/part").c_str()), 0);
         // The new hard link raises the link count of root's file, so the snapshot is taken again
         // to keep that out of the comparison. A hard link is no symbolic link, and refusing to
         // follow links does not catch it: both names are one file, and extending it would grow
         // root's 10 bytes to 4096.
         t.before = lumora::testing::folderSnapshot(t.victim);
         uint64_t error = 0;
         EXPECT_FALSE(dleUtilities::extendFileSize((t.job + "/part").c_str(), error, 4096, false));
         DLEFileUtil file;
         EXPECT_FALSE(file.init(t.job + "/part", DLEFileUtil::FILE_MODE_READ_WRITE));
       }},
      {"downloaded bytes written after the partial file became a link",
       [](DownloadFolderAttack& t) {
         uint64_t error = 0;
         ASSERT_TRUE(dleUtilities::createFile((t.job + "/part").c_str(), error));
         t.swapPart();
         DLEFileUtil file;
         // Expected to fail. If it does open, the write goes ahead so that the damage also shows
         // in the snapshot.
         if (file.init(t.job + "/part", DLEFileUtil::FILE_MODE_READ_WRITE)) {
           const uint8_t bytes[] = {'x', 'y', 'z'};
           (void)file.writeSegment(0, bytes, sizeof bytes);
           ADD_FAILURE() << "opened through the link";
         }
       }},
      {"a partial file deleted in a folder swapped for a link",
       [](DownloadFolderAttack& t) {
         t.swapJob();
         uint64_t error = 0;
         EXPECT_FALSE(dleUtilities::deleteFile((t.job + "/part").c_str(), error));
       }},
      {"a finished file renamed in a folder swapped for a link",
       [](DownloadFolderAttack& t) {
         t.swapJob();
         uint64_t error = 0;
         // The new name comes first and the old one second. Through the link, root's part would
         // become final.
         EXPECT_FALSE(dleUtilities::renameFile((t.job + "/final").c_str(),
                                               (t.job + "/part").c_str(), error));
       }},
      {"a folder removed below a folder swapped for a link",
       [](DownloadFolderAttack& t) {
         t.swapJob();
         uint64_t error = 0;
         EXPECT_FALSE(dleUtilities::deleteDirectory((t.job + "/sub").c_str(), error));
       }},
      {"a gzip answer inflated to where the user put a link",
       [](DownloadFolderAttack& t) {
         t.sandbox->writeFile("/Users/nobody/Downloads/job/part.gz", gzipped("from the server"));
         // The archive lies in the real folder; only the output name is a link, so following it
         // would overwrite root's part.
         t.swap(t.job, "final", t.victim + "/part");
         bool overLimit = false;
         EXPECT_FALSE(KIVAUtils::FileUtils::GunzipFile(t.job + "/part.gz", t.job + "/final", 0, overLimit));
       }},
      {"a resume file started afresh in a folder swapped for a link",
       [](DownloadFolderAttack& t) {
         t.swapJob();
         ZORDFileManager resume;
         EXPECT_FALSE(resume.createForFreshStart(t.job + "/part.zord", someFacts()));
       }},
      {"a resume file reset after its folder became a link",
       [](DownloadFolderAttack& t) {
         ZORDFileManager resume;
         ASSERT_TRUE(resume.createForFreshStart(t.job + "/part.zord", someFacts()));
         // The manager was set up while the folder was real and keeps working on that file, so
         // reset and delete must each notice the change themselves.
         t.swapJob();
         EXPECT_FALSE(resume.resetZORDFile());
         EXPECT_FALSE(resume.deleteZORDFile());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from fresh folders, as the one before left a link behind.
    reset();
    c.run(*this);
    EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
  }
}

// The same steps in a folder of the user's that nobody tampers with still work.
TEST_F(DownloadFolderAttack, TheStepsStillWorkInAnUntouchedUserFolder) {
  // Guards the test above against passing for the wrong reason: steps that always failed would
  // satisfy its checks too.
  reset();
  uint64_t error = 0;
  const std::string part = job + "/part";
  ASSERT_TRUE(dleUtilities::createFile(part.c_str(), error));
  ASSERT_TRUE(dleUtilities::extendFileSize(part.c_str(), error, 4096, false));
  DLEFileUtil file;
  ASSERT_TRUE(file.init(part, DLEFileUtil::FILE_MODE_READ_WRITE));
  const uint8_t bytes[] = {'x', 'y', 'z'};
  EXPECT_TRUE(file.writeSegment(0, bytes, sizeof bytes));
  file.closeFile();
  EXPECT_TRUE(dleUtilities::renameFile((job + "/final").c_str(), part.c_str(), error));
  // Still the extended size: the 3 bytes written at offset 0 lie inside the 4096.
  EXPECT_EQ(fs::file_size(job + "/final"), 4096u);
  ZORDFileManager resume;
  EXPECT_TRUE(resume.createForFreshStart(job + "/part.zord", someFacts()));
  EXPECT_TRUE(resume.resetZORDFile());
  EXPECT_TRUE(resume.deleteZORDFile());
  // Also clears the name final, which the inflated file takes below.
  EXPECT_TRUE(dleUtilities::deleteFile((job + "/final").c_str(), error));
  EXPECT_FALSE(fs::exists(job + "/final"));
  sandbox->writeFile("/Users/nobody/Downloads/job/part.gz", gzipped("from the server"));
  bool overLimit = false;
  EXPECT_TRUE(KIVAUtils::FileUtils::GunzipFile(job + "/part.gz", job + "/final", 0, overLimit));
  EXPECT_EQ(sandbox->readFile("/Users/nobody/Downloads/job/final"), "from the server");
}

}  // namespace
