// The applet registry as the host's initialize builds it from inventories of
// the package library stand-in: registration, merged texts, versions,
// metadata, relationships, roles and the core extensions' load order.

#include "core/AppletManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core/CoreExternal.h"
#include "core/tests/AppletFixtures.h"
#include "core/tests/CoreTestHost.h"
#include "testing/Sandbox.h"
#include "utility/XMLParser2.h"

using coretest::Host;
using coretest::Inventory;
using coretest::registration;
using coretest::registryInitXml;
using coretest::relationship;

namespace {

// Starts each test from a reset host and a sandbox of its own, and lets the test write its
// inventories before it calls start, because initialize reads them. The sandbox is declared before
// the other members, so it outlives them. TearDown finalizes in every case, also after tests that
// have finalized already or whose initialize returned 0.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::get().reset();
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    // Environment variables outlive a test in the same process, so a scenario named by an earlier
    // test has to be dropped before the core starts again.
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    unsetenv("LUMORA_TESTAPPLET_SCENARIO");
    // The tests pass this path on in the init XML, where its folder tells the core where
    // ZarvoPKR.dylib lies.
    corePath_ = coretest::installPackageLibrary();
  }
  void TearDown() override { CoreExternal::finalize(); }
  // Returns initialize's own result, 1 for success and 0 for failure, so tests can expect either.
  // The structure is a member because it has to stay valid beyond this call, up to finalize.
  int start(const std::string& xml) {
    init_ = Host::get().init();
    return CoreExternal::initialize(xml.c_str(), &init_);
  }
  AppletManager& registry() { return *AppletManager::GetInstance(); }
  std::string versionOf(const std::string& appletID) {
    Applet* applet = nullptr;
    if (!registry().getHighestVersionedAppletByID(appletID, &applet)) return "<none>";
    return applet->getVersion();
  }
  // Copies the payloads out under the host's mutex, because other threads may add messages while
  // the list is walked. The order is that of arrival.
  std::vector<std::string> hostEvents(const std::string& name) {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(Host::get().mutex);
    for (const auto& m : Host::get().messages)
      if (m.message == name) out.push_back(m.xmlData);
    return out;
  }
  lumora::testing::Sandbox sandbox_;
  std::string corePath_;
  InitializationStructure init_{};
  const Inventory one_{"/Inventories/One"};
  const Inventory two_{"/Inventories/Two"};
};

// The package library's metadata query fails with 62.
void failMetadataQueries() {
  lumora::platform::Plist failing, result;
  result.setInt("Result", 62);
  failing.setDict("pkr_getCurrentQZVersion", result);
  coretest::writeScenario("/private/var/db/lumora/pkr.plist", failing, "LUMORA_ZARVOPKR_SCENARIO");
}

// Each search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// Viewer 1.0 stands in both inventories with different module paths, Notes only in the first. The
// merged text must hold one entry for each of them.
TEST_F(Registry, TwoInventoriesListingOneAppletRegisterAndMergeItOnce) {
  one_.describe("Viewer", registration("Viewer", "BL", "1.0", "Viewer.dylib") +
                              registration("Notes", "BL", "1.0", "Notes.dylib"));
  two_.describe("Viewer", registration("Viewer", "BL", "1.0", "Other/Viewer.dylib"));
  // The order of the paths decides which duplicate wins. The folder in the middle does not exist,
  // and the inventory after it must still be read, with initialize succeeding.
  ASSERT_EQ(start(registryInitXml(corePath_, {one_.path(), "/nowhere", two_.path()})), 1);
  EXPECT_EQ(registry().getAppletCountByID("Viewer_BL"), 1);
  // An empty ID matches no applet; it is not a wildcard for the whole registry.
  EXPECT_EQ(registry().getAppletCountByID(""), 0);
  Applet* viewer = nullptr;
  ASSERT_TRUE(registry().getAppletByIDandVersion("Viewer_BL", "1.0", &viewer));
  // The second Viewer names Other/Viewer.dylib, so this path shows that the duplicate was refused
  // instead of replacing the entry.
  EXPECT_EQ(viewer->getModulePath(), one_.path() + "/Viewer.dylib");  // the first inventory's
  EXPECT_EQ(viewer->getDisplayName(), "Viewer applet");
  EXPECT_TRUE(Host::get().logged("40|AppletManager|Applet is already registered. Type:BL  ID:Viewer_BL  Version:1.0"));
  // The missing folder failed alone.
  EXPECT_TRUE(Host::get().logged(
      "50|AppletManager|Unable to get applet and package info. Reinstalling might solve the issue."));
  std::string merged;
  registry().getAppletRegistrationInfo(merged);
  EXPECT_EQ(occurrences(merged, "<name>Viewer</name>"), 1u);
  EXPECT_EQ(occurrences(merged, "<name>Notes</name>"), 1u);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix. The two inventories' texts share a single XML declaration and root.
  EXPECT_EQ(merged.rfind("<?xml version=\"1.0\"?><applet_registration_info>", 0), 0u) << merged;
}

TEST_F(Registry, VersionsChooseTheHighestAndRefuseMalformedOnes) {
  // Viewer gets one malformed and two valid versions, Equal two spellings of the same version, and
  // Blank none. One inventory thus covers refusal, ordering and ties.
  one_.describe("Apps", registration("Viewer", "BL", "1.2.b", "a") + registration("Viewer", "BL", "1.9", "b") +
                            registration("Viewer", "BL", "1.10", "c") + registration("Equal", "BL", "1.0", "first") +
                            registration("Equal", "BL", "1", "second") + registration("Blank", "BL", "", "d"));
  ASSERT_EQ(start(registryInitXml(corePath_, {one_.path()})), 1);
  EXPECT_TRUE(Host::get().logged(
      "40|AppletManager|Applet Version is not valid for applet Viewer. Version specified is 1.2.b. "
      "Setting version to empty string"));
  EXPECT_TRUE(Host::get().logged(
      "40|AppletManager|Applet Version is empty for ID Blank. Version specified is . The users may "
      "not be able to use it"));
  Applet* empty = nullptr;
  // The malformed 1.2.b does not cost the applet its registration: it is kept under the empty
  // version and can be found by it.
  EXPECT_TRUE(registry().getAppletByIDandVersion("Viewer_BL", "", &empty));
  // Parts compare as numbers, so 10 beats 9. Compared as text, 1.9 would come out above 1.10.
  EXPECT_EQ(versionOf("Viewer_BL"), "1.10");
  Applet* equal = nullptr;
  ASSERT_TRUE(registry().getHighestVersionedAppletByID("Equal_BL", &equal));
  EXPECT_EQ(equal->getModulePath(), one_.path() + "/first");  // 1.0 equals 1: the earlier stays
  // With no other version to choose from, the empty one is still returned as the highest.
  EXPECT_EQ(versionOf("Blank_BL"), "");
  EXPECT_EQ(versionOf("Nobody_BL"), "<none>");
}

// Valid means empty, or groups of digits parted by single dots with none at either end. Neither
// the number of groups nor their size is limited here: twenty nines pass, though they would not
// fit a 64-bit integer. Signs, spaces and letters fail.
TEST(RegistryVersions, CheckVersionString) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},      {"1.2.3", true}, {"007", true},  {"1.2.3.4.5.6.7", true}, {"99999999999999999999", true},
      {"1..2", false}, {".1", false},   {"1.", false},  {"1.2a", false},         {"-1", false},
      {" 1", false},   {".", false}};
  for (const auto& [version, valid] : cases) EXPECT_EQ(AppletManager::checkVersionString(version), valid) << version;
}

TEST_F(Registry, PackageVersionsJoinAcrossInventories) {
  struct Case {
    const char* second;  // the second inventory's recorded version; "" none
    const char* joined;
  };
  // In the first case the second inventory has no recorded version and must add neither text nor a
  // separator, giving "5.1". In the other, "5.1" and "6.0" join in path order as "5.1|6.0".
  for (const Case& c : {Case{"", "5.1"}, Case{"6.0", "5.1|6.0"}}) {
    SCOPED_TRACE(c.second);
    // Each case gets folders of its own, /Case/One and then /Case6.0/One, so that the records of
    // one round are not read in the next.
    const Inventory first{std::string("/Case") + c.second + "/One"};
    const Inventory second{std::string("/Case") + c.second + "/Two"};
    first.describe("Core", registration("Viewer", "BL", "1.0", "v"));
    first.record("Core", "5.1");
    second.describe("Extras", registration("Notes", "BL", "1.0", "n"));
    if (*c.second) second.record("Extras", c.second);
    ASSERT_EQ(start(registryInitXml(corePath_, {first.path(), second.path()})), 1);
    std::string joined;
    registry().getAllInstalledPackagesVersionString(joined);
    EXPECT_EQ(joined, c.joined);
    // The next round initializes again, so the core has to be ended inside the loop. TearDown's
    // finalize then finds it ended already.
    CoreExternal::finalize();
  }
}

// Once an inventory has recorded packages, a description without a record counts as removed:
// Stale's package is described but not recorded, so its applet is not registered. The inventories
// of other tests record nothing, and there each description is used.
TEST_F(Registry, RecordedInventoryKeepsOnlyInstalledPackagesDescriptions) {
  one_.describe("Core", registration("Viewer", "BL", "1.0", "v"));
  one_.describe("Removed", registration("Stale", "BL", "1.0", "s"));
  one_.record("Core", "5.9.0.1");
  one_.record("ZQZK", "5.10.0.2");
  // The third argument names the primary path, the one metadata is read from. Leaving it out turns
  // the metadata query off, as the next test shows.
  ASSERT_EQ(start(registryInitXml(corePath_, {one_.path()}, one_.path())), 1);
  EXPECT_EQ(registry().getAppletCountByID("Viewer_BL"), 1);
  EXPECT_EQ(registry().getAppletCountByID("Stale_BL"), 0);
  std::string metadata;
  registry().getApplicationVersion(metadata);
  EXPECT_EQ(metadata,
            "<?xml version=\"1.0\"?><pkr_meta_data><meta_data_element key=\"application_version\" "
            "value=\"5.10.0.2\"/></pkr_meta_data>");
  EXPECT_TRUE(registry().refreshZQZVersion());
  EXPECT_TRUE(Host::get().logged("30|AppletManager|refreshZQZVersion: appletPkrMetaData = "));
}

TEST_F(Registry, NoPrimaryPathAsksForNoMetadata) {
  one_.describe("Core", registration("Viewer", "BL", "1.0", "v"));
  // Makes the query fail if it is made at all. With a primary path this scenario ends initialize
  // with 0, so the 1 below proves that nothing was asked.
  failMetadataQueries();
  ASSERT_EQ(start(registryInitXml(corePath_, {one_.path()})), 1);
  // A value the registry would not produce, so the empty string afterwards shows that the output
  // was really overwritten.
  std::string metadata = "unset";
  registry().getApplicationVersion(metadata);
  EXPECT_EQ(metadata, "");
  EXPECT_FALSE(registry().refreshZQZVersion());
  EXPECT_TRUE(Host::get().logged("50|AppletManager|refreshZQZVersion: Empty pkrDB path to read"));
  EXPECT_TRUE(hostEvents("OnZQZCorruption").empty());
}

TEST_F(Registry, MetadataFailureEndsInitializeWithTheCorruptionEvent) {
  one_.describe("Core", registration("Viewer", "BL", "1.0", "v"));
  failMetadataQueries();
  // The inventory and scenario are those of the test before, and only the primary path is added.
  // That alone turns the result from 1 to 0.
  EXPECT_EQ(start(registryInitXml(corePath_, {one_.path()}, one_.path())), 0);
  EXPECT_TRUE(Host::get().logged("50|AppletManager|Unable to read QZ Version from pkr database at path = " +
                                 one_.path() + ". Reinstalling might solve the issue."));
  // Comparing the whole list also checks that the host gets the event exactly once.
  EXPECT_EQ(hostEvents("OnZQZCorruption"),
            std::vector<std::string>{
                "<event><errorType>GET_QZVERSION_FAILED</errorType><errorCode>NA</errorCode></event>"});
}

TEST_F(Registry, UnusablePackageLibraryEndsInitializeWithZero) {
  struct Case {
    const char* name;
    const char* library;  // what lies at ZarvoPKR.dylib; null: nothing
    const char* logged;
  };
  // The second library is a test applet under the library's name: it can be opened but lacks the
  // functions the registry needs. The two log lines tell failing to open from failing to resolve.
  const Case cases[] = {
      {"Missing", nullptr, "50|AppletManager|Error in loading PKR library."},
      {"WithoutEntryPoints", TEST_APPLET,
       "50|AppletManager|Unable to get PKR's APIs properly. Reinstalling might solve the issue."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::get().reset();
    const std::string folder = std::string("/Libraries/") + c.name;
    if (c.library) coretest::copyModule(c.library, folder + "/ZarvoPKR.dylib");
    one_.describe("Core", registration("Viewer", "BL", "1.0", "v"));
    // No Core.dylib is put there: the path only tells in which folder to look for ZarvoPKR.dylib.
    EXPECT_EQ(start(registryInitXml(lumora::platform::sysPath(folder + "/Core.dylib"), {one_.path()})), 0);
    EXPECT_TRUE(Host::get().logged(c.logged));
    // The registry can still be queried after a failed initialize; it is simply empty, although
    // the inventory itself was good.
    EXPECT_EQ(registry().getAppletCountByID("Viewer_BL"), 0);
    CoreExternal::finalize();
  }
}

// Without a core path the library is not looked for at the volume root.
TEST_F(Registry, NoCorePathLoadsNoLibrary) {
  one_.describe("Core", registration("Viewer", "BL", "1.0", "v"));
  EXPECT_EQ(start(registryInitXml("", {one_.path()})), 0);
  EXPECT_TRUE(Host::get().logged("50|AppletManager|No core path, so no PKR library path."));
  // An empty core path has no folder part, so simply appending the file name would have given this
  // path at the root.
  EXPECT_FALSE(Host::get().logged("Loading PKR library from path: /ZarvoPKR.dylib"));
}

TEST_F(Registry, UnparsableInventoryIsSkipped) {
  lumora::platform::Plist scenario, text;
  // Two elements are opened and none closed, so the text cannot be parsed. It replaces the
  // library's answer, which is why the valid description below never reaches the registry.
  text.setString("Text", "<info><applet_registration_info>");
  scenario.setDict("pkr_getAppletAndPackageInfo", text);
  coretest::writeScenario("/private/var/db/lumora/pkr.plist", scenario, "LUMORA_ZARVOPKR_SCENARIO");
  one_.describe("Core", registration("Viewer", "BL", "1.0", "v"));
  // Bad inventory text costs only that inventory's applets and leaves initialize successful,
  // unlike a failed metadata query.
  EXPECT_EQ(start(registryInitXml(corePath_, {one_.path()})), 1);
  EXPECT_TRUE(Host::get().logged("40|AppletManager|AppletAndPackageInfoXML is not proper!"));
  EXPECT_TRUE(registry().shallowCopyCompleteAppletList().empty());
}

TEST_F(Registry, RelationshipsStopAtAnUnknownRelativeAndKeepWhatWasApplied) {
  // Both elements of this text can be resolved: Panel takes Engine as its UI engine and is the
  // panel of Host. IDs are made of name and type, so Panel of type UI becomes Panel_UI.
  one_.describe("Core", registration("Panel", "UI", "1.0", "p") + registration("Engine", "UIX", "2.0", "e") +
                            registration("Host", "BL", "1.0", "h") +
                            relationship("Panel", "UI", "1.0", "UIX", "Engine", "UIX", "2.0") +
                            relationship("Panel", "UI", "1.0", "PanelOf", "Host", "BL", "1.0"));
  // The order of these three elements matters: the first can be applied, the second names an
  // applet that is not registered, and the third would be valid if it were reached.
  two_.describe("Extras", registration("Side", "UI", "1.0", "s") +
                              relationship("Side", "UI", "1.0", "PanelOf", "Host", "BL", "1.0") +
                              relationship("Side", "UI", "1.0", "UIX", "Missing", "UIX", "1.0") +
                              relationship("Host", "BL", "1.0", "UIX", "Engine", "UIX", "2.0"));
  ASSERT_EQ(start(registryInitXml(corePath_, {one_.path(), two_.path()})), 1);
  Applet *panel = nullptr, *engine = nullptr, *side = nullptr, *host = nullptr;
  ASSERT_TRUE(registry().getAppletByIDandVersion("Panel_UI", "1.0", &panel));
  ASSERT_TRUE(registry().getAppletByIDandVersion("Engine_UIX", "2.0", &engine));
  ASSERT_TRUE(registry().getAppletByIDandVersion("Side_UI", "1.0", &side));
  ASSERT_TRUE(registry().getAppletByIDandVersion("Host_BL", "1.0", &host));
  // A UIX relation is also resolved to the registered applet itself, so the engine is available as
  // a pointer and not just by its ID.
  EXPECT_EQ(panel->getUIEngine(), engine);
  ASSERT_EQ(panel->getRelationships().size(), 2u);
  EXPECT_EQ(panel->getRelationships()["PanelOf"]["relative_name"], "Host_BL");
  EXPECT_EQ(panel->getRelationships()["UIX"]["name"], "Panel_UI");
  EXPECT_EQ(panel->getRelationships()["UIX"]["relative_order"], "1");
  // The second text stopped at its unknown relative: the element before it
  // stays applied, the one after it is not.
  EXPECT_EQ(side->getRelationships().count("PanelOf"), 1u);
  EXPECT_EQ(side->getUIEngine(), nullptr);
  // Host and Engine are both registered, so only the stop at the element before it explains the
  // missing engine.
  EXPECT_EQ(host->getUIEngine(), nullptr);
  std::string merged;
  registry().getAppletRelationshipInfo(merged);
  // Both come from the first text. A text that stopped half way is left out of the merged text as
  // a whole, so Side is absent here even though its PanelOf relation was applied.
  EXPECT_EQ(occurrences(merged, "<applet_relationship_element>"), 2u) << merged;
  EXPECT_EQ(merged.find("<name>Side</name>"), std::string::npos);
}

// An empty relative name is reported as invalid data, with the blank field visible in the log
// line, and initialize still succeeds.
TEST_F(Registry, InvalidRelationshipDataIsLogged) {
  one_.describe("Core", registration("Panel", "UI", "1.0", "p") +
                            relationship("Panel", "UI", "1.0", "UIX", "", "UIX", "2.0"));
  ASSERT_EQ(start(registryInitXml(corePath_, {one_.path()})), 1);
  EXPECT_TRUE(Host::get().logged(
      "40|AppletManager|Invalid relationship data. AppletName:Panel Version:1.0 Relation:UIX RelativeName: Version:2.0"));
}

TEST_F(Registry, RolesFromTheInitXmlLaterEntryWins) {
  auto role = [](const std::string& name, const std::string& id, const std::string& instance) {
    return "<AppletRole><Role>" + name + "</Role><AppletID>" + id + "</AppletID><AppletVersion>1.0</AppletVersion>"
           "<AppletInstanceID>" + instance + "</AppletInstanceID></AppletRole>";
  };
  // No inventories are given, so none of these applets is registered. Roles are taken from the
  // init XML as they stand, without checking that their applet exists.
  ASSERT_EQ(start(registryInitXml(corePath_, {}, "",
                                  "<AppletRoles>" + role("Player", "Old_BL", "A") + role("Player", "New_BL", "B") +
                                      role("", "Blank_BL", "") + "</AppletRoles>")),
            1);
  std::string id, version, instance;
  ASSERT_TRUE(registry().getAppletForRole("Player", id, version, instance));
  EXPECT_EQ(id + "|" + version + "|" + instance, "New_BL|1.0|B");
  // The entry with an empty role name is kept and can be found under the empty name.
  EXPECT_TRUE(registry().isAppletPresentForRole(""));
  EXPECT_FALSE(registry().getAppletForRole("Recorder", id, version, instance));
  EXPECT_FALSE(registry().isAppletPresentForRole("Recorder"));
}

TEST_F(Registry, RunTimeRegistrationAndInstanceQueries) {
  ASSERT_EQ(start(registryInitXml(corePath_, {})), 1);
  // Allocated on the heap because the registry keeps this very pointer and hands it out again, as
  // the instance query below shows. The test does not touch it after unregistering it.
  auto* remote = new Applet("Remote_BL", "3.0");
  ASSERT_TRUE(registry().registerApplet(remote));
  remote->addRemoteAppletReference("R1", "app.other", "2.0", NonManaged, "");
  remote->addRemoteAppletReference("R2", "app.third", "1.0", NonManaged, "");
  std::vector<std::pair<Applet*, std::string>> instances;
  // Application ID and version must both match: R1 stands for app.other 2.0 and is returned, R2
  // for app.third 1.0 and is not.
  EXPECT_TRUE(registry().getAppletInstanceListByFerroxIDandVersion("app.other", "2.0", instances));
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances[0], (std::pair<Applet*, std::string>{remote, "R1"}));
  EXPECT_FALSE(registry().registerApplet(nullptr));
  // Never registered, so unregistering it is refused and the list keeps its single entry, remote.
  Applet stranger("Stranger_BL", "1.0");
  EXPECT_FALSE(registry().unRegisterApplet(&stranger));
  EXPECT_TRUE(Host::get().logged("40|AppletManager|Applet is already un-registered. Type:BL  ID:Stranger_BL  Version:1.0"));
  EXPECT_EQ(registry().shallowCopyCompleteAppletList().size(), 1u);
  EXPECT_FALSE(registry().unloadAllAppletsForInstance(""));
  EXPECT_TRUE(registry().unRegisterApplet(remote));
  EXPECT_TRUE(registry().shallowCopyCompleteAppletList().empty());

  // A core extension unregistered at run time stays in the extensions list
  // until finalisation, which still reaches it.
  auto* extension = new Applet("Late_CoreExt", "1.0");
  ASSERT_TRUE(registry().registerApplet(extension));
  ASSERT_TRUE(registry().unRegisterApplet(extension));
  EXPECT_EQ(registry().getCoreExtensions(), std::vector<Applet*>{extension});
  // The extension was never loaded, so its unload is refused. The applet's own log line proves
  // that finalisation still reached it.
  EXPECT_FALSE(AppletManager::Finalize());
  EXPECT_TRUE(Host::get().logged("40|Applet|Applet ID - Late_CoreExt is not loaded, cannot unload Applet"));
}
