/*
 * Checks how messages are queued, run on pool threads or the main thread, limited in number and
 * size, and waited for at the end. Tests send messages to the host, whose answer callback plays
 * the handler; it often blocks on a flag or a Gate, which holds the queue in a known state. The
 * host records messages, threads and log lines for the checks. Callbacks that capture a test's
 * locals must have ended before its body does, through drain, finalize or a wait. The test's
 * thread is the main thread, so hops to it need its RunLoop to run.
 */
#include "core/AsyncMessageProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/CoreExternal.h"
#include "core/ExternalGateway.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "platform/runloop/RunLoop.h"
#include "core/CoreSettings.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "testing/BodyServer.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

using coretest::Host;
using coretest::send;
using lumora::platform::RunLoop;
using lumora::testing::waitUntil;

namespace {

// Handlers wait at this gate until enough of them are in, or time runs out.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  // The highest number that was ever inside together. Waiters test this and not inside: with two
  // of them, the first to wake lowers inside to 1, and the second would then never see 2.
  int peak = 0;
  bool wait(int until, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    peak = std::max(peak, inside);
    changed.notify_all();
    // Gives the condition's own value, so false means that time ran out before enough handlers had
    // met.
    const bool reached = changed.wait_for(lock, limit, [&] { return peak >= until; });
    --inside;
    return reached;
  }
};

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
    Host::get().reset();
    init_ = Host::get().init();
    ASSERT_EQ(CoreExternal::initialize(
                  coretest::withRegistry("<Application ApplicationID=\"lumora.test\"/>").c_str(), &init_), 1);
  }
  void TearDown() override { CoreExternal::finalize(); }
  lumora::testing::Sandbox sandbox_;
  InitializationStructure init_{};
};

// Messages for ProcessExe end up in the host's answer callback. No request ID is set, so with
// isAsync false the message is handled before send returns; setting one gets it queued.
MessageObject hostMessage(const std::string& name, bool isAsync, bool mainThread = false) {
  MessageObject m;
  m.targetType = "ProcessExe";
  m.message = name;
  m.isAsync = isAsync;
  m.mainThread = mainThread;
  return m;
}

}  // namespace

TEST_F(Delivery, QueuedMessagesAnswerAtOnceAndRunOnPoolThreads) {
  std::atomic<bool> release{false};
  // Both handlers write it, each on its own pool thread.
  std::atomic<std::thread::id> handlerThread;
  Host::get().answer = [&](const MessageObject&) -> const char* {
    handlerThread = std::this_thread::get_id();
    waitUntil([&] { return release.load(); });
    return nullptr;
  };
  MessageObject async = hostMessage("Async", true);
  bool hadRelease = true;
  // The handler is still held by release, so this reply cannot come from it. The text comes
  // without a release function, and hadRelease starts as true to show that it was cleared.
  EXPECT_EQ(send(async, &hadRelease), "Undefined");
  EXPECT_FALSE(hadRelease);
  MessageObject request = hostMessage("Request", false);
  request.requestID = "r-1";
  EXPECT_EQ(send(request), "Undefined");  // a request is queued as well
  release = true;
  ASSERT_TRUE(waitUntil([] { return Host::get().count() == 2; }));
  EXPECT_NE(handlerThread.load(), std::this_thread::get_id());
  EXPECT_FALSE(Host::get().onMainThread[0]);
  EXPECT_TRUE(Host::get().logged("AsyncMessageProcessor: Adding Message in thread: "));
  // The handlers read this body's locals: they end before it does.
  ExternalGateway::GetInstance()->getProcessor().drain();
}

TEST_F(Delivery, QueuedHandlersOverlap) {
  Gate gate;
  std::atomic<int> met{0};
  Host::get().answer = [&](const MessageObject&) -> const char* {
    // Each handler waits for the other. Run one after the other, both would time out at the gate
    // and met would stay 0.
    if (gate.wait(2)) ++met;
    return nullptr;
  };
  send(hostMessage("One", true));
  send(hostMessage("Two", true));
  ASSERT_TRUE(waitUntil([&] { return Host::get().count() == 2 && met == 2; }, std::chrono::seconds(60)));
}

TEST_F(Delivery, AHundredBlockingHandlersAllComplete) {
  Gate gate;
  std::atomic<int> done{0};
  Host::get().answer = [&](const MessageObject&) -> const char* {
    // All hundred must be inside at the same time, so a pool that stopped growing below that would
    // leave them blocked until the limit.
    if (gate.wait(100)) ++done;
    return nullptr;
  };
  for (int i = 0; i < 100; ++i) send(hostMessage("Blocking", true));
  ASSERT_TRUE(waitUntil([&] { return done == 100; }, std::chrono::seconds(90)));
}

TEST_F(Delivery, MainThreadMessagesHopToTheMainThread) {
  Host::get().answer = [](const MessageObject& m) -> const char* {
    return m.message == "Sync" ? "<done/>" : nullptr;
  };
  std::string syncReply = "unset", asyncReply = "unset";
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    // Blocks the worker until the main thread has handled the message, since the reply is needed.
    syncReply = ExternalGateway::GetInstance()->handleMessage(hostMessage("Sync", false, true));
    asyncReply = ExternalGateway::GetInstance()->handleMessage(hostMessage("Later", true, true));
    finished = true;
  });
  // This thread has to run its loop here before it joins the worker: joining first would leave the
  // worker waiting for a main thread that is itself waiting.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return finished.load() && Host::get().count() == 2; },
                                        std::chrono::seconds(30)));
  worker.join();
  EXPECT_EQ(syncReply, "<done/>");
  // A message that is not waited for gives an empty text at this level, where send reports
  // "Undefined".
  EXPECT_EQ(asyncReply, "");
  ASSERT_EQ(Host::get().count(), 2u);
  EXPECT_TRUE(Host::get().onMainThread[0]);
  EXPECT_TRUE(Host::get().onMainThread[1]);

  // Already on the main thread: handled here, without a hop.
  EXPECT_EQ(ExternalGateway::GetInstance()->handleMessage(hostMessage("Sync", false, true)), "<done/>");
  EXPECT_TRUE(Host::get().onMainThread[2]);
}

TEST_F(Delivery, FinalizeWaitsForQueuedOperations) {
  std::atomic<bool> release{false}, handled{false};
  Host::get().answer = [&](const MessageObject&) -> const char* {
    waitUntil([&] { return release.load(); });
    handled = true;
    return nullptr;
  };
  send(hostMessage("Slow", true));
  // The host counts a message before it calls answer, so a count of 1 means that the handler has
  // started and is now held.
  ASSERT_TRUE(waitUntil([] { return Host::get().count() == 1; }));
  // Released only once finalize has begun its wait, and checked that it has
  // not ended it meanwhile.
  auto endedQueue = [] {
    // Looks for a line that ends with this text, since log lines carry a prefix before it.
    std::lock_guard<std::mutex> lock(Host::get().mutex);
    for (const auto& line : Host::get().logLines) {
      const std::string end = "Terminating AsyncMessageProcessorMac";
      if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
        return true;
    }
    return false;
  };
  std::atomic<bool> endedBeforeRelease{true};
  // The flag has to be set from another thread, because finalize blocks this one until the handler
  // is done.
  std::thread releaser([&] {
    waitUntil([] { return Host::get().logged("Waiting for the queued operations"); });
    endedBeforeRelease = endedQueue();
    release = true;
  });
  EXPECT_TRUE(CoreExternal::finalize());
  EXPECT_TRUE(handled);
  releaser.join();
  EXPECT_FALSE(endedBeforeRelease);
  EXPECT_TRUE(endedQueue());
}

namespace {

// Does nothing; its address serves as a starting value that is not null, so that a test can see
// the core set it to null.
bool keepText(const char*) { return false; }

// Starts core again with these settings.
void restartWith(InitializationStructure& init, const std::function<void(lumora::platform::Plist&)>& set) {
  // The settings are saved between finalize and initialize, so that the new core finds them when
  // it starts.
  CoreExternal::finalize();
  lumora::platform::Plist settings;
  set(settings);
  ASSERT_TRUE(settings.save(lumora::platform::sysPath(core::kCoreSettingsPlist)));
  Host::get().reset();
  init = Host::get().init();
  ASSERT_EQ(CoreExternal::initialize(
                coretest::withRegistry("<Application ApplicationID=\"lumora.test\"/>").c_str(), &init), 1);
}

}  // namespace

// Senders faster than the handlers meet a bound: messages past it are
// dropped with a log line, and the queue takes messages again once it has room.
TEST_F(Delivery, TheQueueHoldsAtMostItsBound) {
  restartWith(init_, [](lumora::platform::Plist& s) { s.setInt(core::kMaxQueuedMessagesKey, 3); });
  std::atomic<bool> release{false};
  Host::get().answer = [&](const MessageObject&) -> const char* {
    waitUntil([&] { return release.load(); });
    return nullptr;
  };
  // The first three fill the queue and the other two are dropped. The sender gets "Undefined" for
  // all five, so only the log tells a dropped message from a queued one.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send(hostMessage("Held" + std::to_string(i), true)), "Undefined");
  // All three are inside their handlers by now, so messages being handled still count towards the
  // bound.
  ASSERT_TRUE(waitUntil([] { return Host::get().count() == 3; }));
  EXPECT_TRUE(Host::get().logged("queue full (3 messages"));
  release = true;
  ExternalGateway::GetInstance()->getProcessor().drain();
  // Still 3 after draining: dropped messages are not delivered later.
  EXPECT_EQ(Host::get().count(), 3u);
  send(hostMessage("Later", true));
  ASSERT_TRUE(waitUntil([] { return Host::get().count() == 4; }));
  // The handlers read this body's locals: they end before it does.
  ExternalGateway::GetInstance()->getProcessor().drain();
}

// A message past the size limit is refused as an invalid record: nothing
// reaches its target, and the memory it costs is the sender's own copy only.
TEST_F(Delivery, AMessagePastTheSizeLimitIsRefusedInBoundedMemory) {
  Host::get().answer = [](const MessageObject&) -> const char* { return "<ok/>"; };
  MessageObject within = hostMessage("Within", false);
  within.xmlData.assign(1 << 20, 'w');
  EXPECT_EQ(send(within), "<ok/>");
  EXPECT_EQ(Host::get().count(), 1u);

  MessageObject big = hostMessage("Big", false);
  // The limit is 33554432 bytes, or 32 MiB, so this text has 64 MiB.
  big.xmlData.assign(static_cast<size_t>(2 * core::kDefaultMaxMessageBytes), 'b');
  MessageStruct* record = big.convertToMessageStruct();
  // The process's peak memory, read after the record is built so that the test's own copies are
  // not counted. A further copy would raise it by about 64 MiB, far above the 16 allowed.
  const long before = lumora::testing::processStatusKiB("VmHWM:");
  // The limit must hold on both ways in, the direct one and the queued one, and be applied before
  // the text is copied.
  for (bool isAsync : {false, true}) {
    record->isAsync = isAsync;
    MessageReleaseFn release = &keepText;
    EXPECT_STREQ(CoreExternal::processMessage(record, &release), "Undefined");
    EXPECT_EQ(release, nullptr);
  }
  ExternalGateway::GetInstance()->getProcessor().drain();
  const long grownMiB = (lumora::testing::processStatusKiB("VmHWM:") - before) / 1024;
  // Only Within has been counted, so neither big message reached the host.
  EXPECT_EQ(Host::get().count(), 1u);
  EXPECT_TRUE(Host::get().logged("Refusing a message of more than 33554432 bytes for ProcessExe"));
  EXPECT_LT(grownMiB, 16) << "the refused message was copied";
}
