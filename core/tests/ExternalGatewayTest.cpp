/*
 * Runs the core inside the test process and checks where messages end up and how blocking requests
 * are woken. A test starts the core with an XML text and sends messages through the exported
 * processMessage or straight to the gateway. It then reads the replies together with the messages
 * and log lines kept by the shared Host. Requests that block wait on a second thread while the
 * test thread releases or answers them. The Host outlives each test, so it is reset before the
 * core starts, and the core is finalized after every test.
 */
#include "core/ExternalGateway.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/AppletManager.h"
#include "core/CoreCommandHandler.h"
#include "core/CoreExternal.h"
#include "core/CoreLog.h"
#include "core/PropertyBinder.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"

using coretest::Host;
using coretest::send;

namespace {

// Neither the instance limit nor the service role is named here, and a core started with this text
// runs as the service instance.
constexpr const char* kMultiInstanceXml = "<Application ApplicationID=\"lumora.test\"/>";

class CoreInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::get().reset();
    // Keeps the wait for another instance short. Tests that must not run into the timeout write a
    // longer one before they start the core.
    coretest::writeCoreSettings(300);
  }
  void TearDown() override { CoreExternal::finalize(); }
  // The structure is a member, so the address handed to the core stays valid after this returns.
  // The XML text is a temporary that lasts only for the initialize call.
  int start(const char* xml = kMultiInstanceXml) {
    init_ = Host::get().init();
    return CoreExternal::initialize(coretest::withRegistry(xml).c_str(), &init_);
  }
  lumora::testing::Sandbox sandbox_;
  InitializationStructure init_{};
};

MessageObject to(const std::string& targetType, const std::string& name) {
  MessageObject m;
  m.targetType = targetType;
  m.message = name;
  return m;
}

}  // namespace

// The failing calls come first and the good start last, which also shows that a failed attempt
// does not block a later one.
TEST_F(CoreInProcess, InitializeResultsAndTheirLogLines) {
  InitializationStructure init = Host::get().init();
  EXPECT_EQ(CoreExternal::initialize(nullptr, &init), 0);
  EXPECT_EQ(CoreExternal::initialize(kMultiInstanceXml, nullptr), 0);
  EXPECT_FALSE(Host::get().logged("initialize: version"));  // nothing before the log function

  // The version is logged before the XML is judged, so both lines are expected from this one
  // failing call.
  EXPECT_EQ(CoreExternal::initialize("<Application", &init), 0);
  EXPECT_TRUE(Host::get().logged("30|CoreExternal|initialize: version: 5.9.0.373"));
  EXPECT_TRUE(Host::get().logged("40|CoreExternal|Initialization xml is not proper!"));

  EXPECT_EQ(CoreExternal::initialize("<Application AllowMultipleInstances=\"0\"/>", &init), 0);
  EXPECT_EQ(start(), 1);
  EXPECT_TRUE(ExternalGateway::GetInstance()->GetHostHandlerObject().isServiceInstanceProcess());
  EXPECT_EQ(kLogMessageFnPtr, &Host::log);
}

// Finalizing one part early makes its second finalizer fail. The other parts must still be
// finalized, which shows in their own Finalize calls returning false afterwards.
TEST_F(CoreInProcess, FinalizeRunsEveryFinalizerAndFailsWhenOneFails) {
  ASSERT_EQ(start(), 1);
  ASSERT_TRUE(CoreCommandHandler::Finalize());  // its finalizer now finds nothing
  EXPECT_FALSE(CoreExternal::finalize());
  EXPECT_TRUE(Host::get().logged("Inside AppletManager: Finalize end"));
  EXPECT_FALSE(PropertyBinder::Finalize());  // already run by finalize
  EXPECT_FALSE(AppletManager::Finalize());
  EXPECT_FALSE(ExternalGateway::Finalize());

  // A failed finalize must not prevent a new start, and this time every part is there to be
  // finalized.
  ASSERT_EQ(start(), 1);
  EXPECT_TRUE(CoreExternal::finalize());
}

TEST_F(CoreInProcess, RoutesByTargetType) {
  ASSERT_EQ(start(), 1);
  // The literal may be returned as it is: Host::message hands out a copy made with strdup, and
  // Host::release frees that copy.
  Host::get().answer = [](const MessageObject& m) -> const char* {
    return m.message == "Ask" ? "<answer/>" : nullptr;
  };
  bool released = false;
  EXPECT_EQ(send(to("ProcessExe", "Ask"), &released), "<answer/>");
  EXPECT_TRUE(released);
  EXPECT_EQ(Host::get().released.load(), 1);  // the host's reply was copied and released once
  EXPECT_EQ(send(to("ProcessExe", "Silent")), "");
  ASSERT_EQ(Host::get().count(), 2u);
  EXPECT_EQ(Host::get().messages[0].message, "Ask");

  // A misrouted message is logged by its route and size, never its data.
  MessageObject misrouted = to("NoSuchType", "Hello");
  misrouted.sourceID = "lumora.sender";
  misrouted.targetID = "lumora.nobody";
  // The size in the expected log line is 6 for the opening tag, 8192 for the filler, 14 for the
  // marker and 7 for the closing tag, 8219 in all.
  misrouted.xmlData = "<data>" + std::string(8192, 'p') + "PAYLOAD-SECRET</data>";
  EXPECT_EQ(send(misrouted), "false");
  EXPECT_TRUE(Host::get().logged("40|ExternalGateway|Invalid target type: NoSuchType for message: Hello from "
                                 "lumora.sender to lumora.nobody with 8219 bytes of data"));
  // The host keeps at most 4095 characters of a line, so a logged payload could lose its end
  // marker. Looking for the filler catches that case too.
  EXPECT_FALSE(Host::get().logged("pppp"));
  EXPECT_FALSE(Host::get().logged("PAYLOAD-SECRET"));
  MessageObject broadcast = to("*", "Everyone");
  broadcast.targetID = "*";
  EXPECT_EQ(send(broadcast), "true");
  EXPECT_TRUE(Host::get().logged("Broadcasting Everyone to all local applets"));
  EXPECT_EQ(send(to("Core", "SomethingElse")), "true");  // broadcast to the core extensions

  MessageStruct invalid{};
  // Starts out non-null so that the check below proves the module clears it: a null release
  // function tells the host there is nothing to free.
  MessageReleaseFn release = &Host::release;
  EXPECT_STREQ(CoreExternal::processMessage(&invalid, &release), "Undefined");
  EXPECT_EQ(release, nullptr);
}

TEST_F(CoreInProcess, SynchronousMessageForUnknownAppletWaitsForTheServiceInstance) {
  ASSERT_EQ(start("<Application ApplicationID=\"lumora.test\" IsServiceInstance=\"0\"/>"), 1);
  MessageObject m = to("Applet", "Play");
  m.targetID = "Player_BL";
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(send(m), "");
  // Only a lower bound is checked, the 300 ms written in SetUp, because a loaded machine can take
  // longer.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
  EXPECT_TRUE(Host::get().logged("Message 'Play': No target applet found."));
  EXPECT_TRUE(Host::get().logged("Message 'Play': Waiting for response from other instance timed out."));

  // On the service instance the same message is answered at once.
  CoreExternal::finalize();
  ASSERT_EQ(start(), 1);
  // "Undefined" comes from a core that does not wait, while the empty reply above is what a
  // timed-out wait gives.
  EXPECT_EQ(send(m), "Undefined");
}

TEST_F(CoreInProcess, ResponsesReachOnlyWaitingRequests) {
  ASSERT_EQ(start(), 1);
  ExternalGateway* gateway = ExternalGateway::GetInstance();
  EXPECT_FALSE(gateway->setRequestResponseVal("nobody", "x"));
  EXPECT_TRUE(Host::get().logged("40|ExternalGateway|There is no entry found for the request Id - nobody"));
}

TEST_F(CoreInProcess, ReleasingBlockingRequestsWakesAWaiterWithEmptyText) {
  // A timed-out wait also answers with empty text, so the limit is raised to a minute to keep it
  // from passing for a release.
  coretest::writeCoreSettings(60000);
  ASSERT_EQ(start("<Application ApplicationID=\"lumora.test\" IsServiceInstance=\"0\"/>"), 1);
  ExternalGateway* gateway = ExternalGateway::GetInstance();
  // Differs from the expected empty reply, so a waiter that never wrote its result is noticed.
  std::string reply = "unset";
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    MessageObject m = to("Applet", "Wait");
    m.targetID = "Elsewhere_BL";
    reply = gateway->handleMessage(m);
    done = true;
  });
  // The entry is in the table once the message went out; release until woken.
  EXPECT_TRUE(lumora::testing::waitUntil([&] {
    gateway->releaseAllBlockingReqs();
    return done.load();
  }));
  waiter.join();
  EXPECT_EQ(reply, "");
}

TEST_F(CoreInProcess, AnswerOfAnotherInstanceReachesTheWaitingRequest) {
  coretest::writeCoreSettings(60000);
  ASSERT_EQ(start("<Application ApplicationID=\"lumora.test\" IsServiceInstance=\"0\"/>"), 1);
  MessageObject request = to("Applet", "Ask");
  request.targetID = "Elsewhere_BL";
  // Set by hand so that the answer below can name the same request.
  request.requestID = "req-7";
  std::string reply = "unset";
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    reply = ExternalGateway::GetInstance()->handleMessage(request);
    done = true;
  });
  // The answer comes back in through processMessage with the same requestID;
  // one sent before the request waits is queued and reaches the host.
  MessageObject answer = to("ProcessExe", "zqzk.core.AppletMessage");
  answer.requestID = "req-7";
  // The answer is wrapped twice: the outer message carries the request's ID, and the data of the
  // inner one is the text the waiter receives.
  MessageObject inner;
  inner.xmlData = "<result>7</result>";
  answer.xmlData = inner.ConvertToXMLString(true);
  EXPECT_TRUE(lumora::testing::waitUntil([&] {
    send(answer);
    return done.load();
  }));
  waiter.join();
  EXPECT_EQ(reply, "<result>7</result>");
}
