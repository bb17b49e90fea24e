// The suite-message wrapper against the bus library's stand-in, in this
// process: peers are end points the test takes on the same bus.
#include "pluginagent/FerroxMessageWrapper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "standins/libraries/ferrox/FerroxBus.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

namespace {

namespace bus = lumora::standins::ferrox;
using tska::FerroxMessageWrapper;

// What a peer end point received, for checks from the test thread.
struct Inbox {
  std::mutex lock;
  std::vector<bus::Packet> packets;
  bus::Registration::Handler handler() {
    return [this](const bus::Packet& packet) {
      std::lock_guard<std::mutex> hold(lock);
      packets.push_back(packet);
    };
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock);
    return packets.size();
  }
  bus::Packet at(size_t index) {
    std::lock_guard<std::mutex> hold(lock);
    return packets.at(index);
  }
};

class MessageWrapper : public ::testing::Test {
 protected:
  MessageWrapper() { setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1); }

  std::unique_ptr<bus::Registration> take(const std::string& id, const std::string& version, Inbox& inbox) {
    int32_t error = 0;
    auto registration = bus::Registration::take({id, version}, inbox.handler(), error);
    EXPECT_TRUE(registration) << error;
    return registration;
  }
  std::string calls() { return lumora::testing::readWholeFile(sandbox_.path("/private/var/db/lumora/Ferrox/Calls")); }

  lumora::testing::Sandbox sandbox_;
};

TEST_F(MessageWrapper, EmptyTypeOrPayloadSendsNothing) {
  Inbox inbox;
  auto peer = take("Peer", "1.0", inbox);
  const auto wrapper = FerroxMessageWrapper::instance();
  EXPECT_FALSE(wrapper->sendMessage("Peer", "", "t", ""));
  EXPECT_FALSE(wrapper->sendMessage("Peer", "", "", "payload"));
  EXPECT_EQ(calls(), "");
  EXPECT_EQ(inbox.size(), 0u);
}

TEST_F(MessageWrapper, TheVersionChoosesAmongEndPointsOfOneAppId) {
  Inbox first, second;
  auto one = take("Peer", "1.0", first);
  auto two = take("Peer", "2.0", second);
  const auto wrapper = FerroxMessageWrapper::instance();
  EXPECT_TRUE(wrapper->sendMessage("Peer", "", "t", "any"));
  EXPECT_TRUE(wrapper->sendMessage("Peer", "2.0", "t", "two"));
  EXPECT_FALSE(wrapper->sendMessage("Peer", "3.0", "t", "none"));
  EXPECT_FALSE(wrapper->sendMessage("Stranger", "", "t", "none"));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return first.size() == 1 && second.size() == 1; }));
  EXPECT_EQ(first.at(0).payload, "any");
  EXPECT_EQ(first.at(0).source.name(), "Tska@3.1");
  EXPECT_EQ(second.at(0).payload, "two");
}

TEST_F(MessageWrapper, OneCallbackPerTypeAndUnheardTypesAreDropped) {
  Inbox unused;
  auto peer = take("Peer", "1.0", unused);
  const auto wrapper = FerroxMessageWrapper::instance();
  std::mutex lock;
  std::vector<std::string> heard;
  auto hear = [&](const std::string& who) {
    return [&, who](const std::string& payload) {
      std::lock_guard<std::mutex> hold(lock);
      heard.push_back(who + ":" + payload);
    };
  };
  wrapper->AddListener("a", hear("first"));
  wrapper->AddListener("a", hear("second"));
  wrapper->AddListener("end", hear("end"));
  auto post = [](const std::string& type, const std::string& payload) {
    ASSERT_TRUE(bus::sendPacket({type, {"Peer", "1.0"}, {"Tska", "3.1"}, payload}));
  };
  post("b", "unheard");
  post("a", "hello");
  post("a", "");
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return heard.size() == 2;
  }));
  wrapper->RemoveListener("a");
  post("a", "after removal");
  post("end", "x");
  ASSERT_TRUE(lumora::testing::waitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !heard.empty() && heard.back() == "end:x";
  }));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(heard, (std::vector<std::string>{"first:hello", "first:", "end:x"}));
}

TEST_F(MessageWrapper, ElevenNegativeConnectionTestsGiveFalse) {
  const std::string scenario = sandbox_.writeFile(
      "/tmp/bus.plist",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ConnectionTestFailures</key>"
      "<integer>-1</integer></dict></plist>");
  setenv("LUMORA_FERROX_SCENARIO", scenario.c_str(), 1);
  Inbox inbox;
  auto peer = take("Peer", "1.0", inbox);
  EXPECT_FALSE(FerroxMessageWrapper::instance()->sendMessage("Peer", "", "t", "payload"));
  std::string expected;
  for (int i = 0; i < 11; ++i) expected += "connectionTest|Tska@3.1|false\n";
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(inbox.size(), 0u);
}

TEST_F(MessageWrapper, TheSourceComesFromTheSendersRegistrationNotItsClaim) {
  Inbox inbox;
  auto peer = take("Peer", "1.0", inbox);
  ASSERT_TRUE(bus::sendPacket({"t", {"KQZK", "1.0"}, {"Peer", "1.0"}, "claimed"}));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return inbox.size() == 1; }));
  EXPECT_EQ(inbox.at(0).source.name(), "Peer@1.0");  // this process holds Peer, not KQZK
  // A name stays taken while its holder answers.
  int32_t error = 0;
  EXPECT_FALSE(bus::Registration::take({"Peer", "1.0"}, inbox.handler(), error));
  EXPECT_EQ(error, zarvo::ferrox::api5::kFerroxNameTaken);
}

TEST_F(MessageWrapper, ASenderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  Inbox inbox;
  auto peer = take("Peer", "1.0", inbox);
  // Open the way through the folder, so that only the peer check stands.
  chmod(sandbox_.root().c_str(), 0755);
  chmod(bus::busFolder().c_str(), 0711);
  chmod((bus::busFolder() + "/Peer@1.0.sock").c_str(), 0777);
  const uid_t nobody = getpwnam("nobody")->pw_uid;
  // Made before the fork: the child's own bus folder would be nobody's.
  const std::string bytes = bus::encode({"t", {"Peer", "1.0"}, {"Peer", "1.0"}, "from nobody"});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = bus::busFolder() + "/Peer@1.0.sock";
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(nobody) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    // The receiver may close before the packet is written: connected is enough.
    (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string refused = "refused|Peer@1.0|uid=" + std::to_string(nobody) + "\n";
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return calls() == refused; }));
  EXPECT_EQ(inbox.size(), 0u);
}

}  // namespace
