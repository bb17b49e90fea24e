#include "utility-services/bridge/CommBridgeImpl.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/EventUtils.h"
#include "utility/StringUtils.h"

using CommunicationBridge::CBPacket;
using CommunicationBridge::PipeContext;
using KIVAUtils::EventUtils;
using lumora::testing::ForkedChild;
using lumora::testing::Sandbox;

namespace {

const PipeContext kParent = CommunicationBridge::kPipeContextParent;
const PipeContext kChild = CommunicationBridge::kPipeContextChild;

std::string freshName() {
  std::string guid;
  KIVAUtils::StringUtils::GUIDString(guid);
  return "CB-" + guid;
}

CBPacket packet(int32_t id, const std::string& text) {
  CBPacket p;
  p.packetId = id;
  p.subId = 0xFFFF;
  p.data = text;
  return p;
}

// A bridge end whose callback signals an event, so a test can wait for packets.
struct End {
  End() : event(EventUtils::CreateEvnt()) {}
  ~End() {
    bridge.closeBridge();
    EventUtils::DestroyEvent(event);
  }
  static void onPacket(void* data) { EventUtils::SetEvnt(static_cast<End*>(data)->event); }
  int open(PipeContext context, const std::string& name, uint32_t timeoutMs = 10000) {
    return bridge.initCommBridge(context, name, true, timeoutMs, onPacket, this);
  }
  // The next packet within the time: the read's result (0, or 1 when none came, or -4).
  int next(CBPacket& out, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int r = bridge.CBReadPacket(out);
      if (r != 1 || std::chrono::steady_clock::now() > end) return r;
      EventUtils::WaitforEvent(event, 50);
    }
  }
  CommBridgeImpl bridge;
  KIVA_Event_t event;
};

// Opens two ends of one channel in this process.
void openPair(End& parent, End& child, const std::string& name) {
  int childResult = -99;
  std::thread t([&] { childResult = child.open(kChild, name); });
  const int parentResult = parent.open(kParent, name);
  t.join();
  ASSERT_EQ(parentResult, 0);
  ASSERT_EQ(childResult, 0);
}

// The child side of a two-process exchange: sends two packets, echoes what
// it receives until id 99, then closes.
int echoPeer(ForkedChild& self, PipeContext context, const std::string& name) {
  End end;
  if (end.open(context, name) != 0) return 1;
  self.tell('o');
  if (end.bridge.CBWritePacket(packet(10, "from child")) != 0) return 2;
  if (end.bridge.CBWritePacket(packet(11, "")) != 0) return 3;
  for (;;) {
    CBPacket p;
    if (end.next(p) != 0) return 4;
    if (p.packetId == 99) break;
    if (end.bridge.CBWritePacket(packet(p.packetId + 100, "echo:" + p.data)) != 0) return 5;
  }
  return end.bridge.closeBridge() == 0 ? 0 : 6;
}

void exchangeWith(End& end, ForkedChild& peer) {
  ASSERT_EQ(peer.expect(), 'o');
  CBPacket p;
  ASSERT_EQ(end.next(p), 0);
  EXPECT_EQ(p.packetId, 10);
  EXPECT_EQ(p.subId, 0xFFFF);
  EXPECT_EQ(p.data, "from child");
  EXPECT_EQ(p.dataLength, 11u);
  ASSERT_EQ(end.next(p), 0);
  EXPECT_EQ(p.packetId, 11);
  EXPECT_EQ(p.data, "");
  EXPECT_EQ(p.dataLength, 1u);
  ASSERT_EQ(end.bridge.CBWritePacket(packet(7, "ping")), 0);
  ASSERT_EQ(end.next(p), 0);
  EXPECT_EQ(p.packetId, 107);
  EXPECT_EQ(p.data, "echo:ping");
  ASSERT_EQ(end.bridge.CBWritePacket(packet(99, "bye")), 0);
  EXPECT_EQ(peer.join(), 0);
  // The peer has closed its end: the owner learns it from the queue.
  ASSERT_EQ(end.next(p), 0);
  EXPECT_EQ(p.packetId, 4);
  EXPECT_EQ(p.data, "Pipe is closed on other end or is invalid");
  EXPECT_EQ(end.bridge.CBReadPacket(p), -4);
}

TEST(CommBridge, TwoProcessesExchangePacketsBothWays) {
  Sandbox sandbox;
  const std::string name = freshName();
  ForkedChild peer([&](ForkedChild& self) { return echoPeer(self, kChild, name); });
  End end;
  ASSERT_EQ(end.open(kParent, name), 0);
  exchangeWith(end, peer);
  // The side that made the channel removes it on close.
  end.bridge.closeBridge();
  EXPECT_FALSE(sandbox.exists("/tmp/" + name));
}

// The variables through which an elevated side learns whom it serves, set
// for one scope and cleared after it.
struct Served {
  static constexpr const char* kNames[] = {lumora::platform::processes::kRequesterUidVariable,
                                           lumora::platform::processes::kPkexecUidVariable,
                                           lumora::platform::processes::kRequesterPidVariable};
  Served() { clear(); }
  ~Served() { clear(); }
  static void clear() {
    for (const char* name : kNames) unsetenv(name);
  }
  Served& set(const char* name, long value) {
    setenv(name, std::to_string(value).c_str(), 1);
    return *this;
  }
};

// Becomes `uid` for good (no groups beyond its own number).
bool becomeUid(uid_t uid) {
  return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

// A process of `uid` that waits until it is killed.
int idleAs(ForkedChild& self, uid_t uid) {
  if (!becomeUid(uid)) return 20;
  self.tell('i');
  self.hear();
  return 0;
}

TEST(CommBridge, UnprivilegedParentAndElevatedChild) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the peer as another user";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Sandbox sandbox;
  // The elevated side accepts a channel of the user it was elevated for.
  Served served;
  served.set(lumora::platform::processes::kRequesterUidVariable, nobody->pw_uid);
  ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
  const std::string name = freshName();
  ForkedChild peer([&](ForkedChild& self) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
      return 20;
    return echoPeer(self, kParent, name);
  });
  End end;
  ASSERT_EQ(end.open(kChild, name), 0);
  exchangeWith(end, peer);
}

TEST(CommBridge, ElevatedSideRefusesAChannelOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Sandbox sandbox;  // the console user is root here, not nobody
  sandbox.setConsoleUser("root");
  const std::string name = freshName();
  std::string dir = sandbox.makeDir("/tmp/" + name);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  End end;
  EXPECT_EQ(end.open(kChild, name, 1000), -4);
}

// An elevated side serves the one who asked for it: a channel of that user
// (named by the helper tool, by pkexec, or through the process that asked)
// or of root is taken; a channel of anyone else is refused, however the
// console user is set, and so is a served process of another user and a
// process of another user holding the channel's ends.
TEST(CommBridge, AnElevatedSideTakesOnlyTheChannelOfTheOneItServes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  // getpwnam answers in one buffer: each id is taken before the next call.
  passwd* entry = getpwnam("nobody");
  ASSERT_NE(entry, nullptr);
  const uid_t requester = entry->pw_uid;
  entry = getpwnam("daemon");
  ASSERT_NE(entry, nullptr);
  const uid_t attacker = entry->pw_uid;
  using lumora::platform::processes::kPkexecUidVariable;
  using lumora::platform::processes::kRequesterPidVariable;
  using lumora::platform::processes::kRequesterUidVariable;
  enum Named { kNoVariable, kUid, kPkexec, kPidOfRequester, kUidAndPidOfAttacker, kPidOfAttacker };
  struct Case {
    const char* what;
    Named named;
    const char* console;  // the console user setting
    uid_t channelOwner;
    bool intruder;  // a process of the attacker holds one of the channel's ends
    int expected;
  };
  const Case cases[] = {
      {"the console user's channel, nobody named", kNoVariable, "nobody", requester, false, -4},
      {"the requester's channel, named by the helper tool", kUid, "root", requester, false, 0},
      {"the requester's channel, named by pkexec", kPkexec, "root", requester, false, 0},
      {"the requester's channel, named through its process", kPidOfRequester, "root", requester, false, 0},
      {"root's channel", kUid, "root", 0, false, 0},
      {"another user's channel, though console user", kUid, "attacker", attacker, false, -4},
      {"another user's channel, pkexec", kPkexec, "attacker", attacker, false, -4},
      {"another user's channel, named through a process", kPidOfRequester, "attacker", attacker, false, -4},
      {"a served process of another user", kUidAndPidOfAttacker, "nobody", requester, false, -4},
      {"only a process of another user named", kPidOfAttacker, "nobody", requester, false, -4},
      {"another user at the channel's ends", kUid, "nobody", requester, true, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
    sandbox.setConsoleUser(std::string(c.console) == "attacker" ? "daemon" : c.console);
    Served served;
    ForkedChild requesterProcess([&](ForkedChild& self) { return idleAs(self, requester); });
    ForkedChild attackerProcess([&](ForkedChild& self) { return idleAs(self, attacker); });
    ASSERT_EQ(requesterProcess.expect(), 'i');
    ASSERT_EQ(attackerProcess.expect(), 'i');
    switch (c.named) {
      case kNoVariable: break;
      case kUid: served.set(kRequesterUidVariable, requester); break;
      case kPkexec: served.set(kPkexecUidVariable, requester); break;
      case kPidOfRequester: served.set(kRequesterPidVariable, requesterProcess.pid()); break;
      case kUidAndPidOfAttacker:
        served.set(kRequesterUidVariable, requester).set(kRequesterPidVariable, attackerProcess.pid());
        break;
      case kPidOfAttacker: served.set(kRequesterPidVariable, attackerProcess.pid()); break;
    }
    const std::string name = freshName();
    ForkedChild peer([&](ForkedChild& self) {
      if (c.channelOwner != 0 && !becomeUid(c.channelOwner)) return 20;
      return echoPeer(self, kParent, name);
    });
    std::unique_ptr<ForkedChild> intruder;
    if (c.intruder) {
      ASSERT_TRUE(lumora::testing::waitUntil([&] { return sandbox.exists("/tmp/" + name); }));
      const std::string end = sandbox.path("/tmp/" + name + "/" + name + "_OUT");
      intruder = std::make_unique<ForkedChild>([&](ForkedChild& self) {
        const int fd = open(end.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || !becomeUid(attacker)) return 21;
        self.tell('h');
        self.hear();
        return 0;
      });
      ASSERT_EQ(intruder->expect(), 'h');
    }
    End end;
    EXPECT_EQ(end.open(kChild, name), c.expected);
    if (c.expected == 0) exchangeWith(end, peer);
  }
}

TEST(CommBridge, PayloadLimitAtTheEdge) {
  Sandbox sandbox;
  End parent, child;
  openPair(parent, child, freshName());
  const std::string largest(409599, 'x');
  ASSERT_EQ(parent.bridge.CBWritePacket(packet(1, largest)), 0);
  EXPECT_EQ(parent.bridge.CBWritePacket(packet(2, largest + "y")), 2);
  ASSERT_EQ(parent.bridge.CBWritePacket(packet(3, "after")), 0);
  CBPacket p;
  ASSERT_EQ(child.next(p), 0);
  EXPECT_EQ(p.packetId, 1);
  EXPECT_EQ(p.data, largest);
  EXPECT_EQ(p.dataLength, 409600u);
  ASSERT_EQ(child.next(p), 0);
  EXPECT_EQ(p.packetId, 3);  // nothing of the refused packet went out
  EXPECT_EQ(child.bridge.CBReadPacket(p), 1);
  EXPECT_EQ(p.packetId, 0xFFFF);
  EXPECT_EQ(p.subId, 0xFFFF);
  EXPECT_EQ(p.dataLength, 0u);
  EXPECT_EQ(p.data, "");
}

TEST(CommBridge, RefusedArguments) {
  Sandbox sandbox;
  struct Case {
    int context;
    std::string name;
  };
  const Case cases[] = {{0, "n"}, {5, "n"}, {1, ""}, {1, "../etc"}, {3, "a/b"}, {1, ".hidden"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.context));
    CommBridgeImpl bridge;
    EXPECT_EQ(bridge.initCommBridge(static_cast<PipeContext>(c.context), c.name, false, 0,
                                    nullptr, nullptr),
              -7);
  }
  CommBridgeImpl never;
  CBPacket p;
  EXPECT_EQ(never.CBReadPacket(p), -4);
  EXPECT_EQ(never.CBWritePacket(packet(1, "x")), -4);
  EXPECT_EQ(never.closeBridge(), 0);

  End parent, child;
  const std::string name = freshName();
  openPair(parent, child, name);
  EXPECT_EQ(parent.open(kParent, name), 5);
}

TEST(CommBridge, AWaitForThePeerEndsWhenCancelled) {
  Sandbox sandbox;
  for (PipeContext context : {kParent, kChild}) {
    SCOPED_TRACE(context);
    CommBridgeImpl bridge;
    const std::string name = freshName();
    std::atomic<int> result{-100};
    // Far longer than the test may take: only the cancel ends it in time. A
    // cancel that is not heard runs into the timeout, which also answers 4,
    // so what tells the two apart is whether the wait ended before it.
    static constexpr int kLongWaitMs = 60000;
    const auto endedByCancel = [](std::chrono::steady_clock::time_point since) {
      return std::chrono::steady_clock::now() - since < std::chrono::milliseconds(kLongWaitMs);
    };
    const auto started = std::chrono::steady_clock::now();
    std::thread waiting([&] { result = bridge.initCommBridge(context, name, true, kLongWaitMs, nullptr, nullptr); });
    // The creating side waits once its channel is published, the other from the start.
    if (context == kParent) {
      EXPECT_TRUE(lumora::testing::waitUntil(
          [&] { return std::filesystem::exists(sandbox.path("/tmp/" + name)); }));
    }
    bridge.cancelWaitForPeer();
    waiting.join();
    EXPECT_EQ(result, 4);
    EXPECT_TRUE(endedByCancel(started));
    // Never again.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(bridge.initCommBridge(context, freshName(), true, kLongWaitMs, nullptr, nullptr), 4);
    EXPECT_TRUE(endedByCancel(again));
  }
}

// A stop that cancels the wait is not held for the rest of the try's half
// second: the cancel wakes the pause between tries.
TEST(CommBridge, ACancelEndsTheTryInProgress) {
  Sandbox sandbox;
  CommBridgeImpl bridge;
  const std::string name = freshName();
  std::atomic<int> result{-100};
  std::thread waiting([&] { result = bridge.initCommBridge(kParent, name, true, 60000, nullptr, nullptr); });
  // Published, then in its first try for a reader at the other end.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return std::filesystem::exists(sandbox.path("/tmp/" + name)); }));
  const auto cancelled = std::chrono::steady_clock::now();
  bridge.cancelWaitForPeer();
  waiting.join();
  EXPECT_EQ(result, 4);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled).count(),
            400);
}

TEST(CommBridge, ForeignFilesAtTheChannelAreRefused) {
  Sandbox sandbox;
  // Anything already at the name: a link, a file, a folder left behind.
  const std::string linkName = freshName();
  ASSERT_EQ(symlink(sandbox.makeDir("/elsewhere").c_str(), sandbox.path("/tmp/" + linkName).c_str()),
            0);
  const std::string fileName = freshName();
  sandbox.writeFile("/tmp/" + fileName, "x");
  const std::string dirName = freshName();
  sandbox.makeDir("/tmp/" + dirName);
  for (const std::string& name : {linkName, fileName, dirName}) {
    SCOPED_TRACE(name);
    CommBridgeImpl creator, started;
    EXPECT_EQ(creator.initCommBridge(kParent, name, false, 0, nullptr, nullptr), -4);
    EXPECT_EQ(started.initCommBridge(kChild, name, true, 1000, nullptr, nullptr), -4);
  }
  EXPECT_TRUE(sandbox.exists("/tmp/" + dirName));  // refused, not removed
  // A channel folder that others may enter is not trusted either.
  std::string open = sandbox.makeDir("/tmp/" + freshName());
  chmod(open.c_str(), 0755);
  CommBridgeImpl started;
  EXPECT_EQ(started.initCommBridge(kChild, open.substr(open.rfind('/') + 1), true, 1000, nullptr,
                                   nullptr),
            -4);
}

// A server killed while it waits for its peer leaves its channel behind; the
// next server of the same name takes it over. A channel whose server still
// waits, or a folder that is not this user's own private channel, is refused
// and left as it is.
TEST(CommBridge, AChannelLeftByAKilledServerIsTakenOver) {
  Sandbox sandbox;
  const std::string name = freshName();
  const auto serve = [&](ForkedChild& self) {
    CommBridgeImpl bridge;
    self.tell('s');
    return bridge.initCommBridge(kParent, name, true, 60000, nullptr, nullptr);
  };
  {
    ForkedChild live(serve);
    ASSERT_EQ(live.expect(), 's');
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return sandbox.exists("/tmp/" + name + "/key"); }));
    CommBridgeImpl second;
    EXPECT_EQ(second.initCommBridge(kParent, name, false, 0, nullptr, nullptr), -4);
    live.kill(SIGKILL);
  }
  ASSERT_TRUE(sandbox.exists("/tmp/" + name));  // left behind
  End server, client;
  openPair(server, client, name);
  ASSERT_EQ(server.bridge.CBWritePacket(packet(5, "after the kill")), 0);
  CBPacket p;
  ASSERT_EQ(client.next(p), 0);
  EXPECT_EQ(p.data, "after the kill");

  if (geteuid() != 0) return;
  // The same leftovers, but another user's: not ours to remove.
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t other = nobody->pw_uid;
  ASSERT_EQ(chmod(sandbox.root().c_str(), 0755), 0);
  const std::string foreign = freshName();
  {
    ForkedChild killed([&](ForkedChild& self) {
      if (!becomeUid(other)) return 20;
      CommBridgeImpl bridge;
      self.tell('s');
      return bridge.initCommBridge(kParent, foreign, true, 60000, nullptr, nullptr);
    });
    ASSERT_EQ(killed.expect(), 's');
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return sandbox.exists("/tmp/" + foreign + "/key"); }));
    killed.kill(SIGKILL);
  }
  CommBridgeImpl mine;
  EXPECT_EQ(mine.initCommBridge(kParent, foreign, false, 0, nullptr, nullptr), -4);
  struct stat st {};
  ASSERT_EQ(stat(sandbox.path("/tmp/" + foreign).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);
}

// A started side that meets a channel left by a killed server while the next
// server takes it away (its key or its server file already removed) joins
// the channel that replaces it: it neither gives up on the old one nor
// waits on its FIFOs, which nobody will ever open again.
TEST(CommBridge, AStartedSideJoinsTheChannelThatReplacesALeftover) {
  Sandbox sandbox;
  for (const char* removed : {"key", "server"}) {
    SCOPED_TRACE(removed);
    const std::string name = freshName();
    {
      ForkedChild killed([&](ForkedChild& self) {
        CommBridgeImpl bridge;
        self.tell('s');
        return bridge.initCommBridge(kParent, name, true, 60000, nullptr, nullptr);
      });
      ASSERT_EQ(killed.expect(), 's');
      ASSERT_TRUE(lumora::testing::waitUntil([&] { return sandbox.exists("/tmp/" + name + "/key"); }));
      killed.kill(SIGKILL);
    }
    const std::string folder = sandbox.path("/tmp/" + name);
    ASSERT_EQ(unlink((folder + "/" + removed).c_str()), 0);
    if (std::string(removed) == "key") {
      // A folder on its way out is no channel yet, and no foreign one either.
      CommBridgeImpl early;
      EXPECT_EQ(early.initCommBridge(kChild, name, true, 1000, nullptr, nullptr), 4);
    }
    End server, client;
    int clientResult = -99;
    std::thread joiner([&] { clientResult = client.open(kChild, name); });
    if (std::string(removed) == "server") {
      // The started side has taken the old folder: it reads its old FIFO.
      ASSERT_TRUE(lumora::testing::waitUntil([&] {
        const int probe = open((folder + "/" + name + "_OUT").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe >= 0) close(probe);
        return probe >= 0;
      })) << "the started side never joined the old folder";
    }
    const int serverResult = server.open(kParent, name);
    joiner.join();
    ASSERT_EQ(serverResult, 0);
    ASSERT_EQ(clientResult, 0);
    ASSERT_EQ(server.bridge.CBWritePacket(packet(5, "the new channel")), 0);
    CBPacket p;
    ASSERT_EQ(client.next(p), 0);
    EXPECT_EQ(p.data, "the new channel");
  }
}

// A side that waits for a process it knows (the child it started, the parent
// it serves) stops waiting the moment that process ends, on either side of
// the channel, long before the wait's end.
TEST(CommBridge, AWaitForAPeerProcessEndsWithThatProcess) {
  Sandbox sandbox;
  for (PipeContext context : {kParent, kChild}) {
    SCOPED_TRACE(context);
    ForkedChild peer([](ForkedChild& self) {
      self.hear();  // told to end
      return 3;
    });
    CommBridgeImpl bridge;
    bridge.watchPeerProcess(peer.pid());
    std::atomic<int> result{-100};
    const auto started = std::chrono::steady_clock::now();
    std::thread waiting([&] { result = bridge.initCommBridge(context, freshName(), true, 120000, nullptr, nullptr); });
    peer.send('x');
    EXPECT_EQ(peer.join(), 3);
    waiting.join();
    EXPECT_EQ(result, 7);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  }
}

TEST(CommBridge, NoPeerGivesUpAfterTheWait) {
  Sandbox sandbox;
  struct Case {
    PipeContext context;
    bool wait;
    uint32_t timeoutMs;
  };
  const Case cases[] = {
      {kParent, true, 1000}, {kParent, false, 5000}, {kParent, true, 400},
      {kChild, true, 1000},  {kChild, false, 5000},  {kChild, true, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.context) + " " + std::to_string(c.timeoutMs));
    const std::string name = freshName();
    CommBridgeImpl bridge;
    EXPECT_EQ(bridge.initCommBridge(c.context, name, c.wait, c.timeoutMs, nullptr, nullptr), 4);
    EXPECT_FALSE(sandbox.exists("/tmp/" + name));
  }
}

// The descriptor this process holds on a file, even one unlinked since.
int descriptorOn(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && (target == path || target == path + " (deleted)"))
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

TEST(CommBridge, PeerDyingMidPacketLeavesQueuedPacketsThenTheErrorPacket) {
  Sandbox sandbox;
  const std::string name = freshName();
  ForkedChild peer([&](ForkedChild& self) {
    End end;
    if (end.open(kChild, name) != 0) return 1;
    end.bridge.CBWritePacket(packet(21, "one"));
    end.bridge.CBWritePacket(packet(22, "two"));
    self.tell('w');
    self.hear();
    // Dies half way through a packet: a header announcing 1000 bytes, then 10,
    // written on the bridge's own descriptor (the channel's files are gone once
    // the key was shown).
    int fd = descriptorOn(lumora::platform::sysPath("/tmp/" + name + "/" + name + "_IN"));
    std::string bytes = CommunicationBridge::encodePacket(packet(23, std::string(999, 'z')));
    if (fd < 0 || write(fd, bytes.data(), 22) != 22) return 2;
    _exit(0);
  });
  End end;
  ASSERT_EQ(end.open(kParent, name), 0);
  ASSERT_EQ(peer.expect(), 'w');
  peer.send('x');
  EXPECT_EQ(peer.join(), 0);
  CBPacket p;
  ASSERT_EQ(end.next(p), 0);
  EXPECT_EQ(p.packetId, 21);
  ASSERT_EQ(end.next(p), 0);
  EXPECT_EQ(p.packetId, 22);
  ASSERT_EQ(end.next(p), 0);
  EXPECT_EQ(p.packetId, 4);
  EXPECT_EQ(p.data, "Pipe is closed on other end or is invalid");
  EXPECT_EQ(end.bridge.CBReadPacket(p), -4);
  // Writing to the closed bridge is refused.
  EXPECT_EQ(end.bridge.CBWritePacket(packet(1, "x")), -4);
}

// Writes raw bytes into a channel's FIFO as someone who does not know the key.
struct Stranger {
  Stranger(const Sandbox& sandbox, const std::string& name) {
    const std::string dir = sandbox.path("/tmp/" + name);
    // Keep the creator's write end satisfied, then write into its read end.
    for (int i = 0; i < 200 && readFd < 0; ++i) {
      readFd = ::open((dir + "/" + name + "_OUT").c_str(), O_RDONLY | O_NONBLOCK);
      if (readFd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    writeFd = ::open((dir + "/" + name + "_IN").c_str(), O_WRONLY | O_NONBLOCK);
  }
  ~Stranger() {
    if (readFd >= 0) close(readFd);
    if (writeFd >= 0) close(writeFd);
  }
  bool send(int32_t id, const std::string& text) {
    std::string bytes = CommunicationBridge::encodePacket(packet(id, text));
    return write(writeFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  int readFd = -1;
  int writeFd = -1;
};

TEST(CommBridge, StrangerWithoutTheKeyIsDropped) {
  Sandbox sandbox;
  struct Case {
    int32_t id;
    std::string text;
  };
  // A plain packet, and one that looks like the key packet with a guessed key.
  const Case cases[] = {{10, "run /bin/sh"}, {0x4B455931, std::string(32, '0')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string name = freshName();
    End end;
    int result = -99;
    std::thread opener([&] { result = end.open(kParent, name, 5000); });
    std::unique_ptr<Stranger> stranger;
    for (int i = 0; i < 200 && !sandbox.exists("/tmp/" + name); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stranger.reset(new Stranger(sandbox, name));
    opener.join();
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(stranger->send(c.id, c.text));
    CBPacket p;
    ASSERT_EQ(end.next(p), 0);
    EXPECT_EQ(p.packetId, 4);  // never the stranger's packet
    EXPECT_EQ(p.data, "Pipe is closed on other end or is invalid");
    EXPECT_EQ(end.bridge.CBReadPacket(p), -4);
  }
}

TEST(CommBridge, ReopensAfterClose) {
  Sandbox sandbox;
  const std::string name = freshName();
  End parent, child;
  openPair(parent, child, name);
  ASSERT_EQ(child.bridge.CBWritePacket(packet(1, "first run")), 0);
  CBPacket p;
  ASSERT_EQ(parent.next(p), 0);
  EXPECT_EQ(child.bridge.closeBridge(), 0);
  EXPECT_EQ(parent.bridge.closeBridge(), 0);
  EXPECT_FALSE(sandbox.exists("/tmp/" + name));
  openPair(parent, child, name);
  ASSERT_EQ(child.bridge.CBWritePacket(packet(2, "second run")), 0);
  ASSERT_EQ(parent.next(p), 0);
  EXPECT_EQ(p.packetId, 2);
}

TEST(CommBridge, ClosingWakesAnIdleListener) {
  Sandbox sandbox;
  End parent, child;
  openPair(parent, child, freshName());
  // Nobody writes: the listeners wait in their reads until their own side closes.
  EXPECT_EQ(parent.bridge.closeBridge(), 0);
  EXPECT_EQ(child.bridge.closeBridge(), 0);
}

}  // namespace

// Once both ends proved the key, the channel's FIFOs and folder are gone, so
// a process that starts later cannot open them; the ends still talk.
TEST(CommBridge, TheChannelLeavesTheFileSystemAfterTheHandshake) {
  Sandbox sandbox;
  End parent, child;
  const std::string name = freshName();
  openPair(parent, child, name);
  const std::string folder = sandbox.path("/tmp/" + name);
  struct stat st;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::lstat(folder.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(::lstat(folder.c_str(), &st), 0) << folder;
  CBPacket p;
  ASSERT_EQ(parent.bridge.CBWritePacket(packet(5, "down")), 0);
  ASSERT_EQ(child.next(p), 0);
  EXPECT_EQ(p.data, "down");
  ASSERT_EQ(child.bridge.CBWritePacket(packet(6, "up")), 0);
  ASSERT_EQ(parent.next(p), 0);
  EXPECT_EQ(p.data, "up");
}
