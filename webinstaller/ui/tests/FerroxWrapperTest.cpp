// The binding of the message-bus wrapper library against its stand-in: a
// missing library and missing entry points, the record as the library read
// it, and the exact names of the messages handed on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/ui/tests/BusFixture.h"

namespace {

using webinstaller::FerroxWrapperHelper;
using webinstaller::ProductInstallManager;
using webinstaller::testing::BusPeer;
using webinstaller::testing::inject;
using webinstaller::testing::installWrapper;
using webinstaller::testing::wrapperRecord;
using webinstaller::testing::WorkflowTest;

// Every test begins without the wrapper library in the sandbox; a test that needs it calls
// installWrapper itself. The tests reach the helper through the workflow context and may replace
// or destroy it there.
class Wrapper : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    webinstaller::testing::exportRoot(box.root());
  }
  FerroxWrapperHelper& helper() { return *context->ferroxWrapperHelper; }
  // The helper goes first because its destructor can still call closeFerrox, which needs the
  // sandbox and LUMORA_ROOT in place. Where a test has already reset the helper, this reset does
  // nothing.
  void TearDown() override {
    context->ferroxWrapperHelper.reset();
    unsetenv("LUMORA_ROOT");
    WorkflowTest::TearDown();
  }
  // As a fixture member it is built before SetUp and destroyed after TearDown, and each test gets
  // a new one, so counts never carry over from another test.
  lumora::testing::LogCapture log{"WXMB_Logs"};
};

TEST_F(Wrapper, MissingLibraryFailsAndIsLoadedOnTheNextCall) {
  EXPECT_FALSE(helper().initialize());
  EXPECT_FALSE(helper().isInitialized());
  EXPECT_TRUE(log.contains("Could not load library FerroxWrapper.dylib : Error : "));
  EXPECT_TRUE(wrapperRecord().empty());

  // The same helper object is used again, so a failed load must not be remembered as final.
  installWrapper(FERROX_WRAPPER_STANDIN);
  EXPECT_TRUE(helper().initialize());
  // The repeated call also reports success, but by its early return: the log line appears once and
  // the record still holds a single initializeFerrox.
  EXPECT_TRUE(helper().initialize());
  EXPECT_EQ(log.count("Already initialized. return"), 1u);
  EXPECT_EQ(wrapperRecord(), (std::vector<std::string>{"initializeFerrox|QZDI"}));

  // The destructor closes the connection.
  context->ferroxWrapperHelper.reset();
  EXPECT_EQ(wrapperRecord(), (std::vector<std::string>{"initializeFerrox|QZDI", "closeFerrox"}));
}

TEST_F(Wrapper, StandInCarriesItsVersion) {
  KIVAUtils::StringUtils::PackageVersion version{};
  // An assertion, so that a version that could not be read is never compared as all zeros.
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDynamicLibraryVersion(FERROX_WRAPPER_STANDIN, version));
  KIVAUtils::StringUtils::PackageVersion expected{};
  ASSERT_TRUE(KIVAUtils::StringUtils::GetPackageVersionFromPackageVersionString("3.1.0.20", expected));
  EXPECT_EQ(KIVAUtils::StringUtils::ComparePackageVersion(version, expected), 0);
}

TEST_F(Wrapper, EachMissingEntryPointHasItsLineAndTheFirstWins) {
  struct Case {
    const char* library;
    const char* line;
  };
  const Case cases[] = {
      {FERROX_WRAPPER_NOINIT_STANDIN, "Could not get handle to FerroxWrapper.dylib lib function initializeFerrox() !"},
      {FERROX_WRAPPER_NOCLOSE_STANDIN, "Could not get handle to FerroxWrapper.dylib lib function closeFerrox() !"},
      {FERROX_WRAPPER_NOSEND_STANDIN, "Could not get handle to FerroxWrapper.dylib lib function sendMessage() !"},
  };
  for (const Case& c : cases) {
    // A new helper for each library, because one that has loaded a library may keep it and never
    // look at the file installed next.
    context->ferroxWrapperHelper = std::make_unique<FerroxWrapperHelper>();
    installWrapper(c.library);
    EXPECT_FALSE(helper().initialize()) << c.line;
    EXPECT_FALSE(helper().isInitialized()) << c.line;
    EXPECT_EQ(log.count(c.line), 1u) << c.line;
    // The log is not cleared between cases, so the total must equal the case's position: for the
    // second case &c - cases is 1 and two lines are expected. A larger total would mean that one
    // attempt reported more than one entry point. The loop variable must stay a reference for this
    // subtraction to work.
    EXPECT_EQ(log.count("Could not get handle to"), static_cast<size_t>(&c - cases + 1)) << c.line;
  }
  // No entry point was called: nothing initialised, nothing sent.
  context->ferroxWrapperHelper.reset();
  for (const std::string& line : wrapperRecord()) EXPECT_EQ(line, "closeFerrox");
}

TEST_F(Wrapper, FailedInitialisationKeepsTheLibraryAndIsTriedAgain) {
  lumora::platform::Plist scenario;
  // Any result the helper takes as an error would do; 7 makes the first initializeFerrox call
  // fail.
  scenario.setInt("InitializeFerroxResult", 7);
  const std::string file = box.path("/tmp/ferrox-scenario.plist");
  ASSERT_TRUE(scenario.save(file));
  setenv("LUMORA_FERROX_SCENARIO", file.c_str(), 1);
  installWrapper(FERROX_WRAPPER_STANDIN);
  EXPECT_FALSE(helper().initialize());
  // Cleared before the second attempt, which would otherwise be told to fail as well.
  unsetenv("LUMORA_FERROX_SCENARIO");
  EXPECT_TRUE(log.contains("FerroxWrapper.dylib lib function initializeFerrox() returned error!"));
  EXPECT_FALSE(helper().isInitialized());
  // Gone from the disk, the library is still loaded and initialises now.
  std::filesystem::remove(FerroxWrapperHelper::libraryPath());
  EXPECT_TRUE(helper().initialize());
  // Two initialisations with no closeFerrox between them: the failed attempt reached the library
  // and did not close it.
  EXPECT_EQ(wrapperRecord(), (std::vector<std::string>{"initializeFerrox|QZDI", "initializeFerrox|QZDI"}));
}

TEST_F(Wrapper, SentRecordReachesTheDesktopServiceAsBuilt) {
  BusPeer service("ZDCS");
  ASSERT_TRUE(service.live());
  installWrapper(FERROX_WRAPPER_STANDIN);
  // Before the entry point is bound nothing goes out.
  helper().sendMessage("ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages", "");
  ASSERT_TRUE(helper().initialize());
  helper().sendMessage("ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages", "");
  helper().sendMessage("ferrox.SuiteMessage.zqzk.apps.performAppAction", "<data>\n</data>");
  // Waiting for the later of the two messages means the earlier one has arrived too, so the packet
  // count below is not taken too soon.
  ASSERT_TRUE(service.waitFor("ferrox.SuiteMessage.zqzk.apps.performAppAction"));
  // The call made before initialize has no entry. The record writes the payload's line break as a
  // backslash and n, keeping one entry to a line, while the packet checked below carries the real
  // line break.
  EXPECT_EQ(wrapperRecord(),
            (std::vector<std::string>{"initializeFerrox|QZDI",
                                      "sendMessage|ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages|ZDCS|",
                                      "sendMessage|ferrox.SuiteMessage.zqzk.apps.performAppAction|ZDCS|<data>\\n</data>"}));
  const auto packets = service.packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].payload, "");
  EXPECT_EQ(packets[0].source.appId, "QZDI");
  EXPECT_EQ(packets[1].payload, "<data>\n</data>");
  EXPECT_TRUE(log.contains("sending Msg to AppsBL ferrox.SuiteMessage.zqzk.apps.performAppAction"));
}

TEST_F(Wrapper, OnlyExactNamesAreHandedOn) {
  // Status messages are handed to this manager, so it has to exist before the first one is
  // injected.
  context->productInstallManager = std::make_unique<ProductInstallManager>();
  BusPeer service("ZDCS");
  installWrapper(FERROX_WRAPPER_STANDIN);
  ASSERT_TRUE(helper().initialize());
  // The first name differs from the handled one only in case and the last only by a suffix, so a
  // comparison that ignored case or matched a prefix would raise the parseStatusMsg count above 1.
  for (const char* name : {"ferrox.SuiteMessage.zqzk.apps.Status", "ferrox.SuiteMessage.zqzk.apps.registrationack",
                           "ferrox.SuiteMessage.zqzk.apps.status.x"})
    ASSERT_TRUE(inject(service, name, "<response/>"));
  // Sent last, so that once its effect shows in the log the names before it have been dealt with
  // and the checks for absent lines mean something.
  ASSERT_TRUE(inject(service, "ferrox.SuiteMessage.zqzk.apps.status", "<response><qrpCode>X</qrpCode></response>"));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return log.contains("QrpCode is different"); }));
  EXPECT_TRUE(log.contains("Msg received: ferrox.SuiteMessage.zqzk.apps.Status  !"));
  EXPECT_TRUE(log.contains("Msg received: ferrox.SuiteMessage.zqzk.apps.registrationack  !"));
  EXPECT_TRUE(log.contains("Msg data: <response><qrpCode>X</qrpCode></response>  !"));
  // Only the exact status name reached the manager; no acknowledgement did.
  EXPECT_EQ(log.count("Inside parseStatusMsg"), 1u);
  EXPECT_FALSE(log.contains("Regsiter ACK received."));
  for (const auto& record : log.records()) {
    // A match at position 0 picks out the lines that begin with this text; the checks above have
    // already shown that such lines exist.
    if (record.message.rfind("Msg received:", 0) == 0) {
      EXPECT_EQ(record.level, kiva::TRACE);
    }
  }
  // The helper is destroyed before the manager it hands messages to, so no late message can reach
  // a manager that is gone.
  context->ferroxWrapperHelper.reset();
  context->productInstallManager.reset();
}

}  // namespace
