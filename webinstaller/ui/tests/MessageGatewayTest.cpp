// The message gateway in one process: the payloads' XML, what each packet
// does at the receiver, the init message applied in the child, and how
// initialize answers for each role. The two real processes are in
// GatewayProcessesTest.cpp.

#include "webinstaller/core/MessageGateway.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/auth/Authorization.h"
#include "platform/pauses/Pauses.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace {

using webinstaller::ApplicationContext;
using webinstaller::MessageGateway;
using Packet = CommunicationBridge::CBPacket;

// What reaches the mediator.
class RecordingMediator : public webinstaller::ViewMediatorBase {
 public:
  void sendMessageToView(const std::string& name, const std::string& data) override {
    toView.emplace_back(name, data);
  }
  void handlePageEvent(const std::string& name, const std::string& data) override {
    fromPage.emplace_back(name, data);
  }
  void setProxyCredentials(const std::string& user, const std::string& password) override {
    proxy = {user, password};
  }
  std::vector<std::pair<std::string, std::string>> toView, fromPage;
  std::pair<std::string, std::string> proxy;
};

Packet packet(int32_t id, const std::string& data) {
  return Packet{id, 0xFFFF, static_cast<uint32_t>(data.size() + 1), data};
}

std::vector<std::string> childTags(const std::string& xml) {
  KIVAUtils::XMLParser1 document;
  std::vector<std::string> tags;
  if (!document.initWithXMLString(xml)) return tags;
  KIVAUtils::ZDNode root = nullptr;
  document.getRootNode(root);
  int count = 0;
  KIVAUtils::ZDNodeList list = document.getChildrenNodeList(root, &count);
  for (int i = 0; i < count; ++i) {
    std::string tag;
    document.getNodeTag(document.getNodeAtIndexFromNodeList(list, i), tag);
    tags.push_back(tag);
  }
  return tags;
}

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override {
    webinstaller::installInterfaceLayer();
    context = ApplicationContext::getInstance();
    KIVAUtils::SetLogger(nullptr, &log);
    mediator = new RecordingMediator();
    context->viewMediator = webinstaller::makeOwned<webinstaller::ViewMediatorBase>(mediator);
  }
  void TearDown() override {
    ApplicationContext::deleteInstance();
    KIVAUtils::SetLogger(nullptr, nullptr);
  }
  MessageGateway& gateway() { return *context->messageGateway; }

  lumora::testing::Sandbox box;
  lumora::testing::RecordingLogger log;
  ApplicationContext* context = nullptr;
  RecordingMediator* mediator = nullptr;
};

TEST_F(Gateway, PacketsAtTheParent) {
  const std::string password = "Proxy-Pass-77";
  struct Row {
    Packet sent;
    bool goesOn;
    std::string logged;
  };
  const std::vector<Row> rows = {
      {packet(9, "4.2.0"), true, ""},
      {packet(16, "https://cdn.example/lwt/manifest.xml"), true, ""},
      {packet(16, ""), true, ""},
      {packet(10, "stray"), true, "Unhandled IPC message: 10"},
      {packet(1, "<init><sessionId>S-9</sessionId></init>"), true, ""},
      {packet(3, MessageGateway::buildViewMessage("showWelcomeScreen", R"({"a":"1"})")), true,
       "Message received from other viewMediator: 'showWelcomeScreen' fromView:0"},
      {packet(2, MessageGateway::buildViewMessage("retryClicked", "")), true,
       "Message received from other viewMediator: 'retryClicked' fromView:1"},
      {packet(3, "<not xml"), true, ""},
      {packet(7, MessageGateway::buildProxyData("proxy-user", password, true)), true, ""},
      {packet(6, "not base64 at all"), true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sent.packetId);
    EXPECT_EQ(gateway().handleIPCMessage(row.sent), row.goesOn);
    if (!row.logged.empty()) {
      EXPECT_TRUE(log.contains(row.logged)) << row.logged;
    }
  }
  EXPECT_EQ(context->getZqzVersion(), "4.2.0");
  // An empty manifest address does not clear the one received before.
  EXPECT_EQ(context->getLwtManifestUrl(), "https://cdn.example/lwt/manifest.xml");
  // The parent ignores an init message.
  EXPECT_EQ(context->getSessionId(), "");
  using Message = std::pair<std::string, std::string>;
  EXPECT_EQ(mediator->toView,
            (std::vector<Message>{{"showWelcomeScreen", R"({"a":"1"})"}}));
  EXPECT_EQ(mediator->fromPage, (std::vector<Message>{{"retryClicked", ""}}));
  std::string user, pass;
  context->getProxyCredentials(user, pass);
  EXPECT_EQ(user, "proxy-user");
  EXPECT_EQ(pass, password);
  EXPECT_TRUE(context->getRememberProxyCredentials());
  EXPECT_EQ(mediator->proxy, (Message{"proxy-user", password}));
  EXPECT_EQ(gateway().linkState, 0);
  for (const auto& record : log.records())
    EXPECT_EQ(record.message.find(password), std::string::npos) << record.message;
}

TEST_F(Gateway, TerminateAndInvalidParentEndTheChannel) {
  for (const Packet& p : {packet(4, "Pipe is closed on other end or is invalid"),
                          packet(5, "InvalidParent")}) {
    SCOPED_TRACE(p.packetId);
    gateway().linkState = 2;
    gateway().lastError.clear();
    EXPECT_FALSE(gateway().handleIPCMessage(p));
    EXPECT_EQ(gateway().linkState, 0);
    EXPECT_EQ(gateway().getLastError(), "-commBridgeIPCFailed");
  }
  EXPECT_TRUE(log.contains("Error CB_PktID_Terminate"));
}

// A sender waits about a second for a link still coming up, and not at all
// for one that was up and has closed (its child ended). The waits are the
// recorded pauses of this process, so no clock is read; each case runs in a
// process of its own, where the pause log is chosen at the first pause.
TEST_F(Gateway, ASenderWaitsOnlyForALinkNotYetUp) {
  const std::string pauses = box.writeFile("/tmp/pauses.log", "");
  setenv("LUMORA_PAUSE_LOG", pauses.c_str(), 1);
  ASSERT_TRUE(lumora::platform::pauses::recording());
  const auto waits = [&] {
    const std::string text = lumora::testing::readWholeFile(pauses);
    size_t count = 0;
    for (size_t at = text.find("gateway-link "); at != std::string::npos; at = text.find("gateway-link ", at + 1))
      ++count;
    return count;
  };
  context->adminMode = false;
  context->childProcess = false;
  gateway().initialized = true;
  gateway().linkState = 1;
  EXPECT_EQ(gateway().sendIPCMessage(9, "1.0"), -4);
  EXPECT_EQ(waits(), 10u);

  for (const Packet& end : {packet(4, "Pipe is closed on other end or is invalid"), packet(5, "InvalidParent")}) {
    SCOPED_TRACE(end.packetId);
    gateway().linkClosed = false;
    gateway().linkState = 2;
    EXPECT_FALSE(gateway().handleIPCMessage(end));
    EXPECT_EQ(gateway().sendIPCMessage(9, "1.0"), -4);
    EXPECT_EQ(waits(), 10u) << "no wait for a closed link";
  }
  unsetenv("LUMORA_PAUSE_LOG");
}

// The parent's init message, its elements in order, applied in the child
// twice with the same result; a parent without a desktop-app version leaves
// the element out and the child keeps its own.
TEST_F(Gateway, TheInitMessageReachesTheChild) {
  struct Case {
    const char* version;
    const char* childKeeps;
    const char* childHas;
  };
  const std::vector<std::string> order = {
      "tempLocation",  "installHelperPipeName", "sessionId",        "isEQTWorkflow",
      "isStubMode",    "zqzVersion",            "userGuid",         "userServiceLevel",
      "userServiceCode", "countryCode",         "contextGUID",      "contextInit",
      "enableLWT",     "precheckLwtConsent",    "lwtErrorCodeList", "vcRedistHandlingDisable"};
  for (const Case& c : {Case{"6.0.1", "1.0.0", "6.0.1"}, Case{"", "1.0.0", "1.0.0"}}) {
    SCOPED_TRACE(c.version);
    context->childProcess = false;
    context->setSessionId("S-1");
    context->setInstallHelperPipeName("helper-pipe");
    context->setEqtWorkflow("eqt");
    context->stubMode = true;
    context->setZqzVersion(c.version);
    context->userProfile->userId = "U-1";
    context->userProfile->serviceLevel = "gold";
    context->userProfile->serviceCode = "SC";
    context->userProfile->countryCode = "DE";
    context->featuresData->enableLwt = true;
    context->featuresData->lwtErrorCodeList = "205,206";
    const std::string xml = gateway().buildInitMessage();
    std::vector<std::string> expected = order;
    if (!*c.version) expected.erase(expected.begin() + 5);
    EXPECT_EQ(childTags(xml), expected) << xml;
    std::string generated;
    const std::string guid = context->configXml.getContextGuid(generated);

    // The child starts from its own values.
    context->childProcess = true;
    context->setSessionId("");
    context->setInstallHelperPipeName("");
    context->setEqtWorkflow("");
    context->stubMode = false;
    context->setZqzVersion(c.childKeeps);
    context->featuresData->enableLwt = false;
    context->featuresData->lwtErrorCodeList.clear();
    context->configXml.setContextGuid("", "");
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(gateway().handleIPCMessage(packet(1, xml)));
      EXPECT_EQ(context->getSessionId(), "S-1");
      EXPECT_EQ(context->getInstallHelperPipeName(), "helper-pipe");
      EXPECT_EQ(context->getEqtWorkflow(), "eqt");
      EXPECT_TRUE(context->stubMode);
      EXPECT_EQ(context->getZqzVersion(), c.childHas);
      EXPECT_EQ(webinstaller::EVQWrapper::getInstance()->userGuid, "U-1");
      EXPECT_EQ(webinstaller::EVQWrapper::getInstance()->countryCode, "DE");
      EXPECT_TRUE(context->featuresData->enableLwt);
      EXPECT_EQ(context->featuresData->lwtErrorCodeList, "205,206");
      EXPECT_EQ(context->configXml.getContextGuidValue(), guid);
    }
  }
}

// The child applies an init packet (the context's lock, then the ingest
// fields' lock) while another thread sends an ingest event (which reads the
// context's values): both at once, many times, never wait on each other. A
// hang shows as the forked child missing its deadline.
TEST_F(Gateway, AnInitPacketAndAnIngestEventAtOnceNeverDeadlock) {
  context->childProcess = true;
  context->userProfile->userId = "U-7";
  context->userProfile->countryCode = "FR";
  const std::string xml = gateway().buildInitMessage();
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild& self) {
    constexpr int kRounds = 3000;
    std::thread events([] {
      webinstaller::QBTIngestWrapper* ingest = webinstaller::QBTIngestWrapper::getInstance();
      for (int i = 0; i < kRounds; ++i) ingest->sendEvent("", "Elevation+SSO", "check", "round", "");
    });
    for (int i = 0; i < kRounds; ++i) gateway().handleIPCMessage(packet(1, xml));
    events.join();
    self.tell('d');
    return 0;
  });
  const char done = child.expect(60000);
  if (done != 'd') child.kill(SIGKILL);
  ASSERT_EQ(done, 'd') << "the two threads hung";
  EXPECT_EQ(child.join(), 0);
}

// Which role initialises how; nothing is sent without a channel.
TEST_F(Gateway, InitializeByRole) {
  if (geteuid() != 0) GTEST_SKIP() << "an administrator parent needs root";
  EXPECT_EQ(gateway().sendIPCMessage(9, "1.0"), -4);

  // An administrator parent has no child and no channel.
  box.writeFile(lumora::platform::auth::kSettingFile, "deny\n");
  EXPECT_TRUE(gateway().initialize(context->commandLineParser));
  EXPECT_FALSE(gateway().initialized);
  EXPECT_TRUE(log.contains("Admin and not child process. No need for IPC"));
  // Its blessing was tried and refused.
  EXPECT_TRUE(log.contains("Unable to create authorization (-60005)"));
  EXPECT_EQ(gateway().sendIPCMessage(9, "1.0"), -4);

  // A child without administrator rights cannot go on.
  context->adminMode = false;
  context->childProcess = true;
  EXPECT_FALSE(gateway().initialize(context->commandLineParser));
  EXPECT_TRUE(log.contains("Not admin and child process. Error case."));

  // A parent without rights that is launching already answers at once.
  context->childProcess = false;
  gateway().launching = true;
  EXPECT_TRUE(gateway().initialize(context->commandLineParser));
  EXPECT_TRUE(log.contains("Already launching Child Process."));

  gateway().initialized = true;
  EXPECT_TRUE(gateway().initialize(context->commandLineParser));
  EXPECT_TRUE(log.contains("Already initialized MessageGateway."));
  gateway().initialized = false;
}

TEST_F(Gateway, ChildArgumentsMakeANewPipeNameEachTime) {
  context->locale = "ja_JP";
  std::vector<std::string> first, second;
  webinstaller::MessageGatewayMac::getChildArguments(gateway(), first);
  EXPECT_EQ(gateway().getPipeName(), first[0].substr(11));
  webinstaller::MessageGatewayMac::getChildArguments(gateway(), second);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(second[0], "--pipename=" + gateway().getPipeName());
  EXPECT_EQ(second[1], "--locale=ja_JP");
  EXPECT_EQ(second[2], "--pid=" + std::to_string(getpid()));
}

}  // namespace
