/*
 * These tests drive MessageGateway over a real channel, with both ends in this process or with a
 * child that the gateway launched. The gateway hands each text to toParent or toChild, which find
 * their Side through two file-level pointers. Side::take then either writes the text to the
 * channel or records it under a mutex, and waitFor and snapshot let the test thread read the
 * records. A test therefore sets the pointers before it connects, connects the parent with true
 * and the child with false under one shared name, and finalises the gateways before clearing the
 * pointers.
 */
#include "installengine/core/MessageGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "EngineLogRecorder.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser1.h"

namespace {

using lumora::testing::Sandbox;

struct Delivered {
  MessageTarget target;
  std::string name;
  std::string data;
};

// What one side's dispatch callback saw, for the in-process sides of a channel.
struct Side {
  MessageGateway gateway;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Delivered> delivered;

  // Dispatch callback body. It may run on another thread than the test's, so `delivered` is
  // touched only under the mutex.
  void take(MessageTarget target, const std::string& text) {
    // Outgoing text passes through here on its way to the channel and is not recorded, so
    // `delivered` holds only what was addressed to this side.
    if (target == MessageTarget::OtherProcess) {
      gateway.sendIPCMessage(text);
      return;
    }
    KIVAUtils::XMLParser1 message;
    Delivered d{target, "", ""};
    if (message.initWithXMLString(text)) {
      message.stringValueForXQuery("/BootStrapMsg/MsgName", d.name);
      message.stringValueForXQuery("/BootStrapMsg/MsgData", d.data);
    } else {
      // Text that does not parse is still recorded, raw, so a test sees a wrong name instead of
      // waiting out its 20 s for a missing delivery.
      d.name = "<unparsed>";
      d.data = text;
    }
    std::lock_guard<std::mutex> hold(mutex);
    delivered.push_back(d);
    arrived.notify_all();
  }
  // Waits up to 20 s for at least `count` deliveries.
  bool waitFor(size_t count) {
    // The predicate is tested before the first wait, so deliveries that came earlier count, and a
    // spurious wake-up does not end the wait. The result is false only if the count is still too
    // low after 20 s.
    std::unique_lock<std::mutex> hold(mutex);
    return arrived.wait_for(hold, std::chrono::seconds(20),
                            [&] { return delivered.size() >= count; });
  }
  // Returns a copy, so a test can index it while more deliveries arrive. Index n is valid only
  // after waitFor(n + 1) has succeeded.
  std::vector<Delivered> snapshot() {
    std::lock_guard<std::mutex> hold(mutex);
    return delivered;
  }
};

// Not owning: they point at Side objects on the running test's stack. take is called through them
// without a null check, so each must be set before its gateway can deliver anything.
Side* parentSide = nullptr;
Side* childSide = nullptr;
void toParent(MessageTarget t, const std::string& text) { parentSide->take(t, text); }
void toChild(MessageTarget t, const std::string& text) { childSide->take(t, text); }

// Polls until `done` holds, at most 20 s.
template <typename F>
bool eventually(F done) {
  // The steady clock keeps the limit right when the wall clock is changed. A condition that
  // already holds returns without any sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(MessageGateway, BuildsBootStrapMessagesThatKeepTheirData) {
  // The data is itself markup with an escaped ampersand. It must come back text for text, neither
  // unescaped to "1 & 2" nor escaped a second time.
  const std::string data = "<messageData><a>1 &amp; 2</a></messageData>";
  KIVAUtils::XMLParser1 message;
  ASSERT_TRUE(message.initWithXMLString(MessageGateway::buildMessage("installVXProduct", data)));
  std::string name, got;
  EXPECT_TRUE(message.stringValueForXQuery("/BootStrapMsg/MsgName", name));
  EXPECT_TRUE(message.stringValueForXQuery("/BootStrapMsg/MsgData", got));
  EXPECT_EQ(name, "installVXProduct");
  EXPECT_EQ(got, data);
}

TEST(MessageGateway, KeepsItsGuidNameUnlessGivenOneAndWritesNothingUnconnected) {
  MessageGateway gateway;
  const std::string guid = gateway.getPipeName();
  // 36 characters are the 32 hex digits and 4 hyphens of a GUID's usual text; the next check rules
  // out lower-case digits and braces.
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_EQ(guid.find_first_of("abcdef{}"), std::string::npos);
  // An empty name means "keep the generated one", while a non-empty name replaces it. Neither call
  // opens a channel, hence the -4 from the send below.
  EXPECT_TRUE(gateway.initialize("", nullptr));
  EXPECT_EQ(gateway.getPipeName(), guid);
  EXPECT_TRUE(gateway.initialize("other-name", nullptr));
  EXPECT_EQ(gateway.getPipeName(), "other-name");
  EXPECT_FALSE(gateway.isActive());
  EXPECT_EQ(gateway.sendIPCMessage("<BootStrapMsg/>"), -4);
  // No callback: sending to the view goes nowhere instead of crashing.
  gateway.sendMessage(MessageTarget::View, "quit", "");
}

TEST(MessageGateway, LaunchCommandsNameTheExecutableAndArgumentsInOrder) {
  Sandbox sandbox;
  MessageGateway gateway;
  std::string appPath, common;
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_APP_PATH, appPath));
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(
      KIVAUtils::FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, common));
  struct Case {
    bool runtimeCopy;
    std::string source, pipe;
    bool elevated;
    std::string path;
    std::vector<std::string> args;
  };
  // The first row passes no pipe name and so gets the gateway's own GUID. The second sets source
  // folder and elevation and expects three arguments in fixed order; the third sets neither and
  // expects the pipe name alone. The first member chooses between the application's own bundle and
  // the copy in the common folder.
  const Case cases[] = {
      {false, "", "", false, appPath + "/Contents/MacOS/installengine",
       {"--pipename=" + gateway.getPipeName()}},
      {true, "/Volumes/Media", "NEW-PIPE", true,
       common + "/VXBox/installengine.app/Contents/MacOS/installengine",
       {"--pipename=NEW-PIPE", "--eqtWorkFlow=1", "--sourceFolder=/Volumes/Media"}},
      {true, "", "NEW-PIPE", false,
       common + "/VXBox/installengine.app/Contents/MacOS/installengine", {"--pipename=NEW-PIPE"}},
  };
  for (const Case& c : cases) {
    std::string path;
    std::vector<std::string> args;
    ASSERT_TRUE(gateway.launchSelfCommand(c.runtimeCopy, c.source, c.pipe, c.elevated, path, args));
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(args, c.args);
  }
  // Nothing at the runtime folder: the launch fails.
  EXPECT_FALSE(gateway.launchSelf(true, "", "", false));
}

// Both sides of one channel in this process, the child's messages to `childDispatch`.
void connectPair(Side& parent, Side& child, MessageDispatchFn childDispatch) {
  // Both pointers are set before either gateway gets its callback, so no delivery can find them
  // null.
  parentSide = &parent;
  childSide = &child;
  parent.gateway.initialize("", &toParent);
  // The child takes the parent's generated name; sharing it is how the two ends find each other.
  child.gateway.initialize(parent.gateway.getPipeName(), childDispatch);
  bool childConnected = false;
  // The child connects on its own thread because the parent's call below waits for the other end.
  // `childConnected` is read only after the join, which makes the plain bool sufficient.
  std::thread childThread([&] { childConnected = child.gateway.connectOverIPC(false); });
  ASSERT_TRUE(parent.gateway.connectOverIPC(true));
  childThread.join();
  ASSERT_TRUE(childConnected);
}

TEST(MessageGateway, CarriesMessagesBothWaysAndTurnsALostChannelIntoItsOwnersMessage) {
  Sandbox sandbox;
  Side parent, child;
  connectPair(parent, child, &toChild);
  // A failed ASSERT inside connectPair returns only from that helper, so the test has to check for
  // it and stop by itself.
  if (HasFatalFailure()) return;
  EXPECT_TRUE(parent.gateway.isActive());

  const std::string data = "<messageData><driverXMLData>&lt;DriverInfo/&gt;</driverXMLData></messageData>";
  parent.gateway.sendMessage(MessageTarget::OtherProcess, "installVXProduct", data);
  child.gateway.sendMessage(MessageTarget::OtherProcess, "vxInstallComplete", "");
  ASSERT_TRUE(child.waitFor(1));
  ASSERT_TRUE(parent.waitFor(1));
  // Sent to OtherProcess, the message arrives addressed to Workflow: the receiving gateway chooses
  // the target on its own side.
  EXPECT_EQ(child.snapshot()[0].target, MessageTarget::Workflow);
  EXPECT_EQ(child.snapshot()[0].name, "installVXProduct");
  EXPECT_EQ(child.snapshot()[0].data, data);
  EXPECT_EQ(parent.snapshot()[0].target, MessageTarget::Workflow);
  EXPECT_EQ(parent.snapshot()[0].name, "vxInstallComplete");

  // The parent says goodbye: the child's own workflow hears "quit".
  ASSERT_EQ(parent.gateway.sendIPCMessage("Terminate channel"), 0);
  ASSERT_TRUE(child.waitFor(2));
  EXPECT_EQ(child.snapshot()[1].target, MessageTarget::Workflow);
  EXPECT_EQ(child.snapshot()[1].name, "quit");
  EXPECT_EQ(child.snapshot()[1].data, "");

  EXPECT_EQ(parent.gateway.finalize(), 0);
  EXPECT_FALSE(parent.gateway.isActive());
  EXPECT_EQ(parent.gateway.sendIPCMessage("<BootStrapMsg/>"), -4);
  // The child then loses its end too, and is told once.
  ASSERT_TRUE(eventually([&] { return child.gateway.sendIPCMessage("<BootStrapMsg/>") != 0; }));
  EXPECT_EQ(child.gateway.finalize(), 0);
  // Two entries are the install message and the "quit" from the goodbye; losing the channel
  // afterwards adds no second "quit". The parent's single entry shows that none of the probe texts
  // sent after its finalize reached it.
  EXPECT_EQ(child.snapshot().size(), 2u);
  EXPECT_EQ(parent.snapshot().size(), 1u);
  parentSide = childSide = nullptr;
}

TEST(MessageGateway, DropsTextsTheReceiverCannotTake) {
  Sandbox sandbox;
  Side parent, child;
  // The exception leaves the callback before take is called, so "not xml" is never recorded. The
  // lambda captures nothing and reaches the Side through childSide.
  connectPair(parent, child, [](MessageTarget t, const std::string& text) {
    if (text == "not xml") throw std::runtime_error("unparsable");
    childSide->take(t, text);
  });
  if (HasFatalFailure()) return;
  // 0 says only that the text was written; what the receiver makes of it does not come back to the
  // sender.
  EXPECT_EQ(parent.gateway.sendIPCMessage("not xml"), 0);
  parent.gateway.sendMessage(MessageTarget::OtherProcess, "quit", "");
  ASSERT_TRUE(child.waitFor(1));
  // The message after the rejected one is entry 0, which proves that the listener survived the
  // exception and went on reading.
  EXPECT_EQ(child.snapshot()[0].name, "quit");
  EXPECT_TRUE(child.gateway.isActive());
  parent.gateway.finalize();
  child.gateway.finalize();
  parentSide = childSide = nullptr;
}

// A real second process: the probe at the runtime folder's engine path.
TEST(MessageGateway, TalksToAPlainChildItLaunched) {
  Sandbox sandbox;
  sandbox.installProgram(
      "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/installengine.app/Contents/MacOS/installengine",
      GATEWAY_PROBE);
  Side parent;
  parentSide = &parent;
  parent.gateway.initialize("", &toParent);
  // The empty pipe name makes the child connect under the parent's own GUID, as the argument check
  // below confirms.
  ASSERT_TRUE(parent.gateway.launchSelf(true, "/Volumes/Media", "", true));
  ASSERT_TRUE(parent.gateway.connectOverIPC(true));
  // Read only once the channel is up; before that the child might not have started yet.
  const std::string argv = sandbox.readFile("/argv.txt");
  EXPECT_EQ(argv, "--pipename=" + parent.gateway.getPipeName() +
                      "\n--eqtWorkFlow=1\n--sourceFolder=/Volumes/Media\n");

  parent.gateway.sendMessage(MessageTarget::OtherProcess, "checkConflictingProcess",
                             "<ConflictingProcesses/>");
  ASSERT_TRUE(parent.waitFor(1));
  EXPECT_EQ(parent.snapshot()[0].name, "echo");
  // The probe answers with the received name and data joined by "|".
  EXPECT_EQ(parent.snapshot()[0].data, "checkConflictingProcess|<ConflictingProcesses/>");

  // The child says "Terminate channel" and leaves: one "genericError" for the view.
  parent.gateway.sendMessage(MessageTarget::OtherProcess, "terminate", "");
  ASSERT_TRUE(parent.waitFor(2));
  // Sending until it fails waits for the parent's end to shut, so the snapshot below would also
  // show a second message caused by the close.
  ASSERT_TRUE(eventually([&] { return parent.gateway.sendIPCMessage("<BootStrapMsg/>") != 0; }));
  const auto delivered = parent.snapshot();
  // Only used as failure text: it lists name, target number and data of each delivery.
  std::string names;
  for (const auto& m : delivered) names += m.name + "(" + std::to_string(static_cast<int>(m.target)) + "," + m.data + ") ";
  ASSERT_EQ(delivered.size(), 2u) << names;
  EXPECT_EQ(delivered[1].target, MessageTarget::View);
  EXPECT_EQ(delivered[1].name, "genericError");
  EXPECT_EQ(delivered[1].data, "");
  parent.gateway.finalize();
  parentSide = nullptr;
}

// A parent waits for the channel of the copy it started only while that copy
// runs (the wait itself is ten minutes): a copy that ends at once ends the
// wait at once, and the log names how it ended.
TEST(MessageGateway, AParentStopsWaitingOnceItsChildHasEnded) {
  Sandbox sandbox;
  const std::string copy =
      sandbox.writeFile("/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/installengine.app/"
                        "Contents/MacOS/installengine",
                        "#!/bin/sh\nexit 3\n");
  // The script must be executable, or the launch itself would fail instead of the wait that is
  // tested here.
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  EngineLogRecorder log;
  Side parent;
  parentSide = &parent;
  parent.gateway.initialize("", &toParent);
  // The launch succeeds because the process does start; its early exit shows up only in
  // connectOverIPC.
  ASSERT_TRUE(parent.gateway.launchSelf(true, "", "", false));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(parent.gateway.connectOverIPC(true));
  // A tenth of the full timeout, one minute out of ten, leaves room for a slow machine and still
  // tells an early end from a wait that ran out.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(MessageGateway::kConnectTimeoutMs / 10));
  bool named = false;
  for (const EngineLogLine& line : EngineLogRecorder::lines())
    named = named || (line.text.find("ended with status 3 before it opened the channel") != std::string::npos);
  EXPECT_TRUE(named);
  parent.gateway.finalize();
  parentSide = nullptr;
}

// The move to another child: the parent tells its child "quit", the child
// leaves at once, and only then does the parent finalise and connect the
// next one. The end of file in between is the hand-off, not a lost channel.
TEST(MessageGateway, APeerThatLeavesOnQuitIsHandedOverNotLost) {
  Sandbox sandbox;
  Side parent, child;
  connectPair(parent, child, &toChild);
  if (HasFatalFailure()) return;
  // Sending "quit" first is what makes the later close expected; without it a leaving child is
  // reported to the view as "genericError".
  parent.gateway.sendMessage(MessageTarget::OtherProcess, "quit", "");
  ASSERT_TRUE(child.waitFor(1));
  EXPECT_EQ(child.snapshot()[0].name, "quit");
  EXPECT_EQ(child.gateway.finalize(), 0);
  // The parent's listener has seen the close once its end is shut too.
  ASSERT_TRUE(eventually([&] { return parent.gateway.sendIPCMessage("<BootStrapMsg/>") != 0; }));
  // The streamed part is evaluated only when the check fails, so entry 0 is never read from an
  // empty list.
  EXPECT_TRUE(parent.snapshot().empty()) << parent.snapshot()[0].name;

  // The same gateway then serves the next child on a new channel.
  EXPECT_EQ(parent.gateway.finalize(), 0);
  Side next;
  // Repointed only after the first child's gateway was finalised, so no late delivery of the old
  // child lands in the new Side.
  childSide = &next;
  ASSERT_TRUE(parent.gateway.initialize("NEXT-CHILD", &toParent));
  next.gateway.initialize("NEXT-CHILD", &toChild);
  bool nextConnected = false;
  std::thread nextThread([&] { nextConnected = next.gateway.connectOverIPC(false); });
  ASSERT_TRUE(parent.gateway.connectOverIPC(true));
  nextThread.join();
  ASSERT_TRUE(nextConnected);
  next.gateway.sendMessage(MessageTarget::OtherProcess, "launchedSelfFromVXBoxSuccessful", "");
  // The parent had no deliveries before this, so the new child's message is entry 0.
  ASSERT_TRUE(parent.waitFor(1));
  EXPECT_EQ(parent.snapshot()[0].target, MessageTarget::Workflow);
  EXPECT_EQ(parent.snapshot()[0].name, "launchedSelfFromVXBoxSuccessful");
  parent.gateway.finalize();
  next.gateway.finalize();
  parentSide = childSide = nullptr;
}

}  // namespace
