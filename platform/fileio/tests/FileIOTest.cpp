#include "platform/fileio/FileIO.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <vector>

#include "testing/OtherUser.h"
#include "testing/Sandbox.h"
#include "testing/SmallVolume.h"

namespace fileio = lumora::platform::fileio;

namespace {

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

TEST(FileIO, AtomicWriteReplacesAndLeavesNothingBehind) {
  lumora::testing::Sandbox box;
  const std::string folder = box.makeDir("/tmp/w");
  const std::string file = folder + "/f.txt";
  ASSERT_TRUE(fileio::writeFileAtomically(file, "first", 0640));
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640 & ~mask);
  ASSERT_TRUE(fileio::writeFileAtomically(file, std::string("sec\0ond", 7), 0640));
  std::string back;
  ASSERT_TRUE(fileio::readFile(file, back));
  EXPECT_EQ(back, std::string("sec\0ond", 7));
  EXPECT_EQ(entries(folder), std::vector<std::string>{"f.txt"});

  // A path whose folder is missing fails and makes nothing.
  EXPECT_FALSE(fileio::writeFileAtomically(folder + "/none/f", "x", 0644));
  EXPECT_EQ(errno, ENOENT);
  // A folder in the way stays, and no temporary file is left.
  box.makeDir("/tmp/w/sub");
  EXPECT_FALSE(fileio::writeFileAtomically(folder + "/sub", "x", 0644));
  EXPECT_EQ(entries(folder).size(), 2u);
}

// A write replaces a regular file or nothing: a FIFO, a device or a socket
// at the path is left as it is and the write fails.
TEST(FileIO, AtomicWriteRefusesWhatIsNoRegularFile) {
  lumora::testing::Sandbox box;
  const std::string folder = box.makeDir("/tmp/w");
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = folder + "/socket";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    mode_t kind;
  };
  std::vector<Case> cases = {{fifo, S_IFIFO}, {socketPath, S_IFSOCK}};
  // A device node of the null device's numbers, made in the sandbox only.
  const std::string device = folder + "/device";
  const bool haveDevice = geteuid() == 0 && mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (haveDevice) cases.push_back({device, S_IFCHR});
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_FALSE(fileio::writeFileAtomically(c.path, "x", 0644)) << c.path;
    EXPECT_EQ(errno, EINVAL) << c.path;
    struct stat st {};
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << c.path;
  }
  ::close(sock);
  EXPECT_EQ(entries(folder).size(), cases.size());  // no temporary file left
  if (!haveDevice) GTEST_SKIP() << "making a device node needs root";
}

TEST(FileIO, ReadsWholeFilesAndRefusesFolders) {
  lumora::testing::Sandbox box;
  std::string text = "kept";
  EXPECT_FALSE(fileio::readFile(box.path("/tmp/none"), text));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fileio::readFile(box.path("/tmp"), text));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(text, "kept");
  // Kernel files report no size but have content.
  ASSERT_TRUE(fileio::readFile("/proc/self/status", text));
  EXPECT_NE(text.find("Pid:"), std::string::npos);
  const std::string big(200000, 'z');
  box.writeFile("/tmp/big", big);
  ASSERT_TRUE(fileio::readFile(box.path("/tmp/big"), text));
  EXPECT_EQ(text, big);
}

// Documents handed in by path: only regular files within the limit, and
// nothing that could block (a FIFO without a writer) or never end (a device).
TEST(FileIO, DocumentsAreRegularFilesWithinTheLimit) {
  lumora::testing::Sandbox box;
  const std::string fifo = box.path("/tmp/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = box.writeFile("/tmp/doc.xml", std::string(1000, 'd'));
  const struct {
    std::string path;
    size_t limit;
    int error;
  } cases[] = {
      {file, 1000, 0},
      {file, 999, EFBIG},
      {"/dev/zero", 1000, EINVAL},
      {fifo, 1000, EINVAL},
      {box.path("/tmp"), 1000, EISDIR},
      {box.path("/tmp/none"), 1000, ENOENT},
  };
  for (const auto& c : cases) {
    std::string text = "kept";
    errno = 0;
    EXPECT_EQ(fileio::readDocument(c.path, text, c.limit), c.error == 0) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(text.size(), 1000u);
    } else {
      EXPECT_EQ(errno, c.error) << c.path;
      EXPECT_EQ(text, "kept") << c.path;
    }
  }
  EXPECT_EQ(fileio::describeReadFailure(EFBIG), "larger than 16777216 bytes");
  EXPECT_EQ(fileio::describeReadFailure(EINVAL), "not a regular file");
}

// A damaged file moves aside under a dated name with its companions, never
// over another file, and a second one in the same second gets a name of its own.
TEST(FileIO, DamagedFilesMoveAsideUnderDatedNames) {
  lumora::testing::Sandbox box;
  const std::string folder = box.makeDir("/tmp/d");
  const std::string file = folder + "/pkr.db";
  auto write = [](const std::string& path, const std::string& text) {
    ASSERT_TRUE(fileio::writeFileAtomically(path, text, 0644));
  };
  write(file, "first");
  write(file + "-journal", "journal");
  std::string first;
  ASSERT_TRUE(fileio::setAsideDamaged(file, first, {"-journal", "-wal"}));
  EXPECT_TRUE(std::regex_match(first, std::regex(folder + "/pkr\\.db\\.damaged-20[0-9]{6}-[0-9]{6}")))
      << first;
  std::string back;
  ASSERT_TRUE(fileio::readFile(first, back));
  EXPECT_EQ(back, "first");
  ASSERT_TRUE(fileio::readFile(first + "-journal", back));
  EXPECT_EQ(back, "journal");
  struct stat st {};
  EXPECT_NE(lstat(file.c_str(), &st), 0);
  EXPECT_NE(lstat((file + "-journal").c_str(), &st), 0);

  // The next damaged file keeps both: the earlier copy is not replaced,
  // whether or not the clock moved on.
  write(file, "second");
  std::string second;
  ASSERT_TRUE(fileio::setAsideDamaged(file, second, {"-journal"}));
  EXPECT_NE(second, first);
  ASSERT_TRUE(fileio::readFile(first, back));
  EXPECT_EQ(back, "first");
  ASSERT_TRUE(fileio::readFile(second, back));
  EXPECT_EQ(back, "second");

  // Nothing to move: ENOENT, and nothing made.
  const size_t before = entries(folder).size();
  std::string none;
  EXPECT_FALSE(fileio::setAsideDamaged(file, none));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(entries(folder).size(), before);
}

// A copied tree keeps its folders, modes and links, and a copy that meets a
// full disk fails with ENOSPC, the cause a caller names (the standard
// library's copy says EIO).
TEST(FileIO, CopiedTreesKeepTheirShapeAndAFullDiskSaysSo) {
  lumora::testing::Sandbox box;
  const std::string from = box.makeDir("/tmp/from");
  ASSERT_TRUE(fileio::writeFileAtomically(from + "/a.txt", "alpha", 0640));
  box.makeDir("/tmp/from/sub");
  ASSERT_TRUE(fileio::writeFileAtomically(from + "/sub/big", std::string(64 << 10, 'b'), 0755));
  ASSERT_EQ(symlink("a.txt", (from + "/link").c_str()), 0);
  const std::string to = box.path("/tmp/to");
  ASSERT_TRUE(fileio::copyTree(from, to));
  std::string back;
  ASSERT_TRUE(fileio::readFile(to + "/sub/big", back));
  EXPECT_EQ(back, std::string(64 << 10, 'b'));
  struct stat st {};
  ASSERT_EQ(stat((to + "/sub/big").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  char link[64] = {};
  ASSERT_EQ(readlink((to + "/link").c_str(), link, sizeof link - 1), 5);
  EXPECT_STREQ(link, "a.txt");

  std::string why;
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  lumora::testing::SmallVolume small(box.path("/tmp/small"), 16 << 10);
  ASSERT_TRUE(small.ok()) << small.error();
  errno = 0;
  EXPECT_FALSE(fileio::copyTree(from, box.path("/tmp/small/to")));
  EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
}

}  // namespace

TEST(FileIO, AtomicWriteInAnotherUsersFolderNeverGoesThroughTheirLink) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  lumora::testing::OtherUser nobody;
  ASSERT_TRUE(lumora::testing::nobodyUser(nobody));
  lumora::testing::Sandbox box;
  const std::string home = box.makeDir("/Users/other");
  ASSERT_EQ(chown(home.c_str(), nobody.uid, nobody.gid), 0);
  const std::string victim = box.makeDir("/private/victim");
  box.writeFile("/private/victim/prefs.xml", "root's own");
  const auto before = lumora::testing::folderSnapshot(victim);
  ASSERT_TRUE(lumora::testing::asOtherUser(
      nobody, home, [&](int fd) { return symlinkat(victim.c_str(), fd, "Library") == 0; }));
  EXPECT_FALSE(fileio::writeFileAtomically(home + "/Library/prefs.xml", "<prefs/>", 0600));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(lumora::testing::folderSnapshot(victim), before);
}
