/*
 * Exercises the package library through its two users: PKRHelperInterface, which binds entry
 * points and runs installs, and ZORVersionComparator, which queries an installed copy. The fixture
 * builds a small package source, installs it inside a sandbox, and can place a signed or unsigned
 * library where the comparator looks. The tests cover binding with entry points absent, the
 * install status, the round trip from install to listed version, and the refusal of libraries that
 * fail the signature check. PKRHelperInterface is one shared instance, so a test must load it
 * before calling install, and TearDown unloads it.
 */
#include "launcher/utilities/PKRHelperInterface.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sdk/pkr/PKRLibraryInterface.h"
#include "launcher/utilities/ZORVersionComparator.h"
#include "platform/plist/Plist.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "testing/TempDir.h"
#include "testing/ZipWriter.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser2.h"

namespace fs = std::filesystem;
using KIVAUtils::FileUtils;
using lumora::testing::CodeSigning;
using lumora::testing::Sandbox;
using lumora::testing::TempDir;
using lumora::testing::ZipWriter;

namespace {

// The library resolves the root from LUMORA_ROOT (it keeps its own copy of
// the platform code), so each test names its sandbox there too.
class PackageLibrary : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LUMORA_ROOT", box_.root().c_str(), 1); }
  // The helper instance and the environment outlive a single test, so both are reset here.
  // Otherwise the next test would start with a loaded library or with this test's scenario.
  void TearDown() override {
    PKRHelperInterface::getInstance().finalize();
    unsetenv("LUMORA_ROOT");
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
  }

  // Trailing slashes are dropped so that the result can be joined with "/..." and compared with a
  // target location as text. A lone "/" is kept.
  std::string folder(FileUtils::PathType type) {
    std::string path;
    EXPECT_TRUE(FileUtils::GetDirectoryPath(type, path));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }

  // A packages folder with the desktop app (installed into its own folder)
  // and a package of the desktop common folder.
  std::string packagesSource(const std::string& version) {
    // The version goes into both the application and its ZQZK package, while CommonParts stays at
    // 1.0.2 and deliberately has no packageid. InstalledVersionAfterAnInstall relies on these
    // values.
    const std::string source = box_.makeDir("/Users/Shared/Source");
    fs::create_directories(source + "/packages");
    ZipWriter app, common;
    app.addFile("Lumora.app/Contents/Info.plist", "<plist/>");
    common.addFile("Common.txt", "x");
    EXPECT_TRUE(app.write(source + "/packages/ZQZK.zip"));
    EXPECT_TRUE(common.write(source + "/packages/Common.zip"));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any install reads it.
    std::ofstream(source + "/packages/ApplicationInfo.xml") << (
        "<application><name>Lumora</name><version>" + version +
            "</version><packageSets><packageSet><packages>"
            "<package><name>ZQZK</name><packageid>zqzk-id</packageid><version>" + version +
            "</version><zipFile>ZQZK.zip</zipFile><installFolder>LumoraUtilities</installFolder>"
            "</package><package><name>CommonParts</name><version>1.0.2</version>"
            "<zipFile>Common.zip</zipFile><installFolder>DesktopCommon</installFolder></package>"
            "</packages></packageSet></packageSets></application>");
    return source;
  }

  // Needs a successful loadMethods first, because pkr_startWorkflowWithData is a pointer that is
  // null until then. Returns the library's own result, which the tests expect to be 0.
  int install(const std::string& source) {
    PKRRequestInfo request{};
    request.kind = 1;
    const std::string data = "<data><sourcePath>" + source + "</sourcePath></data>";
    void* out = nullptr;
    auto& pkr = PKRHelperInterface::getInstance();
    return pkr.pkr_startWorkflowWithData(reinterpret_cast<PKRWorkflowRequest*>(&request),
                                         data.c_str(), &out);
  }

  // Places the built library where the installed-package query looks for it,
  // signed by `signer` (none when empty).
  void placeInstalledLibrary(const std::string& signer, bool trusted = true) {
    // Core/ZarvoPKR.dylib under the library folder is the path that
    // obtainInstalledPackagesVersionZqzk builds, so the two must stay in step.
    const std::string target = folder(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON) + "/Core/ZarvoPKR.dylib";
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(ZARVOPKR_STANDIN, target, fs::copy_options::overwrite_existing);
    // An empty signer leaves the copied file as it is, and `trusted` then has no effect.
    if (signer.empty()) return;
    CodeSigning signing(work_.path());
    signing.trustUnderSystemRoot();
    box_.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_TRUE(CodeSigning::sign(CODESIGN_STANDIN, signing.identity(signer, trusted), target));
  }

  Sandbox box_;
  TempDir work_;
};

}  // namespace

TEST_F(PackageLibrary, EntryPointsBoundInOrder) {
  struct Case {
    const char* name;
    std::string path;
    bool loads;
    bool withData, status, freeString;
  };
  // The flags say, in order, whether loadMethods succeeds and whether each of the three pointers
  // is bound afterwards. The second row shows that pkr_startWorkflowWithData is optional: it stays
  // null, yet loading succeeds and binding goes on.
  const Case cases[] = {
      {"full", ZARVOPKR_STANDIN, true, true, true, true},
      {"without pkr_startWorkflowWithData", ZARVOPKR_NODATA_STANDIN, true, false, true, true},
      // Binding stops at the missing entry point: pkr_freeString, which the
      // variant has, is never looked up.
      {"without pkr_getInstallStatus", ZARVOPKR_NOSTATUS_STANDIN, false, true, false, false},
  };
  auto& pkr = PKRHelperInterface::getInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pkr.loadMethods(c.path), c.loads);
    // Holds even for the row where loadMethods returns false: the library stays loaded with the
    // pointers bound so far. A caller must therefore not take isLoaded as proof that binding was
    // complete.
    EXPECT_TRUE(pkr.isLoaded());
    EXPECT_NE(pkr.pkr_startWorkflow, nullptr);
    EXPECT_NE(pkr.pkr_getInstalledPackagesInfo, nullptr);
    EXPECT_EQ(pkr.pkr_startWorkflowWithData != nullptr, c.withData);
    EXPECT_EQ(pkr.pkr_getInstallStatus != nullptr, c.status);
    EXPECT_EQ(pkr.pkr_freeString != nullptr, c.freeString);
    // Unloading inside the loop keeps one row's pointers from passing for the next row's, and the
    // checks below confirm that each of them is null again.
    pkr.finalize();
    EXPECT_FALSE(pkr.isLoaded());
    EXPECT_EQ(pkr.pkr_startWorkflow, nullptr);
    EXPECT_EQ(pkr.pkr_startWorkflowWithData, nullptr);
    EXPECT_EQ(pkr.pkr_getInstallStatus, nullptr);
    EXPECT_EQ(pkr.pkr_freeString, nullptr);
    EXPECT_EQ(pkr.pkr_getInstalledPackagesInfo, nullptr);
  }
  // A file that cannot be opened differs from one lacking an entry point: here nothing remains
  // loaded.
  EXPECT_FALSE(pkr.loadMethods(work_.file("missing.dylib")));
  EXPECT_FALSE(pkr.isLoaded());
}

TEST_F(PackageLibrary, InstallStatusOfTheLastWorkflowFromTheScenario) {
  auto& pkr = PKRHelperInterface::getInstance();
  ASSERT_TRUE(pkr.loadMethods(ZARVOPKR_STANDIN));
  char* text = nullptr;
  // Without a workflow the call fails and leaves the caller's pointer alone, so there is no string
  // to free.
  EXPECT_NE(pkr.pkr_getInstallStatus(&text), 0);  // no workflow yet
  EXPECT_EQ(text, nullptr);

  lumora::platform::Plist params;
  params.setString("install_type", "fresh");
  // An empty value is included on purpose: the parameter must still appear in the result, as an
  // element with empty text.
  params.setString("LockedFilesWithProcesses", "");
  lumora::platform::Plist entry;
  entry.setDict("Params", params);
  lumora::platform::Plist scenario;
  scenario.setDict("pkr_getInstallStatus", entry);
  ASSERT_TRUE(scenario.save(work_.file("scenario.plist")));
  // Has to be set before the install below, whose status is expected to carry these parameters.
  setenv("LUMORA_ZARVOPKR_SCENARIO", work_.file("scenario.plist").c_str(), 1);

  ASSERT_EQ(install(packagesSource("5.9.0.373")), 0);
  ASSERT_EQ(pkr.pkr_getInstallStatus(&text), 0);
  ASSERT_NE(text, nullptr);
  KIVAUtils::XMLParser2 xml(nullptr);
  ASSERT_TRUE(xml.initWithXMLString(text)) << text;
  // Starts with a value the library never supplies, so an output that was not written would show
  // up. In the second query the leftover "fresh" serves the same purpose, and only a real write
  // can make it empty.
  std::string value = "unset";
  EXPECT_TRUE(xml.stringValueForXQuery("//install_result/evq_params/param[@name='install_type']", value));
  EXPECT_EQ(value, "fresh");
  EXPECT_TRUE(xml.stringValueForXQuery(
      "//install_result/evq_params/param[@name='LockedFilesWithProcesses']", value));
  EXPECT_EQ(value, "");
  // The string was handed out by the library, so it goes back through the library's own release
  // function while that is still loaded.
  pkr.pkr_freeString(text);
}

// Follows a version from the package source through the install into the database, then through
// the library's XML into a ZORPackage. Each stage is checked separately, so a failure shows where
// the value was lost.
TEST_F(PackageLibrary, InstalledVersionAfterAnInstall) {
  auto& pkr = PKRHelperInterface::getInstance();
  ASSERT_TRUE(pkr.loadMethods(ZARVOPKR_STANDIN));
  ASSERT_EQ(install(packagesSource("5.9.0.373")), 0);
  // The install side is finished, so its library is unloaded before the comparator opens a copy of
  // its own.
  pkr.finalize();

  const std::string app = folder(FileUtils::PATH_TYPE_LUMORA_UTILITIES);
  const auto rows = lumora::testing::sqliteShell(
      app + "/pkr.db", "SELECT name, packageid, version FROM installed_packages ORDER BY name;");
  // CommonParts came without a packageid, and its name stands in for it in the second column.
  // ORDER BY makes the order of the rows fixed.
  EXPECT_EQ(rows.output, "CommonParts|CommonParts|1.0.2\nZQZK|zqzk-id|5.9.0.373\n");

  placeInstalledLibrary("Zarvo Systems Inc.");
  ZORVersionComparator comparator;
  std::string listed;
  ASSERT_TRUE(comparator.obtainInstalledPackagesVersionZqzk(
      app, listed, folder(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON)));
  ZORPackageMap packages;
  ASSERT_TRUE(comparator.extractPackageInformationIntoMapZQZK(listed, false, packages)) << listed;
  ASSERT_EQ(packages.count("ZQZK"), 1u) << listed;
  EXPECT_EQ(packages["ZQZK"]->getVersionString(), "5.9.0.373");
  // The package named LumoraUtilities as its install folder, so the listed target must be the
  // resolved path, equal to `app` because folder() removed the trailing slash.
  EXPECT_EQ(packages["ZQZK"]->getTargetLocation(), app);
  EXPECT_EQ(packages.count("CommonParts"), 1u);
  // The map belongs to the test; the comparator's destructor frees only its own two maps.
  ZORVersionComparator::deletePackages(packages);
  // The checked copy is gone afterwards.
  for (const auto& entry : fs::directory_iterator(box_.path("/tmp")))
    EXPECT_FALSE(fs::exists(entry.path() / "ZarvoPKR.dylib")) << entry.path();
}

// Each refused library is checked in two ways: the query returns false with its output untouched,
// and the library's request record shows no call. The second matters because a false result alone
// could also come from a library that had been opened and then failed.
TEST_F(PackageLibrary, AnUncheckedLibraryIsNeverOpened) {
  const std::string app = box_.makeDir("/Applications/Utilities/Zarvo Lumora");
  const std::string common = folder(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON);
  // The library notes its calls in this file, so the name pkr_createLibraryRef in it shows that
  // the library was opened and used.
  const std::string requests = box_.path("/private/var/db/lumora/ZarvoPKR/Requests");
  const struct {
    const char* name;
    const char* signer;
    bool trusted;
    bool placed;
  } cases[] = {
      {"untrusted identity", "Zarvo Systems Inc.", false, true},
      {"another maker", "Example Software Ltd", true, true},
      {"unsigned", "", true, true},
      {"missing", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the library of the previous row. Without this the "missing" row would find the
    // unsigned file left by the row before it.
    fs::remove_all(common + "/Core");
    if (c.placed) placeInstalledLibrary(c.signer, c.trusted);
    ZORVersionComparator comparator;
    std::string listed = "unchanged";
    EXPECT_FALSE(comparator.obtainInstalledPackagesVersionZqzk(app, listed, common));
    EXPECT_EQ(listed, "unchanged");
    // The file need not exist while no library has run, so it is read only when present.
    EXPECT_FALSE(fs::exists(requests) &&
                 lumora::testing::readWholeFile(requests).find("pkr_createLibraryRef") !=
                     std::string::npos);
  }
  // Signed by the maker it is opened, and an app folder without a record
  // counts as nothing installed.
  placeInstalledLibrary("Zarvo Systems Inc.");
  // The counterpart to the loop: the call fails here as well, but now the request is on record.
  // This proves that the record does catch an opened library, so its absence in the rows above
  // means something.
  ZORVersionComparator comparator;
  std::string listed;
  EXPECT_FALSE(comparator.obtainInstalledPackagesVersionZqzk(app, listed, common));
  EXPECT_NE(lumora::testing::readWholeFile(requests).find("pkr_createLibraryRef"), std::string::npos);
}
