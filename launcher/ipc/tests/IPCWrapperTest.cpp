/*
 * Plays the desktop app against a real IPCWrapper over a live channel and checks what reaches the
 * session record, the log and the peer. Most tests start with the fixture's handshake helper: the
 * wrapper runs on its own thread while the peer makes the channel, reads the QBT_STARTED
 * announcement and writes a first message, after which the returned future holds the result.
 * Listening tests then put listenIPCPackets on a second thread and join it before they read its
 * result. The recording target is shared between those threads, so the tests use its sub-state as
 * the sign that a message was handled. Two tests do without the helper because they need a peer
 * under another user or the id of the reading thread.
 */
#include "launcher/ipc/IPCWrapper.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/evq/EVQWrapper.h"
#include "platform/pauses/Pauses.h"
#include "platform/processes/Processes.h"
#include "testing/ForkedChild.h"
#include "testing/Files.h"
#include "testing/LogCapture.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "utility/XMLParser2.h"

using CommunicationBridge::CBPacket;
using lumora::testing::LogCapture;
using lumora::testing::Sandbox;
using lumora::testing::waitUntil;

namespace {

// The session record as the pipe changes it.
struct RecordingTarget : IPCSessionTarget {
  bool hasSession() override { return session; }
  void setSubState(int32_t s) override { subState = s; }
  void setApplicationXmlPath(const std::string& p) override {
    listPath = p;
    listPathSet = true;
  }
  void setProxyCredentials(const std::string& u, const std::string& p) override {
    user = u;
    password = p;
  }
  // Gives the count after the increment, so the first retry returns 1.
  int32_t sendDownloadRetryEvent() override { return ++retryEvents; }
  // One target serves all rows of a table test, so recorded values go back to their start values
  // between rows.
  void reset() {
    subState = -1;
    listPath.clear();
    user.clear();
    password.clear();
    retryEvents = 0;
  }

  bool session = true;
  // Written by the listener thread while the test polls it. Tests store -1 beforehand, so any
  // other value means that a message has been handled since.
  std::atomic<int32_t> subState{-1};
  std::string listPath;
  bool listPathSet = false;
  std::string user, password;
  std::atomic<int> retryEvents{0};
};

// The ids are the same for all messages built here, so what the launcher does with them differs by
// text alone.
CBPacket message(const std::string& text) {
  CBPacket p;
  p.packetId = 10;
  p.subId = 0xFFFF;
  p.data = text;
  return p;
}

// Carries the list path and both credentials. The password is an unusual text, so a search of the
// log cannot match it by chance.
const char* const kStart =
    "<message><name>START_ZQZ_UPDATE</name><applicationXmlPath>/tmp/a.xml</applicationXmlPath>"
    "<proxyUserName>ann</proxyUserName><proxyUserPassword>s3cret-pw</proxyUserPassword></message>";

// The desktop app's end of the channel: it makes the channel the launcher opens.
class IPCWrapperPipe : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so a wrapper local to the test is already destroyed
  // when the peer closes.
  void TearDown() override {
    peer_.closeBridge();
    EVQWrapper::close();
  }

  // Opens the peer's end while the wrapper's handshake runs; the handshake's result.
  std::future<bool> handshake(IPCWrapper& ipc, const std::string& name) {
    // The wrapper is fully set up before the thread starts, because the thread uses it by
    // reference and nothing locks these setters.
    ipc.setWorkflowManager(&target_);
    ipc.setPipeName(name);
    // Twenty seconds replace the default hour, so two ends that fail to meet end the test instead
    // of hanging it.
    ipc.setConnectTimeoutMs(20000);
    // The promise moves into the thread, which keeps it alive after this function returns. The
    // thread is detached and holds a reference to the wrapper, so a test has to wait on the future
    // before its wrapper goes out of scope.
    std::promise<bool> done;
    auto result = done.get_future();
    std::thread([&ipc, d = std::move(done)]() mutable { d.set_value(ipc.handShakeWithClient()); })
        .detach();
    // Both ends have to be active at once for the channel to come up, which is why the handshake
    // is already running on its thread here. A result of 0 is success.
    EXPECT_EQ(peer_.initCommBridge(CommunicationBridge::kPipeContextParent, name, true, 20000,
                                   nullptr, nullptr),
              0);
    return result;
  }

  // The next message's text from the launcher; empty when none came in time.
  std::string next() {
    // A positive read result keeps the wait going, 0 delivers a packet, and a negative one ends
    // the wait at once with the text still empty.
    std::string text;
    waitUntil([&] {
      CBPacket p;
      int r = peer_.CBReadPacket(p);
      if (r == 0) text = p.data;
      return r <= 0;
    });
    return text;
  }

  // A text that does not parse gives an empty name, so a missing message fails a name comparison
  // rather than needing a check of its own.
  std::string nameOf(const std::string& text) {
    KIVAUtils::XMLParser2 xml;
    std::string name;
    if (xml.initWithXMLString(text)) xml.stringValueForXQuery("/message/name", name);
    return name;
  }

  // Declared first, so the sandbox exists before the peer's bridge is built and is removed after
  // it.
  Sandbox box_;
  RecordingTarget target_;
  CommBridgeImpl peer_;
};

}  // namespace

TEST_F(IPCWrapperPipe, HandshakeTakesTheStartMessageAndKeepsCredentialsOutOfTheLog) {
  LogCapture log;
  IPCWrapper ipc;
  auto ok = handshake(ipc, "zqzpipe1");
  // Compared in full, prolog included, because this is the exact text the desktop app receives
  // first.
  EXPECT_EQ(next(), "<?xml version=\"1.0\"?><message><name>QBT_STARTED</name></message>");
  ASSERT_EQ(peer_.CBWritePacket(message(kStart)), 0);
  ASSERT_TRUE(ok.get());
  EXPECT_EQ(target_.listPath, "/tmp/a.xml");
  EXPECT_EQ(target_.user, "ann");
  EXPECT_EQ(target_.password, "s3cret-pw");
  // The target did get the password above, so this shows that it was read from the packet and
  // still appears in no captured log record.
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("s3cret-pw"), std::string::npos);
}

// The elevated launcher serves the user who asked for it: the desktop app's
// channel of that user is taken, the same name made by another user is
// refused, whoever is at the console.
TEST_F(IPCWrapperPipe, AsRootOnlyTheChannelOfTheServedUserIsTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make channels of other users";
  // The forked child gives up root before it makes the channel, and needs to pass through the
  // sandbox's root directory as another user.
  ASSERT_EQ(chmod(box_.root().c_str(), 0755), 0);
  // The console user is the maker that has to be refused. A check that went by the console would
  // therefore give the opposite answer in both cases.
  box_.setConsoleUser("daemon");
  const uid_t requester = 65534;  // nobody
  const uid_t attacker = 1;       // daemon
  setenv(lumora::platform::processes::kRequesterUidVariable, std::to_string(requester).c_str(), 1);
  // A guard object rather than a closing call, because a failing ASSERT returns early and the
  // variable would leak into later tests of this process.
  struct Unset {
    ~Unset() { unsetenv(lumora::platform::processes::kRequesterUidVariable); }
  } unset;
  struct Case {
    const char* what;
    uid_t maker;
    bool taken;
  };
  const Case cases[] = {{"the served user's channel", requester, true},
                        {"another user's channel", attacker, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A name for each case, so the second wrapper cannot meet what the first case's channel left
    // behind.
    const std::string name = std::string("zqzpipe-owner-") + (c.taken ? "a" : "b");
    // The desktop app's end as that user: answers the start message.
    lumora::testing::ForkedChild app([&](lumora::testing::ForkedChild& self) {
      // Groups and group id go first: once setuid has given up root, the process may no longer
      // change them. Exit code 20 tells this failure from 1 (no channel) and 2 (start message not
      // written).
      if (setgroups(0, nullptr) != 0 || setgid(c.maker) != 0 || setuid(c.maker) != 0) return 20;
      CommBridgeImpl end;
      // Told before the channel is made, since making it waits for the launcher's end, and the
      // parent starts that end after it has seen this byte.
      self.tell('m');
      if (end.initCommBridge(CommunicationBridge::kPipeContextParent, name, true, 20000, nullptr, nullptr) != 0)
        return 1;
      CBPacket p;
      // The announcement is taken off the channel before the start message is written, the same
      // order as in the other tests.
      waitUntil([&] { return end.CBReadPacket(p) == 0; });
      return end.CBWritePacket(message(kStart)) == 0 ? 0 : 2;
    });
    ASSERT_EQ(app.expect(), 'm');
    IPCWrapper ipc;
    ipc.setWorkflowManager(&target_);
    ipc.setPipeName(name);
    ipc.setConnectTimeoutMs(20000);
    EXPECT_EQ(ipc.handShakeWithClient(), c.taken);
    // The child's exit code counts when the channel is taken. After a refusal, how its end
    // finishes is left open.
    if (c.taken) {
      EXPECT_EQ(app.join(), 0);
    }
  }
}

// First messages other than a valid start fail the handshake; a start without
// a list path leaves the path empty, so the run downloads the list.
TEST_F(IPCWrapperPipe, FirstMessages) {
  struct Case {
    const char* first;
    bool accepted;
    const char* listPath;
  } cases[] = {
      {"<message><name>USER_ACTION</name><action_type>RETRY</action_type></message>", false, ""},
      {"not xml", false, ""},
      {"<message><name>START_ZQZ_UPDATE</name></message>", true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    target_.reset();
    // Tells a path set to empty from a path not set at all: an accepted start without a path has
    // to overwrite this text, a refused message has to leave it.
    target_.listPath = "unchanged";
    // The fixture's one peer serves all rows, so the previous row's channel is closed before the
    // next is made under a new name: first0, first1, first2.
    peer_.closeBridge();
    LogCapture log;
    IPCWrapper ipc;
    auto ok = handshake(ipc, "first" + std::to_string(n++));
    EXPECT_EQ(nameOf(next()), "QBT_STARTED");
    ASSERT_EQ(peer_.CBWritePacket(message(c.first)), 0);
    EXPECT_EQ(ok.get(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(target_.listPath, c.listPath);
      EXPECT_TRUE(target_.user.empty());
    } else {
      EXPECT_TRUE(log.contains("Validation of AUTH packet failed"));
      EXPECT_EQ(target_.listPath, "unchanged");
      // The launcher closed its end: the peer sees the channel end.
      EXPECT_TRUE(waitUntil([&] {
        CBPacket p;
        // A channel closed by the other end arrives as a successful read carrying this text, not
        // as a read error, so both the result and the text are checked.
        return peer_.CBReadPacket(p) == 0 && p.data == "Pipe is closed on other end or is invalid";
      }));
    }
  }
}

// The peer connects and reads the announcement but stays silent. What ends the handshake is its
// own wait for the first message, not the 20-second connect timeout.
TEST_F(IPCWrapperPipe, NoStartMessageWithinFiveSecondsFailsTheHandshake) {
  LogCapture log;
  IPCWrapper ipc;
  auto ok = handshake(ipc, "silentpeer");
  EXPECT_EQ(nameOf(next()), "QBT_STARTED");
  EXPECT_FALSE(ok.get());
  EXPECT_TRUE(log.contains("Didnt recieve AUTH message from ZQZ in 5 secs. So closing the channel "
                           "and quitting"));
}

TEST_F(IPCWrapperPipe, UserActionsWhileListening) {
  IPCWrapper ipc;
  auto ok = handshake(ipc, "listen1");
  next();
  ASSERT_EQ(peer_.CBWritePacket(message("<message><name>START_ZQZ_UPDATE</name></message>")), 0);
  ASSERT_TRUE(ok.get());
  // An int, so that -1 can stand for "not returned yet" beside 0 for false and 1 for true.
  std::atomic<int> listened{-1};
  std::thread listener([&] { listened = ipc.listenIPCPackets(); });

  // Rows build on each other, as neither the retry count nor the credentials are reset: the
  // expected counts run 0, 0, 1, 1, 2, 2. The action is matched by case: CANCEL gives sub-state 4,
  // while "cancel" or a missing action gives 5 like RETRY, but without a retry event.
  struct Case {
    std::string text;
    int32_t subState;
    int retryEvents;
    std::string user, password;
  } cases[] = {
      {"<message><name>USER_ACTION</name><action_type>CANCEL</action_type></message>", 4, 0, "", ""},
      {"<message><name>USER_ACTION</name><action_type>cancel</action_type></message>", 5, 0, "", ""},
      {"<message><name>USER_ACTION</name><action_type>RETRY</action_type></message>", 5, 1, "", ""},
      {"<message><name>USER_ACTION</name></message>", 5, 1, "", ""},
      // An empty user name leaves the stored credentials alone.
      {"<message><name>USER_ACTION</name><action_type>RETRY</action_type><proxyUserName/>"
       "<proxyUserPassword>x</proxyUserPassword></message>",
       5, 2, "", ""},
      {"<message><name>USER_ACTION</name><action_type>CANCEL</action_type><proxyUserName>bo"
       "</proxyUserName><proxyUserPassword>pw</proxyUserPassword></message>",
       4, 2, "bo", "pw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset before the write, otherwise the listener could answer first and its value would be
    // lost.
    target_.subState = -1;
    ASSERT_EQ(peer_.CBWritePacket(message(c.text)), 0);
    // The retry count and credentials are read as soon as the sub-state changes, so the listener
    // has to apply both before it sets the sub-state.
    ASSERT_TRUE(waitUntil([&] { return target_.subState != -1; }));
    EXPECT_EQ(target_.subState, c.subState);
    EXPECT_EQ(target_.retryEvents, c.retryEvents);
    EXPECT_EQ(target_.user, c.user);
    EXPECT_EQ(target_.password, c.password);
  }
  // A start message after the handshake, other names and non-XML change nothing.
  target_.subState = -1;
  // The start message carries a path and the user "ann". The checks below expect an empty path and
  // still "bo", so it has no effect once the handshake is over.
  for (const char* text : {kStart, "<message><name>OTHER</name></message>", "<<"})
    ASSERT_EQ(peer_.CBWritePacket(message(text)), 0);
  // Sent last: the messages before it are read first, so once the listener has returned they have
  // been handled and the unchanged values can be trusted.
  ASSERT_EQ(peer_.CBWritePacket(message("Terminate channel")), 0);
  listener.join();
  EXPECT_EQ(listened, 1);
  EXPECT_EQ(target_.subState, -1);
  EXPECT_TRUE(target_.listPath.empty());
  EXPECT_EQ(target_.user, "bo");
  // The stop text leaves the bridge open: messages still reach the peer.
  EXPECT_TRUE(ipc.sendZQZQuit());
  EXPECT_EQ(next(), "<?xml version=\"1.0\"?><message><name>QUIT</name></message>");
}

TEST_F(IPCWrapperPipe, OutgoingMessages) {
  IPCWrapper ipc;
  auto ok = handshake(ipc, "send1");
  next();
  ASSERT_EQ(peer_.CBWritePacket(message("<message><name>START_ZQZ_UPDATE</name></message>")), 0);
  ASSERT_TRUE(ok.get());
  const std::string head = "<?xml version=\"1.0\"?><message>";
  // The percentage is cut, not rounded: 99.9 is sent as 99, so 100 is not shown before the run is
  // complete.
  EXPECT_TRUE(ipc.sendMessageProgress(99.9f, "false", "true", "false"));
  EXPECT_EQ(next(), head + "<name>PROGRESS</name><percent>99</percent><isComplete>false"
                           "</isComplete><isCancelEnabled>true</isCancelEnabled>"
                           "<IpcPackageUpdateStarted>false</IpcPackageUpdateStarted></message>");
  EXPECT_TRUE(ipc.sendMessageProgress(100.0f, "true", "false", "false"));
  EXPECT_NE(next().find("<percent>100</percent>"), std::string::npos);
  // The numeric overload turns the codes and the flag into text. An empty error type is still
  // written, as an opening and a closing tag.
  EXPECT_TRUE(ipc.sendMessageError("", 81, 0, true));
  EXPECT_EQ(next(), head + "<name>ERROR</name><errorType></errorType><errorCode>81</errorCode>"
                           "<errorSubCode>0</errorSubCode><isRecoverable>true</isRecoverable>"
                           "</message>");
  EXPECT_TRUE(ipc.sendMessageError("", 215, 0, false));
  EXPECT_NE(next().find("<isRecoverable>false</isRecoverable>"), std::string::npos);
}

TEST_F(IPCWrapperPipe, ReinitAndClosedPeerEndTheListener) {
  // REINIT ends the listener with false and marks the wrapper as reinitialized, taking the new
  // pipe name if one is given. A peer that closes ends it with true and leaves both alone.
  struct Case {
    std::string text;
    bool result;
    bool reinitialized;
    std::string pipeName;
  } cases[] = {
      {"<message><name>REINIT</name><pipeName>newpipe</pipeName></message>", false, true,
       "newpipe"},
      {"<message><name>REINIT</name></message>", false, true, "end1"},
      {"", true, false, "end2"},  // the peer closes its end
  };
  // Names the pipes end0, end1 and end2, which is why the rows that keep their name expect end1
  // and end2.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    peer_.closeBridge();
    IPCWrapper ipc;
    auto ok = handshake(ipc, "end" + std::to_string(n++));
    next();
    ASSERT_EQ(peer_.CBWritePacket(message("<message><name>START_ZQZ_UPDATE</name></message>")), 0);
    ASSERT_TRUE(ok.get());
    std::atomic<int> listened{-1};
    std::thread listener([&] { listened = ipc.listenIPCPackets(); });
    // An empty text stands for the peer closing its end instead of sending a message.
    if (c.text.empty())
      peer_.closeBridge();
    else
      ASSERT_EQ(peer_.CBWritePacket(message(c.text)), 0);
    listener.join();
    EXPECT_EQ(listened, c.result);
    EXPECT_EQ(ipc.isReinitialized(), c.reinitialized);
    EXPECT_EQ(ipc.getPipeName(), c.pipeName);
  }
}

TEST_F(IPCWrapperPipe, TheStopFlagEndsTheListenerAndClosesTheChannel) {
  IPCWrapper ipc;
  auto ok = handshake(ipc, "stop1");
  next();
  ASSERT_EQ(peer_.CBWritePacket(message("<message><name>START_ZQZ_UPDATE</name></message>")), 0);
  ASSERT_TRUE(ok.get());
  std::atomic<int> listened{-1};
  std::thread listener([&] { listened = ipc.listenIPCPackets(); });
  // The listener may not have reached its first read yet or may be between reads. Either way it
  // has to notice the flag without a message from the peer.
  ipc.setStopListening(true);
  listener.join();
  EXPECT_EQ(listened, 0);
  // Unlike after the stop text, the channel is closed here, so a later write fails.
  EXPECT_FALSE(ipc.sendZQZQuit());
}

// Whether thread `tid` of this process sits in a sleep: the reader's poll.
bool sleeping(pid_t tid) {
  // For a blocked thread this file starts with the number of its system call. A running thread
  // shows a word instead, which does not parse and so matches neither sleep call.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

size_t linesNamed(const std::string& log, const std::string& name) {
  const std::string text = lumora::testing::readWholeFile(log);
  size_t count = 0;
  // The space after the name keeps a longer name with the same beginning from counting. A match
  // counts at the start of the text or right after a line break.
  for (size_t at = text.find(name + " "); at != std::string::npos; at = text.find(name + " ", at + 1))
    if (at == 0 || text[at - 1] == '\n') ++count;
  return count;
}

// The read's period is fixed; the benchmark tells it from the rest by the
// pause log: the one wait after which the start message was there is named,
// the waits that found nothing are not. Runs in a process of its own (ctest),
// where the log is chosen at the first pause.
TEST_F(IPCWrapperPipe, TheWaitAfterWhichTheStartCameIsRecorded) {
  const std::string pauses = box_.writeFile("/tmp/pauses.log", "");
  // Set before the wrapper exists, since the first pause settles where the log goes and a later
  // change would have no effect.
  setenv("LUMORA_PAUSE_LOG", pauses.c_str(), 1);
  ASSERT_TRUE(lumora::platform::pauses::recording());
  IPCWrapper ipc;
  ipc.setWorkflowManager(&target_);
  ipc.setPipeName("recorded");
  ipc.setConnectTimeoutMs(20000);
  // The fixture's helper hides its thread, so this test starts its own and has it store its kernel
  // thread id, which the sleep check needs.
  std::atomic<pid_t> reader{0};
  std::promise<bool> done;
  auto ok = done.get_future();
  std::thread shake([&] {
    reader = static_cast<pid_t>(syscall(SYS_gettid));
    done.set_value(ipc.handShakeWithClient());
  });
  ASSERT_EQ(peer_.initCommBridge(CommunicationBridge::kPipeContextParent, "recorded", true, 20000, nullptr,
                                 nullptr),
            0);
  EXPECT_EQ(nameOf(next()), "QBT_STARTED");
  // Written while the reader waits, so that at least one read found nothing.
  EXPECT_TRUE(waitUntil([&] { return sleeping(reader); }));
  ASSERT_EQ(peer_.CBWritePacket(message(kStart)), 0);
  EXPECT_TRUE(ok.get());
  shake.join();
  // At least one wait ended with nothing to read, so a count of exactly one shows that such waits
  // are not recorded under this name.
  EXPECT_EQ(linesNamed(pauses, lumora::platform::pauses::kPipeRead), 1u)
      << lumora::testing::readWholeFile(pauses);
  unsetenv("LUMORA_PAUSE_LOG");
}

TEST(IPCWrapperText, CredentialsAreLeftOutOfLoggedTexts) {
  // The elements stay in the text as empty tags, so a log reader can still see that credentials
  // were sent.
  EXPECT_EQ(IPCWrapper::withoutCredentials(kStart),
            "<message><name>START_ZQZ_UPDATE</name><applicationXmlPath>/tmp/a.xml"
            "</applicationXmlPath><proxyUserName/><proxyUserPassword/></message>");
  // A packet of any size is read in one pass.
  for (const size_t size : {size_t(64) << 10, size_t(1) << 20}) {
    EXPECT_EQ(IPCWrapper::withoutCredentials("<m><proxyUserPassword>" + std::string(size, 'p') +
                                             "</proxyUserPassword></m>"),
              "<m><proxyUserPassword/></m>");
    // Without a closing tag there is no complete element to cut, and the text comes back
    // unchanged.
    const std::string unclosed = "<proxyUserName>" + std::string(size, 'n');
    EXPECT_EQ(IPCWrapper::withoutCredentials(unclosed), unclosed);
  }
}
