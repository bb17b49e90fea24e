// The workflow manager's messages from the view and the worker, and the
// operations around them: retry, proxy credentials, the consent file, the
// runtime library check and the update helper's registration.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "EngineLogRecorder.h"
#include "installengine/ui/VRTUserProfile.h"
#include "WorkflowHarness.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"

namespace fs = std::filesystem;

namespace {

using workflow_test::field;
using workflow_test::Message;
using workflow_test::Parent;
using workflow_test::WorkflowProbe;

// A zero timeout makes the wait a poll: an event that is not set gives false at once, so a test
// that expects no signal does not hang.
bool signalled(KIVA_Event_t event) { return KIVAUtils::EventUtils::WaitforEvent(event, 0) == 0; }

// Keeps order and repeats, so comparing the result with a list of names also checks how many
// messages went out and in which sequence.
std::vector<std::string> namesOf(const std::vector<Message>& messages) {
  std::vector<std::string> names;
  for (const Message& m : messages) names.push_back(m.name);
  return names;
}

// Three suite products: PHSP (selected), ILST (selected), and one whose code
// could not go into an element path.
const char* const kSuite =
    "<SuiteInfo><MinimumSupportedRuntimeVersion>%MIN%</MinimumSupportedRuntimeVersion><ProductInfos>"
    "<ProductInfo><InstallerType>VX</InstallerType><Name>Photo</Name><InstallData><VXData>"
    "<QRPCode>PHSP</QRPCode><TabulaVersion>25.0</TabulaVersion><Platform>osx10</Platform></VXData>"
    "</InstallData></ProductInfo>"
    "<ProductInfo><InstallerType>ThirdParty</InstallerType><Name>Draw</Name><InstallData>"
    "<ThirdPartyData><TabulaVersion>28.1</TabulaVersion><Platform>macarm64</Platform>"
    "</ThirdPartyData></InstallData></ProductInfo>"
    "<ProductInfo><InstallerType>KORB</InstallerType><Name>Odd</Name><InstallData><VXData>"
    "<QRPCode>A|B</QRPCode><TabulaVersion>1.0</TabulaVersion><Platform>osx10</Platform></VXData>"
    "</InstallData></ProductInfo></ProductInfos></SuiteInfo>\n";

// Each test builds its parents through parentFor and drives the manager directly, by handleMessage
// or a single method, without running the whole workflow. The sandbox and the temporary folder
// last for one test, so parents built in a loop share them, and a test with several cases has to
// clear away what the previous case left there.
class WorkflowEvents : public ::testing::Test {
 protected:
  WorkflowEvents() : work_("lumora-workflow-events") {}

  // Writes the suite text to a file, loads it as real metadata and then fills in by hand what the
  // tests need on each product. The products are found by position, so their order in kSuite
  // matters. An empty minimum leaves an empty version element, which the runtime check treats as a
  // failure of its own.
  std::unique_ptr<Parent> parentFor(ApplicationMode mode, const std::string& minimum = "") {
    auto parent = std::make_unique<Parent>(mode);
    std::string text = kSuite;
    // The 5 is the length of "%MIN%". With the minimum "11" the element becomes
    // <MinimumSupportedRuntimeVersion>11</MinimumSupportedRuntimeVersion>. If the marker were
    // dropped from kSuite, find would return npos and replace would throw.
    text.replace(text.find("%MIN%"), 5, minimum);
    const std::string path = work_.path() + "/SuiteInfo.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next one reads the file.
    std::ofstream(path) << text;
    // An EXPECT, since the fatal ASSERT macros can't be used in a function that returns a value.
    // The lines below still rely on three loaded products.
    EXPECT_TRUE(parent->metaData.initWithSuiteInfoXML(path));
    SingleProductData* first = *parent->metaData.begin();
    // The launch row for PHSP expects exactly this text back in its message. It has no RequestInfo
    // element, which matters to the retry test.
    first->properties.setProperty("driverXMLData", "<DriverInfo>PHSP</DriverInfo>");
    SingleProductData* second = *(parent->metaData.begin() + 1);
    // A ThirdParty and an older product carry no product code of their own here.
    second->qrpCode = "ILST";
    second->launchCommand.path = "/Applications/Draw.app";
    // The second argument holds a space on purpose: it shows that the launch message does not
    // separate arguments by spaces.
    second->launchCommand.arguments = {"-a", "b c"};
    SingleProductData* third = *(parent->metaData.begin() + 2);
    // These three values match the "A|B" launch row, so that row finds a product and is turned
    // down for its installer type, not for being unknown.
    third->qrpCode = "A|B";
    third->tabulaVersion = "1.0";
    third->platform = "osx10";
    WorkflowProbe& m = parent->make();
    // The index and the metadata's current product are set to the same first product. The
    // completion rows count on this start when they expect the index to be 1 afterwards.
    m.currentProduct = 0;
    parent->metaData.setCurrentProduct(first);
    return parent;
  }
  std::vector<SingleProductData*> products(Parent& parent) {
    return {parent.metaData.begin(), parent.metaData.end()};
  }

  lumora::testing::Sandbox box_;
  lumora::testing::TempDir work_;
};

// One message and everything expected of it. The rows are written by position, so a new field
// belongs at the end with a default, or every row has to change. A row that sets the state must
// also spell out the mode before it, as the proxy and retry rows do.
struct Row {
  const char* name;
  std::string data;
  int result;  // stateResult afterwards; the preset is -1
  // Whether the user action event and the helper action event are set afterwards. Both are checked
  // for every row, so a message that wakes the wrong waiter fails too.
  bool user, helper;
  // Message names in sending order, then the analytics entries. For the two sign-in error
  // messages, a listed "event 99" means that sending is still on afterwards, and its absence that
  // it was turned off. For other messages the test adds it when it is not listed.
  std::vector<std::string> toView, toOther, analytics;
  // Further checks for this row, run after the common ones; nullptr means there are none.
  std::function<void(Parent&, WorkflowProbe&)> check;
  ApplicationMode mode = ApplicationMode::EsdProduct;
  int32_t state = -1;  // the machine's current state while the message arrives
};

// Reads the last message sent to the view, so it needs at least one to have been sent.
std::string progressOf(Parent& p) { return field(p.toView().back().data, "/messageData/progress"); }

// The table is built on the first call and kept. Its lambdas capture nothing and get the parent
// and the manager as arguments, so they stay valid while each row uses a fresh parent.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"UILoaded", "", -1, true, false, {}, {}, {}, nullptr},
      {"proxyAlertLoginButtonClicked",
       "<messageData><userName>alice</userName><password>p&amp;w</password><rememberMe>true</rememberMe></messageData>",
       15, true, false, {"setProxyCredentials"}, {}, {"proxy"},
       [](Parent& p, WorkflowProbe& m) {
         EXPECT_EQ(m.proxyUserName, "alice");
         // The message carries "p&amp;w", so the value must be unescaped on reading. Being
         // compared again in the sent message, it must also be escaped on writing, or that message
         // would not be well-formed XML.
         EXPECT_EQ(m.proxyPassword, "p&w");
         EXPECT_EQ(m.rememberProxy, "true");
         const std::string sent = p.toView().front().data;
         EXPECT_EQ(field(sent, "/messageData/proxyUserName"), "alice");
         EXPECT_EQ(field(sent, "/messageData/proxyPassword"), "p&w");
         EXPECT_EQ(p.config.getValueForKey("proxyUserName"), "alice");
         EXPECT_EQ(p.config.getValueForKey("proxyPassword"), "p&w");
         // The user profile is the third place that must hold the pair, after the manager's
         // members and the configuration.
         std::string user, password;
         m.profile().getProxyDetails(user, password);
         EXPECT_EQ(user + "/" + password, "alice/p&w");
       },
       ApplicationMode::EsdProduct, CHECK_NETWORK_CONDITION},
      {"signInComplete", "<messageData><code>abc</code><isBrowserSignIn>true</isBrowserSignIn></messageData>",
       -1, true, false, {}, {}, {"event 3"},
       [](Parent&, WorkflowProbe& m) { EXPECT_TRUE(m.profile().isBrowserSignIn); }},
      {"signInError", "<messageData><errorType>proxyError</errorType></messageData>", 1, true, false,
       {}, {}, {"event 99"}, nullptr},
      {"signInError", "<messageData><errorType>networkError</errorType></messageData>", 3, true, false,
       {}, {}, {}, nullptr},
      {"browserSignInError", "<messageData><errorType>browserSignInFail</errorType></messageData>", 21,
       true, false, {}, {}, {"event 99"}, nullptr},
      {"browserSignInError", "<messageData><errorType>other</errorType></messageData>", 3, true, false,
       {}, {}, {"event 2"}, nullptr, ApplicationMode::EsdSuite},
      {"browserSignInError", "<messageData><errorType>other</errorType></messageData>", 3, true, false,
       {}, {}, {}, nullptr, ApplicationMode::EsdUninstall},
      {"piiContinueButtonClicked", "<messageData><consentButtonLabel></consentButtonLabel></messageData>",
       -1, true, false, {}, {}, {"event 99"}, nullptr},
      {"installOptionsContinueClicked",
       "<messageData><installLocation>/Applications/X</installLocation><installLanguage>fr_FR</installLanguage></messageData>",
       -1, true, false, {}, {}, {"options 17", "event 99"},
       [](Parent& p, WorkflowProbe&) {
         EXPECT_EQ(p.config.getProductInstallLocation(), "/Applications/X");
         EXPECT_EQ(p.config.getProductInstallLanguage(), "fr_FR");
       }},
      {"suiteOptionsContinueClicked",
       // "A|B" would make the path a union that selects <A>.
       "<messageData><productDetails><PHSP-osx10-25.0><isSelected>false</isSelected></PHSP-osx10-25.0>"
       "<A>false</A></productDetails></messageData>",
       -1, true, false, {}, {}, {"options 17", "event 99"},
       [](Parent& p, WorkflowProbe&) {
         // The element name is built as code-platform-version, here PHSP-osx10-25.0. The second
         // product has no element in the message and keeps its selection.
         std::vector<SingleProductData*> list(p.metaData.begin(), p.metaData.end());
         EXPECT_EQ(list[0]->isSelected, "false");
         EXPECT_EQ(list[1]->isSelected, "true");
         EXPECT_EQ(list[2]->isSelected, "true");
         // The share of progress is split again after the choice: with one of three products
         // deselected, two remain and each gets 1 / 2 = 0.5.
         EXPECT_FLOAT_EQ(list[1]->progressContribution, 0.5f);
         EXPECT_FLOAT_EQ(list[2]->progressContribution, 0.5f);
       },
       ApplicationMode::EsdSuite},
      {"downloadOptionsContinueClicked", "<messageData><downloadLocation>/Users/Shared/D</downloadLocation></messageData>",
       -1, true, false, {}, {}, {}, [](Parent& p, WorkflowProbe&) {
         EXPECT_EQ(p.config.getPackageDownloadLocation(), "/Users/Shared/D");
       }},
      {"zqzInstallError", "<messageData><e>1</e></messageData>", -1, false, false, {"zqzInstallError"}, {}, {},
       [](Parent& p, WorkflowProbe&) { EXPECT_EQ(p.toView()[0].data, "<messageData><e>1</e></messageData>"); }},
      {"vxInstallError", "x", -1, false, false, {"vxInstallError"}, {}, {}, nullptr},
      {"vxUninstallError", "x", -1, false, false, {"vxUninstallError"}, {}, {}, nullptr},
      {"vxCheckForUpdateError", "x", -1, false, false, {"vxCheckForUpdateError"}, {}, {}, nullptr},
      {"vxLaunchError", "x", -1, false, false, {"vxLaunchError"}, {}, {}, nullptr},
      {"launchSelfError", "x", -1, false, false, {"launchSelfError"}, {}, {}, nullptr},
      {"thirdPartyInstallError", "x", -1, false, false, {"thirdPartyInstallError"}, {}, {}, nullptr},
      {"vxInstallProgress", "<messageData><progressPercentage>50</progressPercentage></messageData>", -1,
       false, false, {"updateProgress"}, {}, {},
       [](Parent& p, WorkflowProbe&) { EXPECT_EQ(progressOf(p), "65"); }},
      {"vxInstallComplete", "", -1, false, true, {"updateProgress"}, {}, {},
       [](Parent& p, WorkflowProbe& m) {
         // Completion sends the full value itself, whatever the last progress message said.
         EXPECT_EQ(progressOf(p), "100");
         EXPECT_TRUE((*p.metaData.begin())->isCompleted);
         // The index moves from the preset 0 to 1, past the product just marked as completed.
         EXPECT_EQ(m.currentProduct, 1u);
       }},
      {"vxUninstallComplete", "", -1, false, true, {}, {}, {},
       [](Parent& p, WorkflowProbe& m) {
         // An uninstall completion does the same bookkeeping as an install completion but sends
         // the view no progress, hence the empty list in this row.
         EXPECT_TRUE((*p.metaData.begin())->isCompleted);
         EXPECT_EQ(m.currentProduct, 1u);
       }},
      {"thirdPartyInstallComplete", "", -1, false, true, {"updateProgress"}, {}, {},
       [](Parent& p, WorkflowProbe& m) {
         EXPECT_TRUE((*p.metaData.begin())->isCompleted);
         EXPECT_EQ(m.currentProduct, 1u);
       }},
      {"skipClicked", "", -1, false, true, {"updateProgress"}, {}, {},
       [](Parent& p, WorkflowProbe& m) {
         // Skipping moves on to the next product as a completion does, but the product must not
         // count as completed.
         EXPECT_TRUE((*p.metaData.begin())->isSkipped);
         EXPECT_FALSE((*p.metaData.begin())->isCompleted);
         EXPECT_EQ(m.currentProduct, 1u);
       }},
      {"keepUninstallPreferencesClicked", "", -1, true, false, {}, {}, {},
       [](Parent&, WorkflowProbe& m) { EXPECT_TRUE(m.keepUserPreferences); }},
      {"removeUninstallPreferencesClicked", "", -1, true, false, {}, {}, {},
       [](Parent&, WorkflowProbe& m) { EXPECT_FALSE(m.keepUserPreferences); }},
      {"vxLaunchComplete", "", -1, false, true, {}, {}, {}, nullptr},
      {"vxLaunchProduct", "", 14, true, false, {}, {}, {}, nullptr},
      {"suiteProductLaunchClicked",
       "<messageData><QrpCode>PHSP</QrpCode><Platform>osx10</Platform><TabulaVersion>25.0</TabulaVersion></messageData>",
       -1, false, false, {}, {"launchVXProduct"}, {},
       [](Parent& p, WorkflowProbe& m) {
         // The product is looked up by code, platform and version together. The later row that
         // differs only in version, 25.1 instead of 25.0, finds nothing.
         EXPECT_EQ(field(p.toOther()[0].data, "/messageData/driverXMLData"), "<DriverInfo>PHSP</DriverInfo>");
         // Set when a launch message has gone to the worker. The rows that send nothing expect it
         // to stay false, so that nothing waits for an answer that can't come.
         EXPECT_TRUE(m.launchPending);
       }},
      {"suiteProductLaunchClicked",
       "<messageData><QrpCode>ILST</QrpCode><Platform>macarm64</Platform><TabulaVersion>28.1</TabulaVersion></messageData>",
       -1, false, false, {}, {"launchThirdPartyProduct"}, {},
       [](Parent& p, WorkflowProbe&) {
         EXPECT_EQ(field(p.toOther()[0].data, "/messageData/path"), "/Applications/Draw.app");
         // The arguments travel as one string joined by "#@#": {"-a", "b c"} becomes "-a#@#b c",
         // and the space inside the second one survives.
         EXPECT_EQ(field(p.toOther()[0].data, "/messageData/arguments"), "-a#@#b c");
       }},
      // Another installer type, and a product not in the list: nothing sent, no wait.
      {"suiteProductLaunchClicked",
       "<messageData><QrpCode>A|B</QrpCode><Platform>osx10</Platform><TabulaVersion>1.0</TabulaVersion></messageData>",
       -1, false, false, {}, {}, {}, [](Parent&, WorkflowProbe& m) { EXPECT_FALSE(m.launchPending); }},
      {"suiteProductLaunchClicked",
       "<messageData><QrpCode>PHSP</QrpCode><Platform>osx10</Platform><TabulaVersion>25.1</TabulaVersion></messageData>",
       -1, false, false, {}, {}, {}, [](Parent&, WorkflowProbe& m) { EXPECT_FALSE(m.launchPending); }},
      {"zqzInstallProgress", "<messageData><progressPercentage>50</progressPercentage></messageData>", -1,
       false, false, {"updateProgress"}, {}, {},
       [](Parent& p, WorkflowProbe&) {
         // The same 50 percent shows as 15 here and as 65 for vxInstallProgress, so both phases
         // share one bar. The numbers fit a split of 30 and 70: 0.3 * 50 = 15 and 30 + 0.7 * 50 =
         // 65.
         EXPECT_EQ(progressOf(p), "15");
         EXPECT_EQ(field(p.toView()[0].data, "/messageData/isCoreComponentInstalling"), "true");
       }},
      {"zqzInstallComplete", "", -1, false, true, {}, {}, {}, nullptr},
      {"zqzUninstallComplete", "", -1, false, true, {}, {}, {}, nullptr},
      {"locationRetryClicked", "<messageData><installLocation>/Apps</installLocation></messageData>", 15,
       false, true, {}, {}, {},
       [](Parent& p, WorkflowProbe&) { EXPECT_EQ(p.config.getProductInstallLocation(), "/Apps"); }},
      {"locationRetryClicked", "not xml", 15, false, true, {}, {}, {},
       [](Parent& p, WorkflowProbe&) { EXPECT_EQ(p.config.getProductInstallLocation(), ""); }},
      {"retryClicked", "", 15, true, false, {}, {}, {}, nullptr, ApplicationMode::EsdProduct,
       SHOW_SIGN_IN_SCREEN},
      {"cancelClicked", "", -1, true, true, {"showQuittingScreen"}, {}, {},
       [](Parent&, WorkflowProbe& m) { EXPECT_TRUE(m.terminateRequested); }},
      {"vxCancelComplete", "", -1, false, true, {}, {}, {}, nullptr},
      {"updateNowClicked", "", 16, true, false, {}, {}, {}, nullptr},
      {"noUpdateAvailable", "", 17, false, true, {}, {}, {}, nullptr},
      {"updateIsAvailable", "<messageData><updateInfo>&lt;DriverInfo/&gt;</updateInfo></messageData>", 18,
       false, true, {}, {}, {}, [](Parent&, WorkflowProbe& m) { EXPECT_EQ(m.updateInfo, "<DriverInfo/>"); }},
      {"updateIsAvailable", "not xml", 18, false, true, {}, {}, {},
       [](Parent&, WorkflowProbe& m) { EXPECT_EQ(m.updateInfo, "kept"); }},
      {"thirdPartyLaunchComplete", "", -1, false, true, {}, {}, {}, nullptr},
      {"thirdPartyLaunchError", "", -1, false, true, {}, {}, {}, nullptr},
      {"conflictingProcessRunning", "<messageData><p>Photo</p></messageData>", -1, false, true, {}, {}, {},
       [](Parent&, WorkflowProbe& m) {
         // The message data is kept whole, as it came, and not reduced to a value read from it.
         EXPECT_EQ(m.conflictingProcesses, "<messageData><p>Photo</p></messageData>");
       }},
      {"conflictingProcessNotRunning", "", -1, false, true, {}, {}, {}, nullptr},
      {"launchedSelfFromVXBoxSuccessful", "", -1, false, true, {}, {}, {}, nullptr},
      // Names are compared exactly; unknown ones are dropped.
      {"uiloaded", "", -1, false, false, {}, {}, {}, nullptr},
      {"noSuchMessage", "", -1, false, false, {}, {}, {}, nullptr},
  };
  return table;
}

// Each row gets its own parent, so no stored value or event carries over to the next. The checks
// are non-fatal, so one failing row does not hide the others.
TEST_F(WorkflowEvents, EachMessageStoresSetsSignalsForwardsAndFeedsAsItsRowSays) {
  for (const Row& row : rows()) {
    // Several rows share a name, so the data is needed to tell from a failure which row it was.
    SCOPED_TRACE(std::string(row.name) + " " + row.data);
    auto parent = parentFor(row.mode);
    WorkflowProbe& m = *parent->manager;
    // A marker for the updateIsAvailable rows: valid XML replaces it, while data that can't be
    // parsed must leave it alone.
    m.updateInfo = "kept";
    // The state is set before the message arrives because retryClicked and the proxy login are
    // handled according to it.
    m.stateMachine.setCurrentState(row.state);
    m.handleMessage(row.name, row.data);
    // A message that sets no result leaves the preset -1, so this also catches a result set by
    // mistake.
    EXPECT_EQ(m.stateResult.load(), row.result);
    EXPECT_EQ(signalled(m.userActionEvent), row.user);
    EXPECT_EQ(signalled(m.helperActionEvent), row.helper);
    EXPECT_EQ(namesOf(parent->toView()), row.toView);
    EXPECT_EQ(namesOf(parent->toOther()), row.toOther);
    // A later event shows whether sending was left on.
    parent->analytics.createAndSendEvent(static_cast<EventCode>(99));
    std::vector<std::string> analytics = row.analytics;
    // Traced for signInError: with proxyError the row lists "event 99" and the probe event must be
    // recorded; with networkError the list stays empty and the probe must be missing. For
    // signInComplete, {"event 3"} becomes {"event 3", "event 99"}. A new message that turns
    // sending off needs its name in this condition.
    if (std::find(analytics.begin(), analytics.end(), "event 99") == analytics.end() &&
        std::string(row.name) != "signInError" && std::string(row.name) != "browserSignInError")
      analytics.push_back("event 99");
    EXPECT_EQ(parent->analytics.recorded(), analytics);
    // Calling an empty std::function throws, so rows without further checks are passed over.
    if (row.check) row.check(*parent, m);
  }
}

// With skipUpdateInfo the update-available screen is not waited on and no
// transition takes 16: an "update now" answer (the silent view sends one)
// changes nothing, however late it comes.
TEST_F(WorkflowEvents, AnUpdateNowAnswerIsIgnoredWhenTheUpdateInfoIsSkipped) {
  auto parent = parentFor(ApplicationMode::EsdUpdate);
  parent->config.setValueForKey("skipUpdateInfo", "true");
  WorkflowProbe& m = *parent->manager;
  // A state other than the update screen stands for the late answer. In the table, without
  // skipUpdateInfo, the same message gives 16 and sets the user event.
  m.stateMachine.setCurrentState(SHOW_MAIN_SCREEN);
  m.handleMessage("updateNowClicked", "");
  EXPECT_EQ(m.stateResult.load(), -1);
  EXPECT_FALSE(signalled(m.userActionEvent));
}

// The manager advances by itself on each completion, without the state machine running in between,
// so messages that arrive back to back must not be lost or counted twice.
TEST_F(WorkflowEvents, TwoCompletionsInARowAdvanceByTwoAndTheEndIsKept) {
  auto parent = parentFor(ApplicationMode::EsdSuite);
  WorkflowProbe& m = *parent->manager;
  // Four completions for three products: the index goes 0, 1, 2, 3, and the fourth finds no
  // product and must leave it at 3 instead of running past the end.
  for (int i = 0; i < 4; ++i) m.handleMessage("vxUninstallComplete", "");
  EXPECT_EQ(m.currentProduct, parent->metaData.products.size());
  for (SingleProductData* p : products(*parent)) EXPECT_TRUE(p->isCompleted);
}

// One button has three meanings. Where the parent does the work itself, the state is run again
// with 15; where the worker does it, the worker is told to retry; and the sign-in alert has its
// own result, 22. In the other states listed, the click changes nothing.
TEST_F(WorkflowEvents, RetryActsByTheCurrentState) {
  enum Action { kRunAgain, kRetryWorker, kRetrySignIn, kNothing };
  const std::pair<int32_t, Action> states[] = {
      {LAUNCH_AND_ELEVATE_SELF, kRunAgain}, {LAUNCH_SELF_AS_HELPER, kRunAgain},
      {CHECK_NETWORK_CONDITION, kRunAgain}, {SHOW_SIGN_IN_SCREEN, kRunAgain},
      {CHECK_CONFLICTING_PROCESS, kRunAgain}, {DOWNLOAD_PACKAGE, kRunAgain},
      {CHECK_DISK_SPACE_FOR_PACKAGE, kRunAgain}, {SHOW_BROWSER_SIGN_IN_SCREEN, kRunAgain},
      {CHECK_FOR_UPDATE, kRetryWorker}, {INSTALL_PRODUCT, kRetryWorker},
      {INSTALL_PRODUCT_UPDATE, kRetryWorker}, {UNINSTALL_PRODUCT, kRetryWorker},
      {SHOW_SIGN_IN_ERROR_ALERT, kRetrySignIn}, {INIT, kNothing}, {ACQUIRE_LOCKS, kNothing},
      {SHOW_MAIN_SCREEN, kNothing}, {INSTALL_PRODUCTS, kNothing}, {TERMINATE, kNothing}, {-1, kNothing}};
  for (const auto& [state, action] : states) {
    SCOPED_TRACE(state);
    auto parent = parentFor(ApplicationMode::EsdProduct);
    WorkflowProbe& m = *parent->manager;
    // Set so that the worker's retry can be seen to carry the present credentials.
    m.proxyUserName = "alice";
    m.proxyPassword = "pw";
    m.stateMachine.setCurrentState(state);
    m.handleMessage("retryClicked", "");
    EXPECT_EQ(m.stateResult.load(), action == kRunAgain ? 15 : action == kRetrySignIn ? 22 : -1);
    // A retry handed to the worker must not set the user event: the parent is still waiting for
    // the worker's outcome, not for the user.
    EXPECT_EQ(signalled(m.userActionEvent), action == kRunAgain || action == kRetrySignIn);
    EXPECT_FALSE(signalled(m.helperActionEvent));
    const auto other = parent->toOther();
    // Fatal, since other[0] is read below. It also checks that the worker hears nothing in the
    // other cases.
    ASSERT_EQ(other.size(), action == kRetryWorker ? 1u : 0u);
    if (action != kRetryWorker) continue;
    EXPECT_EQ(other[0].name, "retryVXProduct");
    // The driver is an XML document carried as text inside another, so it is taken out first and
    // then parsed by itself. The driver set in parentFor has no RequestInfo, so finding these
    // paths means that the manager added it.
    const std::string driver = field(other[0].data, "/messageData/driverXMLData");
    EXPECT_EQ(field(driver, "/DriverInfo/RequestInfo/ProxyUserName"), "alice");
    EXPECT_EQ(field(driver, "/DriverInfo/RequestInfo/ProxyPassword"), "pw");
  }
}

// Unreadable data must not wipe credentials that already work, nor leave the user stuck on the
// alert.
TEST_F(WorkflowEvents, NoXmlKeepsTheProxyMembersAndStillRetries) {
  auto parent = parentFor(ApplicationMode::EsdProduct);
  WorkflowProbe& m = *parent->manager;
  m.proxyUserName = "old";
  m.proxyPassword = "pw";
  m.stateMachine.setCurrentState(CHECK_NETWORK_CONDITION);
  m.handleMessage("proxyAlertLoginButtonClicked", "not xml");
  EXPECT_EQ(m.proxyUserName, "old");
  // Unlike the name, this does not keep an earlier value: without a readable answer it is "false".
  EXPECT_EQ(m.rememberProxy, "false");
  EXPECT_EQ(m.stateResult.load(), 15);
  // The configuration is still written, with the values the members kept.
  EXPECT_EQ(parent->config.getValueForKey("proxyUserName"), "old");
}

TEST_F(WorkflowEvents, RequestDataGoesIntoTheDriverWithTheManagersValues) {
  auto parent = parentFor(ApplicationMode::EsdSuite);
  WorkflowProbe& m = *parent->manager;
  parent->config.setAppLocale("de_DE");
  m.proxyUserName = "alice";
  m.proxyPassword = "pw";
  m.featuresData = "<features><f>1</f></features>";
  // Both calls edit this string in place, one after the other, so the checks also show that the
  // second keeps what the first added.
  std::string driver = "<DriverInfo><RequestInfo/></DriverInfo>";
  m.addProxyDetailsInDriverXml(driver);
  m.addFeaturesDataInDriverXml(driver);
  EXPECT_EQ(field(driver, "/DriverInfo/RequestInfo/ProxyUserName"), "alice");
  // The display language comes from the configuration's locale, set above, and not from the
  // driver.
  EXPECT_EQ(field(driver, "/DriverInfo/RequestInfo/uiDisplayLanguage"), "de_DE");
  EXPECT_EQ(field(driver, "/DriverInfo/RequestInfo/verifyZips"), "true");
  // The features are expected back with their tags, as the text of one element and not as child
  // elements of the driver.
  EXPECT_EQ(field(driver, "/DriverInfo/RequestInfo/FeaturesData"), "<features><f>1</f></features>");
}

// ---- The consent file ----

class WorkflowConsent : public WorkflowEvents {
 protected:
  std::string prefsPath() const {
    return box_.home() + "/Library/Application Support/Zarvo/PII/com.zarvo.pii.prefs";
  }
  // Keys and values in file order.
  static std::vector<std::pair<std::string, std::string>> properties(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    KIVAUtils::XMLParser1 doc;
    // An unreadable file gives an empty list, so a caller that checks the size first fails cleanly
    // instead of indexing into nothing.
    if (!doc.initWithXMLPath(path)) return out;
    int count = 0;
    KIVAUtils::ZDNodeList list = doc.getNodeListForXQuery("/prefs/property", &count);
    for (int i = 0; i < count; ++i) {
      KIVAUtils::ZDNode node = doc.getNodeAtIndexFromNodeList(list, i);
      std::string value;
      doc.getNodeValueAtIndexFromNodeList(list, i, value);
      out.push_back({doc.getAttrsMapOfNode(node)["key"], value});
    }
    return out;
  }
  // Goes through the real message, so a test covers the whole path from the view's button to the
  // file. The caller's parent needs no preparation, and the values set here are the ones the tests
  // expect in the file.
  void save(Parent& parent) {
    WorkflowProbe& m = *parent.manager;
    // Made only if there is none, so a profile the manager already holds is filled in and not
    // replaced.
    if (!m.profile().profile) m.profile().profile = new VRTUserProfile();
    m.profile().profile->email = "a@example.com";
    m.profile().profile->userId = "U1";
    m.profile().profile->authId = "A1";
    parent.config.setAppLocale("fr_FR");
    m.handleMessage("piiContinueButtonClicked",
                    "<messageData><consentButtonLabel>Accept &amp; go</consentButtonLabel></messageData>");
  }
};

TEST_F(WorkflowConsent, TheFileHoldsTheValuesInOrderWhateverStoodInItsPlace) {
  // Each case prepares what stands at the file's path beforehand; the second argument is a folder
  // away from it for links to point to. The expected result is the same in all cases: a plain file
  // with the eight values.
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& outside)> arrange;
  };
  const Case cases[] = {
      {"nothing there yet", [](const std::string&, const std::string&) {}},
      {"a folder with contents",
       [](const std::string& path, const std::string&) {
         fs::create_directories(path + "/inner");
         std::ofstream(path + "/inner/file") << "x";
       }},
      {"a link to a file outside",
       [](const std::string& path, const std::string& outside) {
         // The folder has to exist before a link can be created in it.
         fs::create_directories(fs::path(path).parent_path());
         std::ofstream(outside + "/target") << "keep";
         fs::create_symlink(outside + "/target", path);
       }},
      {"a link to a folder outside",
       [](const std::string& path, const std::string& outside) {
         fs::create_directories(fs::path(path).parent_path());
         fs::create_directories(outside + "/folder");
         std::ofstream(outside + "/folder/file") << "keep";
         fs::create_symlink(outside + "/folder", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop variable is a reference into the array, so the subtraction gives the index, and
    // each case gets its own folder, outside-0 to outside-3.
    const std::string outside = work_.path() + "/outside-" + std::to_string(&c - cases);
    fs::create_directories(outside);
    // Clears what the previous case wrote. remove_all deletes a link itself and not what it points
    // to, and a missing folder is no error.
    fs::remove_all(fs::path(prefsPath()).parent_path());
    c.arrange(prefsPath(), outside);
    auto parent = parentFor(ApplicationMode::EsdProduct);
    save(*parent);
    // Exactly one entry, with the label unescaped: "Accept &amp; go" in the message is "Accept &
    // go" here and in the file.
    EXPECT_EQ(parent->analytics.recorded(), (std::vector<std::string>{"pii 18 Accept & go"}));
    EXPECT_TRUE(signalled(parent->manager->userActionEvent));
    // is_symlink looks at the entry itself and does not follow it. This is fatal because reading
    // through a link that was still there would examine the target instead.
    ASSERT_FALSE(fs::is_symlink(prefsPath()));
    const auto props = properties(prefsPath());
    // Fatal, because the checks below index up to props[7].
    ASSERT_EQ(props.size(), 8u);
    const std::vector<std::string> keys{"piiNoticeShown", "piiNoticeVersion", "timestamp", "zarvoID",
                                        "userGuid",       "authGuid",         "locale",    "consentButtonLabel"};
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(props[i].first, keys[i]);
    EXPECT_EQ(props[0].second, "YES");
    EXPECT_EQ(props[1].second, "2.0");
    struct tm parsed {};
    EXPECT_NE(strptime(props[2].second.c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr) << props[2].second;
    // strptime ignores text after the match and accepts fields without leading zeros. The length
    // closes both gaps: "YYYY-MM-DD HH:MM:SS" has 19 characters.
    EXPECT_EQ(props[2].second.size(), 19u);
    EXPECT_EQ(props[3].second, "a@example.com");
    EXPECT_EQ(props[4].second, "U1");
    EXPECT_EQ(props[5].second, "A1");
    EXPECT_EQ(props[6].second, "fr_FR");
    EXPECT_EQ(props[7].second, "Accept & go");
    // Nothing outside was written or deleted.
    for (const char* kept : {"/target", "/folder/file"}) {
      if (!fs::exists(outside + kept)) continue;
      std::ifstream in(outside + kept);
      std::string text;
      in >> text;
      EXPECT_EQ(text, "keep") << kept;
    }
  }
}

// A link in the file's own place is replaced, but a link in place of its folder makes the save
// fail, since following it would write somewhere else.
TEST_F(WorkflowConsent, ALinkedFolderOnTheWayIsRefused) {
  const std::string outside = work_.path() + "/elsewhere";
  fs::create_directories(outside);
  const fs::path pii = fs::path(prefsPath()).parent_path();
  fs::create_directories(pii.parent_path());
  fs::create_symlink(outside, pii);
  // Created before the save, so that the error is recorded.
  EngineLogRecorder log;
  auto parent = parentFor(ApplicationMode::EsdProduct);
  save(*parent);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(log.has(kiva::ERROR, "WorkflowManager", "Save PII failed - File: " + prefsPath()));
  // A failed save is logged but does not hold up the workflow: the user's click still counts.
  EXPECT_TRUE(signalled(parent->manager->userActionEvent));
}

// A root parent hands the file and the folders it made to the login user.
TEST_F(WorkflowConsent, ARootParentHandsTheFileToTheLoginUser) {
  // Changing a file's owner to another user needs root, so the test is skipped for other users
  // instead of failing.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  // Set before the parent exists, so the login user is known whenever the manager asks for it.
  box_.setConsoleUser("nobody");
  auto parent = parentFor(ApplicationMode::EsdProduct);
  save(*parent);
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const fs::path file = prefsPath();
  ASSERT_TRUE(fs::exists(file)) << file;
  // The file and the two folders above it, which the save had to create in this test's new home
  // folder.
  for (const fs::path& p : {file, file.parent_path(), file.parent_path().parent_path()}) {
    struct stat st {};
    // lstat gives the owner of the entry itself, even if it were a link.
    ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << p;
  }
}

// ---- The runtime library's version ----

TEST_F(WorkflowEvents, TheRuntimeLibraryMustBeAtLeastTheMinimum) {
  const std::string library =
      "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/VXIM.dylib";
  // An empty logged text means that nothing at all may be logged, not that the log is ignored.
  struct Case {
    const char* minimum;
    bool installed;
    bool ok;
    std::string logged;
  };
  const Case cases[] = {
      {"10.1.5", true, true, ""},
      {"10.2.0.118", true, true, ""},
      {"10.2.0.119", true, false,
       "Current version of VX Client 10.2.0.118.0 does not support this build with minimum supported "
       "version 10.2.0.119.0"},
      {"11", true, false,
       "Current version of VX Client 10.2.0.118.0 does not support this build with minimum supported "
       "version 11.0.0.0.0"},
      {"", true, false, "Minimum Supported Runtime Version found to be empty"},
      {"10.0", false, false, "VXIM Library missing at path: " + box_.path(library)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minimum);
    // Takes away the library of the previous case, so that the last case really has none. Removing
    // a missing file is no error.
    fs::remove(box_.path(library));
    if (c.installed) box_.installProgram(library, VERSIONED_LIB);
    auto parent = parentFor(ApplicationMode::EsdProduct, c.minimum);
    // Starts after the parent is built, so that only lines from the check itself count; the
    // passing cases expect none.
    EngineLogRecorder log;
    EXPECT_EQ(parent->manager->checkForMinimumRuntimeClient(), c.ok);
    if (c.logged.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(log.has(kiva::ERROR, "WorkflowManager", c.logged));
    }
  }
}

// ---- The update helper's registration ----

TEST_F(WorkflowEvents, TheUpdateHelperIsStartedThroughOpenWithOneArgument) {
  box_.installProgram("/usr/bin/open", OPEN_STANDIN);
  const std::string bundle =
      "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox/Zarvo Update Helper.app";
  auto parent = parentFor(ApplicationMode::EsdProduct);
  {
    // The first call comes before the helper is installed. The inner scope ends this recorder
    // before the next begins, so its error can't spoil the check that the second call logs
    // nothing.
    EngineLogRecorder log;
    parent->manager->registerURIHandler();
    EXPECT_TRUE(log.has(kiva::ERROR, "WorkflowManager",
                        "Failed to register URI Handler at Path: " + box_.path(bundle)));
  }
  box_.installProgram(bundle + "/Contents/MacOS/Zarvo Update Helper", FAKE_WORKER);
  EngineLogRecorder log;
  parent->manager->registerURIHandler();
  EXPECT_TRUE(log.lines().empty());
  // The helper runs as a process of its own and may write its file after registerURIHandler has
  // returned, so the test waits for it.
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return box_.exists("/argv.txt"); }));
  // A second wait, because the file can exist before its content is written. Comparing the whole
  // content shows that there was no argument besides this one.
  EXPECT_TRUE(lumora::testing::waitUntil([&] { return box_.readFile("/argv.txt") == "--register=1\n"; }));
}

}  // namespace
