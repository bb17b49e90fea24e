// The walk's verdicts as the workflow shows them: the real compatibility
// check over a product served by the simulator, its alert and its events.

#include <gtest/gtest.h>

#include <memory>

#include "testing/services-sim/ProductCatalogue.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "webinstaller/ui/CompatibilityCheck.h"
#include "webinstaller/ui/ProductsData.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace sim = lumora::standins::sim;

namespace {

using webinstaller::testing::TestParts;
using webinstaller::testing::WorkflowTest;

// The fixture's layer with the real walk behind it.
class WalkingParts : public TestParts {
 public:
  // The qualified call goes past the version in TestParts straight to InterfaceParts, so the
  // verdict comes from the real check while the rest of the fixture's layer, including its
  // recording of events, stays in use.
  int32_t getLatestApplicableVersion(int32_t& severity, std::vector<std::string>& messages, std::string& minimumOS,
                                     EventParams& evq, EventParams& ingest) override {
    return InterfaceParts::getLatestApplicableVersion(severity, messages, minimumOS, evq, ingest);
  }
};

class Verdicts : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // The layer is set before the context is made anew, so the new context starts with it. The
    // pointers that the base fixture took from the old context dangle after deleteInstance(),
    // which is why context, mediator and workflow are all assigned again.
    setInterfaceLayer(&walking);
    webinstaller::ApplicationContext::deleteInstance();
    context = webinstaller::ApplicationContext::getInstance();
    mediator = new webinstaller::testing::RecordingMediator();
    // The context takes ownership of the mediator; the raw pointer is kept for reading what was
    // recorded and is valid as long as the context.
    context->viewMediator = webinstaller::makeOwned<webinstaller::ViewMediatorBase>(mediator);
    workflow = context->workflowManager.get();
    server = std::make_unique<sim::ServicesSimulator>(sim::ServicesSimulator::Options{});
    ASSERT_TRUE(server->start()) << server->lastError();
    catalogue = std::make_unique<sim::ProductCatalogueService>(*server);
    context->configXml.setValueForKey("productServiceUrl",
                                      server->baseURL() + sim::kProductCataloguePath + "?channel=qzm");
    box.setOSVersion("13.2.1", "22D68");
  }
  // Swaps the product in the running context, without a restart between cases. The script text is
  // itself the JSON answer here, and the evaluator just hands it back.
  void serve(const std::vector<sim::CatalogueVersion>& versions) {
    catalogue->setCatalogue(sim::catalogueDocument("MAIN", versions));
    ASSERT_TRUE(context->productsData->fetchProductsData("MAIN", false));
    context->compatibilityCheck->scriptEvaluator = [](const std::string& script, const std::string&,
                                                      const std::vector<std::string>&, std::string& result) {
      result = script;
      return true;
    };
  }

  // A member, not a local, because setInterfaceLayer() gets its address: it lives until the
  // fixture is destroyed, which is after TearDown.
  WalkingParts walking;
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::ProductCatalogueService> catalogue;
};

sim::CatalogueVersion version(const std::string& v, const std::string& answer, const std::string& range = "") {
  sim::Fields custom;
  if (!answer.empty()) custom.push_back({"compatibilityCheckScript", answer});
  return {v, custom, {{"osx10", {}, range, {"en_US"}, "com.zarvo.main"}}};
}

TEST_F(Verdicts, EachVerdictShowsItsAlertAndSendsItsEvent) {
  const std::string block =
      R"({"checkResult":"fail","action":"block","failingList":[{"type":"gpu","message":"GPU too old"}]})";
  // A failure without any action is treated as a skip, so the walk goes on to the older version.
  const std::string skip = R"({"checkResult":"fail","failingList":[{"type":"cpu","message":"slow"}]})";
  const std::string warn = R"({"checkResult":"warn"})";
  const std::string pass = R"({"checkResult":"success"})";
  struct Case {
    const char* what;
    std::vector<sim::CatalogueVersion> versions;
    const char* event;
    const char* errorText;
    const char* message;
    // When filled, the number of fixes in the alert and the first text are compared; an empty list
    // leaves the fixes unchecked.
    std::vector<std::string> fixes;
    const char* param;  // an ingest parameter the event carries
    const char* value;
  };
  // The first two cases share an event and an alert and are told apart by the error text. The
  // second has no script: 13.2.1 lies below "14.0-", so the range refuses it.
  const Case cases[] = {
      {"blocked", {version("2.0", block)}, "qbt-compatibility-check-fail", "not-compatible",
       "qzi.error.product.updateRequired", {"GPU too old"}, "qzi.version_blocking", "2.0"},
      {"below the minimum OS", {version("2.0", "", "14.0-")}, "qbt-compatibility-check-fail", "not-compatible-minOs",
       "qzi.error.product.updateRequired", {}, "qzi.versions_skipped_due_to_os_range", "2.0,"},
      {"older version", {version("2.0", skip), version("1.0", pass)}, "qbt-compatibility-check-old-version",
       "older-version-compatible", "qzi.error.init.compatibility.product.olderVersionAvailable", {},
       "qzi.version_getting_installed", "1.0"},
      {"permissive", {version("2.0", warn)}, "qbt-compatibility-check-permissive", "permissive-compatible",
       "qzi.error.init.compatibility.product.permissive", {}, "qzi.version_permissive", "2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Alerts, the error record and events outlive a case, since the context does. Without clearing
    // them a case that shows nothing could pass on the previous one's alert.
    mediator->clear();
    workflow->clearError();
    {
      // The lock guards the list of events and is dropped before the workflow runs, which adds to
      // that list.
      std::lock_guard<std::mutex> lock(walking.mutex);
      walking.events.clear();
    }
    serve(c.versions);
    EXPECT_EQ(workflow->handleCompatibilityResult(), 0);
    EXPECT_EQ(std::string(record().errorText), c.errorText);
    const Json::Value alert = mediator->lastJson("showErrorAlert");
    EXPECT_EQ(alert["errorType"].asString(), c.message);
    if (!c.fixes.empty()) {
      ASSERT_EQ(alert["errorFixes"].size(), c.fixes.size());
      EXPECT_EQ(alert["errorFixes"][0].asString(), c.fixes[0]);
    }
    std::lock_guard<std::mutex> lock(walking.mutex);
    ASSERT_FALSE(walking.events.empty());
    // The verdict's event is the last one sent; earlier ones may precede it and are not looked at.
    EXPECT_EQ(walking.events.back().contextGuid, c.event);
    EXPECT_EQ(walking.events.back().extra.at(c.param), c.value);
  }
}

}  // namespace
