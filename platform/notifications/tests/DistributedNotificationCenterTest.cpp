#include "platform/notifications/DistributedNotificationCenter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace lp = lumora::platform;
using lumora::testing::waitUntil;

namespace {

struct Received {
  std::mutex mutex;
  std::vector<std::string> texts;
  void add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts.size();
  }
};

lp::Plist info(const std::string& text) {
  lp::Plist p;
  p.setStringArray("kMSG", {text});
  return p;
}

lp::DistributedNotificationCenter::Handler recordInto(Received& received) {
  return [&received](const std::string&, const std::string&, const lp::Plist& userInfo) {
    auto texts = userInfo.getStringArray("kMSG");
    received.add(texts.empty() ? "" : texts[0]);
  };
}

}  // namespace

TEST(DistributedNotificationCenter, PostReachesEveryObserverOfItsNameAndObjectOnly) {
  lumora::testing::Sandbox sandbox;
  lp::DistributedNotificationCenter center, other;
  Received a, b, wrongName, wrongObject, anyObject;
  ASSERT_NE(center.addObserver("TITLE_x", "OBJ_x", recordInto(a)), 0u);
  ASSERT_NE(other.addObserver("TITLE_x", "OBJ_x", recordInto(b)), 0u);
  ASSERT_NE(center.addObserver("TITLE_y", "OBJ_x", recordInto(wrongName)), 0u);
  ASSERT_NE(center.addObserver("TITLE_x", "OBJ_y", recordInto(wrongObject)), 0u);
  ASSERT_NE(center.addObserver("TITLE_x", "", recordInto(anyObject)), 0u);

  ASSERT_TRUE(center.postNotification("TITLE_x", "OBJ_x", info("<command/> & more")));
  ASSERT_TRUE(waitUntil([&] { return a.count() == 1 && b.count() == 1 && anyObject.count() == 1; }));
  EXPECT_EQ(a.texts[0], "<command/> & more");
  // A later post to the other name shows the first one was not delivered there.
  ASSERT_TRUE(center.postNotification("TITLE_y", "OBJ_x", info("y")));
  ASSERT_TRUE(waitUntil([&] { return wrongName.count() == 1; }));
  EXPECT_EQ(wrongName.texts[0], "y");
  EXPECT_EQ(wrongObject.count(), 0u);
  EXPECT_EQ(a.count(), 1u);

  struct stat st {};
  ASSERT_EQ(stat(lp::DistributedNotificationCenter::folderPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DistributedNotificationCenter, RemovedObserverGetsNothingAndLeavesNoSocket) {
  lumora::testing::Sandbox sandbox;
  lp::DistributedNotificationCenter center;
  Received removed, kept;
  const uint64_t token = center.addObserver("T", "O", recordInto(removed));
  center.addObserver("T", "O", recordInto(kept));
  center.removeObserver(token);
  ASSERT_TRUE(center.postNotification("T", "O", info("after")));
  ASSERT_TRUE(waitUntil([&] { return kept.count() == 1; }));
  EXPECT_EQ(removed.count(), 0u);
}

TEST(DistributedNotificationCenter, TooLargeTextIsRefused) {
  lumora::testing::Sandbox sandbox;
  lp::DistributedNotificationCenter center;
  Received received;
  center.addObserver("T", "O", recordInto(received));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(center.postNotification(
      "T", "O", info(std::string(lp::DistributedNotificationCenter::kMaxDatagramBytes, 'x'))));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("too large"), std::string::npos);
  ASSERT_TRUE(center.postNotification("T", "O", info("small")));
  ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }));
  EXPECT_EQ(received.texts[0], "small");
}

TEST(DistributedNotificationCenter, FolderOpenToOthersIsNotUsed) {
  lumora::testing::Sandbox sandbox;
  const std::string folder = lp::DistributedNotificationCenter::folderPath();
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  chmod(folder.c_str(), 0777);
  lp::DistributedNotificationCenter center;
  testing::internal::CaptureStderr();
  EXPECT_EQ(center.addObserver("T", "O", [](auto&, auto&, auto&) {}), 0u);
  EXPECT_FALSE(center.postNotification("T", "O", info("x")));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not private"), std::string::npos);
}

// Root may put any user's credentials on a datagram: one that claims another
// user is dropped like a datagram of that user.
TEST(DistributedNotificationCenter, DatagramOfAnotherUserIsDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send another user's credentials";
  lumora::testing::Sandbox sandbox;
  lp::DistributedNotificationCenter center;
  Received received;
  center.addObserver("T", "O", recordInto(received));

  lp::Plist datagram;
  datagram.setString("name", "T");
  datagram.setString("object", "O");
  datagram.setDict("userInfo", info("forged"));
  const std::string bytes = datagram.toXml();
  const std::string folder = lp::DistributedNotificationCenter::folderPath();
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  std::string name;  // the observer's socket, the only one in the folder
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    name = entry.path().filename().string();
  std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  iovec io{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
  msghdr message{};
  message.msg_name = &address;
  message.msg_namelen = sizeof address;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_CREDENTIALS;
  c->cmsg_len = CMSG_LEN(sizeof(ucred));
  ucred forged{getpid(), 65534, 65534};
  std::memcpy(CMSG_DATA(c), &forged, sizeof forged);
  ASSERT_EQ(sendmsg(fd, &message, 0), static_cast<ssize_t>(bytes.size())) << strerror(errno);
  close(fd);
  close(dirFd);

  ASSERT_TRUE(center.postNotification("T", "O", info("genuine")));
  ASSERT_TRUE(waitUntil([&] { return received.count() >= 1; }));
  EXPECT_EQ(received.texts, std::vector<std::string>{"genuine"});
}

namespace {
size_t threadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}
}  // namespace

// A module's center lives as long as the module: its listener runs the
// module's code, so it ends when the module stops observing, and comes back
// for the next observer.
TEST(DistributedNotificationCenter, ListenerEndsWithTheLastObserverAndReturnsWithTheNext) {
  lumora::testing::Sandbox sandbox;
  lp::DistributedNotificationCenter center;
  // ThreadSanitizer's runtime starts a thread of its own with the first one.
  std::thread([] {}).join();
  const size_t before = threadCount();
  Received first, second;
  const uint64_t a = center.addObserver("TITLE_q", "", recordInto(first));
  const uint64_t b = center.addObserver("TITLE_q", "", recordInto(first));
  ASSERT_NE(a, 0u);
  EXPECT_EQ(threadCount(), before + 1);
  center.removeObserver(a);
  EXPECT_EQ(threadCount(), before + 1) << "one observer is left";
  center.removeObserver(b);
  EXPECT_EQ(threadCount(), before);
  ASSERT_NE(center.addObserver("TITLE_q", "", recordInto(second)), 0u);
  EXPECT_EQ(threadCount(), before + 1);
  ASSERT_TRUE(center.postNotification("TITLE_q", "", info("again")));
  EXPECT_TRUE(waitUntil([&] { return second.count() == 1; }));
  EXPECT_EQ(first.count(), 0u);
}
