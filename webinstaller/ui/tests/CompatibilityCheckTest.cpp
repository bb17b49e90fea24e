// The compatibility check: the OS range test and the walk over the
// versions of a product served by the simulator, with the script results
// given through the evaluator seam.

#include <gtest/gtest.h>

#include <memory>

#include "testing/services-sim/ProductCatalogue.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "platform/plist/Plist.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/CompatibilityCheck.h"
#include "webinstaller/ui/ProductsData.h"
#include "webinstaller/ui/tests/SignInSupport.h"

namespace sim = lumora::standins::sim;
using namespace webinstaller;
using Params = CompatibilityCheck::Params;

namespace {

// What the seam answers for a script text.
struct Verdict {
  // The evaluator's return value. When it is false the script itself failed, and result carries an
  // error kind, a bar and an optional detail instead of JSON.
  bool ok;
  std::string result;
};
// The key stands in for the script's source: version() puts it into the catalogue as the script
// text, and the evaluator set in load() looks it up here. "block" and "skip" both answer "fail"
// and differ in the action, which decides whether the walk stops or goes on to the next older
// version.
const std::map<std::string, Verdict> kScripts = {
    {"pass", {true, R"({"checkResult":"success"})"}},
    {"block", {true, R"({"checkResult":"fail","action":"block","failingList":[{"type":"a","message":"A!"},{"type":"b","message":"B!"}]})"}},
    {"skip", {true, R"({"checkResult":"fail","action":"later","failingList":[{"type":"cpu","message":"slow"}]})"}},
    {"warn", {true, R"({"checkResult":"warn","failingList":[{"type":"gpu","message":"old gpu"}]})"}},
    {"warn-bare", {true, R"({"checkResult":"warn"})"}},
    {"throws", {false, "JSFunctionCallError|"}},
    {"syntax", {false, "JSSyntaxError|SyntaxError: Unexpected token"}},
    {"not-json", {true, "certainly not json"}},
    {"odd-verdict", {true, R"({"checkResult":"maybe"})"}},
};

// Builds one catalogue entry with a single osx10 platform. An empty script adds no field at all,
// so the version counts as having no script rather than an empty one, and disabled is likewise
// expressed by the presence of its field.
sim::CatalogueVersion version(const std::string& v, const std::string& script, const std::string& range = "",
                              bool disabled = false) {
  sim::Fields custom;
  if (!script.empty()) custom.push_back({"compatibilityCheckScript", script});
  if (disabled) custom.push_back({"isVersionDisabled", "true"});
  return {v, custom, {{"osx10", {}, range, {"en_US"}, "com.zarvo.main"}}};
}

// Runs the real compatibility check on top of the sign-in fixture, with a local server handing out
// the product. A test calls load() before it walks, since that is where the versions are fetched
// and the evaluator is replaced.
class Walk : public signin_test::SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    server = std::make_unique<sim::ServicesSimulator>(sim::ServicesSimulator::Options{});
    ASSERT_TRUE(server->start()) << server->lastError();
    catalogue = std::make_unique<sim::ProductCatalogueService>(*server);
    // The default for the script cases, which carry no range. A test that needs another OS sets it
    // again before load().
    box.setOSVersion("13.2.1", "22D68");
  }
  // Prepares one case. restart() comes first so that the service URL, the fetched product and the
  // evaluator are all set on the context that the test then asks. It returns void because the
  // ASSERT macros need that in a helper.
  void load(const std::vector<sim::CatalogueVersion>& versions) {
    restart();
    context->configXml.setValueForKey("productServiceUrl",
                                      server->baseURL() + sim::kProductCataloguePath + "?channel=qzm");
    // The catalogue is replaced before the fetch, so the product data holds exactly this case's
    // versions. An empty list is a valid catalogue and gives a product with nothing to walk over.
    catalogue->setCatalogue(sim::catalogueDocument("MAIN", versions));
    ASSERT_TRUE(context->productsData->fetchProductsData("MAIN", false));
    // Takes the place of the script engine. It checks the function name and the argument count on
    // each call but leaves the arguments' contents open. It captures nothing, as kScripts outlives
    // the context.
    context->compatibilityCheck->scriptEvaluator = [](const std::string& script, const std::string& function,
                                                      const std::vector<std::string>& args, std::string& result) {
      EXPECT_EQ(function, "checkCompatibility");
      EXPECT_EQ(args.size(), 2u);
      // at() throws for a text that is not in kScripts, so a mistyped key in a case, or a script
      // altered on its way through the catalogue, fails the test instead of counting as some
      // verdict.
      const Verdict& v = kScripts.at(script);
      result = v.result;
      return v.ok;
    };
  }

  // Declared before catalogue, which is built on *server: members are destroyed in reverse order,
  // so the service goes before the server it refers to.
  std::unique_ptr<sim::ServicesSimulator> server;
  std::unique_ptr<sim::ProductCatalogueService> catalogue;
};

// Walks versions from newest to oldest and compares both parameter maps as a whole, so a surplus
// key fails as surely as a missing one. A pass, a warning, a block or a failed script ends the
// walk; a skip moves it on.
TEST_F(Walk, ScriptResultsDecideAndFillTheMaps) {
  struct Case {
    const char* what;
    std::vector<sim::CatalogueVersion> versions;
    ApplicableVersionResult result;
    // -1 when no script result failed or warned, 0 for a warning, 1 for a failure. A later pass or
    // execution error does not reset it: with 2.0 skipped and 1.0 passing it is still 1, while a
    // warning from 1.0 replaces it with 0.
    int32_t severity;
    // The messages of the last failing or warning result, not a sum: two skipped versions that
    // both say "slow" give one "slow", and a bare warning after a skip empties the list.
    std::vector<std::string> messages;
    // The two maps tell the same story under different key styles; the ingest one additionally
    // gets the event.error_ entries once something other than a plain pass has happened.
    Params evq;
    Params ingest;
  };
  // Closes each record in the error description. Records are put in front of the earlier ones, so
  // skipping 2.0 and then failing to run 1.0 reads "ExecutionError:1.0 {{|}}
  // VersionSkippedDueToScript:2.0 {{|}} ". A permissive record has no such ending and is joined to
  // what follows by a plain bar.
  const std::string pipe = " {{|}} ";
  // Keys made from a version have its dots replaced, so 2.0 gives failingParams_2_0. Failing types
  // are joined with a space and a comma, as in "a ,b", while the skipped list puts a comma after
  // each version, the last included: "26.1,26.0,". latestApplicableVersion stays at the first
  // enabled version, even when an older one gets installed.
  const Case cases[] = {
      {"no versions", {}, LATEST_VERSION_COMPATIBLE, -1, {}, {}, {}},
      {"latest passes",
       {version("2.0", "pass"), version("1.0", "block")},
       LATEST_VERSION_COMPATIBLE, -1, {},
       {{"latestApplicableVersion", "2.0"}, {"versionGettingInstalled", "2.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.version_getting_installed", "2.0"}}},
      {"latest blocks at once",
       {version("2.0", "block"), version("1.0", "pass")},
       NO_VERSION_COMPATIBLE, 1, {"A!", "B!"},
       {{"latestApplicableVersion", "2.0"}, {"versionBlocking", "2.0"}, {"failingParams_2_0", "a ,b"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.version_blocking", "2.0"}, {"qzi.failing_params_2_0", "a ,b"},
        {"event.error_type", "wxm"}, {"event.error_code", "706"}, {"event.error_desc", "VersionBlocking:2.0" + pipe}}},
      {"latest skipped, older passes",
       {version("2.0", "skip"), version("1.0", "pass")},
       OLDER_VERSION_COMPATIBLE, 1, {"slow"},
       {{"latestApplicableVersion", "2.0"}, {"versionsSkippedDueToScript", "2.0,"}, {"failingParams_2_0", "cpu"},
        {"versionGettingInstalled", "1.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.versions_skipped_due_to_script", "2.0,"},
        {"qzi.failing_params_2_0", "cpu"}, {"qzi.version_getting_installed", "1.0"}, {"event.error_type", "wxm"},
        {"event.error_code", "706"}, {"event.error_desc", "VersionSkippedDueToScript:2.0" + pipe}}},
      {"two skipped, descriptions chained newest first",
       {version("26.1", "skip"), version("26.0", "skip"), version("25.0", "pass")},
       OLDER_VERSION_COMPATIBLE, 1, {"slow"},
       {{"latestApplicableVersion", "26.1"}, {"versionsSkippedDueToScript", "26.1,26.0,"},
        {"failingParams_26_1", "cpu"}, {"failingParams_26_0", "cpu"}, {"versionGettingInstalled", "25.0"}},
       {{"qzi.latest_applicable_version", "26.1"}, {"qzi.versions_skipped_due_to_script", "26.1,26.0,"},
        {"qzi.failing_params_26_1", "cpu"}, {"qzi.failing_params_26_0", "cpu"},
        {"qzi.version_getting_installed", "25.0"}, {"event.error_type", "wxm"}, {"event.error_code", "706"},
        {"event.error_desc", "VersionSkippedDueToScript:26.0" + pipe + "VersionSkippedDueToScript:26.1" + pipe}}},
      {"a throw installs with an execution error",
       {version("2.0", "throws")},
       LATEST_VERSION_COMPATIBLE, -1, {},
       {{"latestApplicableVersion", "2.0"}, {"executionError", "true"}, {"versionGettingInstalled", "2.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.execution_error", "true"},
        {"qzi.version_getting_installed", "2.0"}, {"event.error_type", "wxm"}, {"event.error_code", "706"},
        {"event.error_desc", "ExecutionError:2.0" + pipe}}},
      {"a syntax error likewise",
       {version("2.0", "syntax")},
       LATEST_VERSION_COMPATIBLE, -1, {},
       {{"latestApplicableVersion", "2.0"}, {"executionError", "true"}, {"versionGettingInstalled", "2.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.execution_error", "true"},
        {"qzi.version_getting_installed", "2.0"}, {"event.error_type", "wxm"}, {"event.error_code", "706"},
        {"event.error_desc", "ExecutionError:2.0" + pipe}}},
      {"an answer that is not JSON likewise, after a skip",
       {version("2.0", "skip"), version("1.0", "not-json")},
       OLDER_VERSION_COMPATIBLE, 1, {"slow"},
       {{"latestApplicableVersion", "2.0"}, {"versionsSkippedDueToScript", "2.0,"}, {"failingParams_2_0", "cpu"},
        {"executionError", "true"}, {"versionGettingInstalled", "1.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.versions_skipped_due_to_script", "2.0,"},
        {"qzi.failing_params_2_0", "cpu"}, {"qzi.execution_error", "true"},
        {"qzi.version_getting_installed", "1.0"}, {"event.error_type", "wxm"}, {"event.error_code", "706"},
        {"event.error_desc", "ExecutionError:1.0" + pipe + "VersionSkippedDueToScript:2.0" + pipe}}},
      {"an unknown verdict has none",
       {version("2.0", "odd-verdict")},
       LATEST_VERSION_COMPATIBLE, -1, {},
       {{"latestApplicableVersion", "2.0"}, {"executionError", "true"}, {"versionGettingInstalled", "2.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.execution_error", "true"},
        {"qzi.version_getting_installed", "2.0"}, {"event.error_type", "wxm"}, {"event.error_code", "706"},
        {"event.error_desc", "ExecutionError:2.0" + pipe}}},
      {"latest permissive",
       {version("2.0", "warn")},
       LATEST_VERSION_PERMISSIVE, 0, {"old gpu"},
       {{"latestApplicableVersion", "2.0"}, {"versionPermissive", "2.0"}, {"failingParams_2_0", "gpu"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.version_permissive", "2.0"}, {"qzi.failing_params_2_0", "gpu"},
        {"event.error_type", "wxm"}, {"event.error_code", "706"}, {"event.error_desc", "versionPermissive:2.0"}}},
      {"older permissive without failing types",
       {version("2.0", "skip"), version("1.0", "warn-bare")},
       OLDER_VERSION_PERMISSIVE, 0, {},
       {{"latestApplicableVersion", "2.0"}, {"versionsSkippedDueToScript", "2.0,"}, {"failingParams_2_0", "cpu"},
        {"versionPermissive", "1.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.versions_skipped_due_to_script", "2.0,"},
        {"qzi.failing_params_2_0", "cpu"}, {"qzi.version_permissive", "1.0"}, {"event.error_type", "wxm"},
        {"event.error_code", "706"},
        {"event.error_desc", "versionPermissive:1.0 | VersionSkippedDueToScript:2.0" + pipe}}},
      {"a disabled newest version is passed over",
       {version("3.0", "block", "", true), version("2.0", "pass")},
       LATEST_VERSION_COMPATIBLE, -1, {},
       {{"latestApplicableVersion", "2.0"}, {"versionGettingInstalled", "2.0"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.version_getting_installed", "2.0"}}},
      {"everything skipped",
       {version("2.0", "skip"), version("1.0", "skip")},
       NO_VERSION_COMPATIBLE, 1, {"slow"},
       {{"latestApplicableVersion", "2.0"}, {"versionsSkippedDueToScript", "2.0,1.0,"}, {"failingParams_2_0", "cpu"},
        {"failingParams_1_0", "cpu"}},
       {{"qzi.latest_applicable_version", "2.0"}, {"qzi.versions_skipped_due_to_script", "2.0,1.0,"},
        {"qzi.failing_params_2_0", "cpu"}, {"qzi.failing_params_1_0", "cpu"}, {"event.error_type", "wxm"},
        {"event.error_code", "706"},
        {"event.error_desc", "VersionSkippedDueToScript:1.0" + pipe + "VersionSkippedDueToScript:2.0" + pipe}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.versions);
    // The outputs are new for each case, because the walk adds to the maps and leaves some values
    // untouched, as the severity of -1 after a pass shows.
    ScriptCheckOutcome outcome;
    std::string minimum;
    Params evq, ingest;
    EXPECT_EQ(context->compatibilityCheck->getLatestApplicableVersion(outcome, minimum, evq, ingest), c.result);
    EXPECT_EQ(outcome.severity, c.severity);
    EXPECT_EQ(outcome.failingMessages, c.messages);
    // No version in these cases has a range, so nothing can name a minimum OS.
    EXPECT_EQ(minimum, "");
    EXPECT_EQ(evq, c.evq);
    EXPECT_EQ(ingest, c.ingest);
  }
}

// The product's script runs at most the configured time; a looping one
// fails like any other failed script.
TEST_F(Walk, ALoopingScriptEndsAtTheConfiguredLimit) {
  // The limit is saved to the settings file before the check below is made, so it is in place
  // whenever the check reads it.
  lumora::platform::Plist settings;
  settings.setString(kSettingCompatibilityScriptTimeLimitMs, "200");
  ASSERT_TRUE(settings.save(box.path(kWebInstallerSettingsPlist)));
  // A check of its own rather than the context's: load() is not called here, so scriptEvaluator is
  // still the real one that it was constructed with.
  CompatibilityCheck check;
  std::string result;
  // The script never returns by itself, so this call comes back only because the limit of 200 ms
  // ends it.
  EXPECT_FALSE(check.scriptEvaluator("function checkCompatibility(a, b) { for (;;) {} }", "checkCompatibility",
                                     {"{}", "{}"}, result));
  // rfind with position 0 is a prefix test. The kind must match the one in the "throws" entry of
  // kScripts, while the detail after the bar is left open and is printed on failure.
  EXPECT_EQ(result.rfind("JSFunctionCallError|", 0), 0u) << result;
}

// With no script the OS range alone decides. The evaluator must not be asked here: kScripts has no
// empty key, so a lookup would throw.
TEST_F(Walk, VersionsWithoutAScriptAreDecidedByTheirRange) {
  struct Case {
    const char* what;
    const char* running;
    std::vector<sim::CatalogueVersion> versions;
    ApplicableVersionResult result;
    const char* minimum;
    Params evq;
  };
  // An upper end with two numbers sorts below the same version with three, so 12.7.0 is already
  // outside "10.15-12.7" and "-12.7", and 1.0 with its open end is taken. The minimum is reported
  // when the OS is too old: 10.14.6 against "10.15-13.7" gives 10.15 and keeps it although 1.0
  // fits, whereas 13.8.0 is too new and gives none.
  const Case cases[] = {
      {"no script, no range", "13.2.1", {version("2.0", "")}, LATEST_VERSION_COMPATIBLE, "",
       {{"latestApplicableVersion", "2.0"}, {"versionGettingInstalled", "2.0"}}},
      {"in the range", "13.2.1", {version("2.0", "", "12.0-14.0")}, LATEST_VERSION_COMPATIBLE, "",
       {{"latestApplicableVersion", "2.0"}, {"versionGettingInstalled", "2.0"}}},
      {"below the range: the minimum", "10.14.6", {version("2.0", "", "10.15-13.7"), version("1.0", "", "10.9-")},
       OLDER_VERSION_COMPATIBLE, "10.15",
       {{"latestApplicableVersion", "2.0"}, {"versionsSkippedDueToOSRange", "2.0,"}, {"versionGettingInstalled", "1.0"}}},
      {"above the range: no minimum", "13.8.0", {version("2.0", "", "10.15-13.7")}, NO_VERSION_COMPATIBLE, "",
       {{"latestApplicableVersion", "2.0"}, {"versionsSkippedDueToOSRange", "2.0,"}}},
      {"two numbers stop below the three-number version", "12.7.0",
       {version("3.0", "", "10.15-12.7"), version("2.0", "", "-12.7"), version("1.0", "", "10.15-")},
       OLDER_VERSION_COMPATIBLE, "",
       {{"latestApplicableVersion", "3.0"}, {"versionsSkippedDueToOSRange", "3.0,2.0,"},
        {"versionGettingInstalled", "1.0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before load(), so that the fetch and the walk both see this case's OS.
    box.setOSVersion(c.running, "X1");
    load(c.versions);
    ScriptCheckOutcome outcome;
    std::string minimum;
    Params evq, ingest;
    EXPECT_EQ(context->compatibilityCheck->getLatestApplicableVersion(outcome, minimum, evq, ingest), c.result);
    EXPECT_EQ(minimum, c.minimum);
    EXPECT_EQ(evq, c.evq);
    // A skip caused by the range is not a script result, so the severity keeps its initial value.
    EXPECT_EQ(outcome.severity, -1);
    // Skips by range carry their own code, 707, where the script cases above have 706. Only the
    // start of the description is compared, as the versions in it differ by case.
    if (evq.count("versionsSkippedDueToOSRange")) {
      EXPECT_EQ(ingest["event.error_code"], "707");
      EXPECT_EQ(ingest["event.error_desc"].rfind("VersionSkippedDueToOSRange:", 0), 0u);
    }
  }
}

// Calls the range test directly, without server or product. The minimum here is a lower end even
// when the OS passes, unlike in the walk, which leaves it empty for a version in range.
TEST(OSRanges, RangesCompareNumberByNumber) {
  const struct {
    // An empty list passes any OS. A single number is an exact match, so "14.2" refuses 14.2.0 and
    // "14.2.0" accepts it. One matching range is enough: 12.1.0 passes through "12.0-", yet the
    // minimum is 11.0 from the earlier range, with the empty entry ignored. A third part, as in
    // "12.0-13.0-99", does not disturb the first two.
    std::vector<std::string> ranges;
    const char* running;
    bool passes;
    const char* minimum;
  } cases[] = {
      {{}, "13.0.0", true, ""},
      {{"10.15-12.7"}, "12.7.0", false, "10.15"},
      {{"10.15-12.7"}, "12.6.9", true, "10.15"},
      {{"-12.7"}, "12.6.9", true, ""},
      {{"-12.7"}, "12.7.0", false, ""},
      {{"10.15-"}, "15.1.0", true, "10.15"},
      {{"14.2"}, "14.2.0", false, "14.2"},
      {{"14.2.0"}, "14.2.0", true, "14.2.0"},
      {{"", "11.0-11.9", "12.0-"}, "12.1.0", true, "11.0"},
      {{"12.0-13.0-99"}, "12.5.0", true, "12.0"},
  };
  CompatibilityCheck check;
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, hence the test for the case without ranges.
    SCOPED_TRACE(std::string(c.running) + " " + (c.ranges.empty() ? "" : c.ranges.back()));
    std::string minimum;
    EXPECT_EQ(check.isOSVersionInRanges(c.ranges, c.running, minimum), c.passes);
    EXPECT_EQ(minimum, c.minimum);
  }
}

}  // namespace
