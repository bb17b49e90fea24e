/*
 * Tests the helper that asks a native library, VXPKR.dylib, whether a product is installed. The
 * helper sends an XML request to the library's vxpkrGetProductInstallStatus, which looks the
 * product up in the sandbox's install database and writes back a flag. The library learns the
 * sandbox root and an optional scenario file from environment variables, which the fixture sets
 * and restores. getInstance hands out one shared object that does not retry a failed load, so the
 * library has to be in place before the first call.
 */
#include "installengine/db/VXPKRInterfaceHelper.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "installengine/core/VXPKRDBHelper.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "platform/plist/Plist.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "utility/FileUtils.h"
#include "utility/NativeLibrary.h"
#include "utility/XMLParser1.h"

namespace lt = lumora::testing;
using zarvo::VXPKRInterfaceHelper;

namespace {

constexpr const char* kDbFile = "/Library/Application Support/Zarvo/vops/vxpkr.db";
constexpr const char* kRuntimeFolder =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox";

// The child element names of a request's ProductInfo and RequestInfo, and their texts.
std::vector<std::string> elements(const std::string& request) {
  // ProductInfo's children come first, then RequestInfo's, each in document order, so the expected
  // lists check order as well. A request that does not parse gives an empty list.
  KIVAUtils::XMLParser1 doc;
  std::vector<std::string> out;
  if (!doc.initWithXMLString(request)) return out;
  for (const char* parent : {"/DriverInfo/ProductInfo", "/DriverInfo/RequestInfo"}) {
    int count = 0;
    KIVAUtils::ZDNodeList children = doc.getChildrenNodeList(doc.getNodeForXQuery(parent), &count);
    for (int i = 0; i < count; ++i) {
      KIVAUtils::ZDNode node = doc.getNodeAtIndexFromNodeList(children, i);
      std::string tag, text;
      doc.getNodeTag(node, tag);
      // This text is still in its XML form, which is why the escaping check below expects &lt; and
      // &amp; rather than plain characters.
      doc.getNodeXMLString(node, text);
      out.push_back(tag + "=" + text);
    }
  }
  return out;
}

// A machine whose runtime folder holds the stand-in library; the library
// finds the root through the environment, as in a real process.
class VXPKRInterfaceHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = getenv("LUMORA_ROOT");
    // Copied at once, since the setenv below can invalidate the pointer getenv returned.
    if (previous) previousRoot_ = previous;
    hadRoot_ = previous != nullptr;
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
  }
  void TearDown() override {
    // The flag tells a variable that was unset from one that was set to an empty text, so both are
    // restored exactly.
    if (hadRoot_) setenv("LUMORA_ROOT", previousRoot_.c_str(), 1);
    else unsetenv("LUMORA_ROOT");
    // Cleared for every test, so that one test's scenario cannot change the library's answers in
    // the next.
    unsetenv("LUMORA_VXPKR_SCENARIO");
  }
  // Whatever library `built` names is installed as VXPKR.dylib, the name the helper looks for.
  // This lets a test swap in a library that lacks the entry point.
  void installLibrary(const std::string& folder = kRuntimeFolder,
                      const std::string& built = VXPKR_STANDIN) {
    sandbox_.makeDir(folder);
    sandbox_.installProgram(folder + "/VXPKR.dylib", built);
  }
  // The helper creates the file and its tables and is gone before the shell inserts the rows.
  void database(const std::string& sql) {
    { VX::VXPKRDBHelper keep(kDBOpenModeReadWrite, false); }
    lt::ShellResult r = lt::sqliteShell(sandbox_.path(kDbFile), sql);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  void scenario(const lumora::platform::Plist& p) {
    const std::string file = sandbox_.path("/tmp/vxpkr-scenario.plist");
    ASSERT_TRUE(p.save(file));
    // Set after the save has succeeded, so the variable does not point at a missing file.
    setenv("LUMORA_VXPKR_SCENARIO", file.c_str(), 1);
  }

  lt::Sandbox sandbox_;
  EngineLogRecorder log_;
  std::string previousRoot_;
  bool hadRoot_ = false;
};

TEST(VXPKRRequest, RequestNamesTheProductLanguageAndUserScope) {
  struct Case {
    const char* language;
    int users;
    std::vector<std::string> expected;
  };
  // An empty language leaves InstallLanguage out instead of writing an empty element. The scope
  // value 2, which is neither of the two named ones, adds no scope element.
  const Case cases[] = {
      {"fr_FR", VXPKRInterfaceHelper::eCurrentUser,
       {"QRPCode=PHSP", "TabulaVersion=24.0", "Platform=osx10-64", "InstallLanguage=fr_FR",
        "CheckInSameUserContext=true"}},
      {"fr_FR", VXPKRInterfaceHelper::eAllUsers,
       {"QRPCode=PHSP", "TabulaVersion=24.0", "Platform=osx10-64", "InstallLanguage=fr_FR",
        "AllUsers=true"}},
      {"", VXPKRInterfaceHelper::eCurrentUser,
       {"QRPCode=PHSP", "TabulaVersion=24.0", "Platform=osx10-64", "CheckInSameUserContext=true"}},
      {"", 2, {"QRPCode=PHSP", "TabulaVersion=24.0", "Platform=osx10-64"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(elements(VXPKRInterfaceHelper::buildRequest("PHSP", "24.0", "osx10-64", c.language,
                                                          c.users)),
              c.expected)
        << c.language << " " << c.users;
  // Texts are escaped, not pasted into the document.
  EXPECT_EQ(elements(VXPKRInterfaceHelper::buildRequest("<A&B>", "1", "osx10", "", 2))[0],
            "QRPCode=&lt;A&amp;B&gt;");
}

TEST_F(VXPKRInterfaceHelperTest, TheLibraryAnswersFromTheInstallDatabase) {
  installLibrary();
  database("INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '32Bit', 1);"
           "INSERT INTO product_installation_meta_info VALUES ('PHSP', '24.0', '32Bit', "
           "'InstallLang', 'fr_FR');"
           "INSERT INTO product_installation_info VALUES ('ILST', '27.0', '64Bit', 2);"
           "INSERT INTO product_installation_info VALUES ('AEFT', '23.0', 'Arm64Bit', 1);");
  // With this key the library writes the requests it receives to a file, which the test reads back
  // after the loop.
  lumora::platform::Plist log;
  log.setString("RequestLog", sandbox_.path("/tmp/requests.log"));
  scenario(log);
  VXPKRInterfaceHelper* helper = VXPKRInterfaceHelper::getInstance();
  struct Case {
    const char* code;
    const char* version;
    const char* platform;
    const char* language;
    bool installed;
  };
  // A row must match in code, version and processor family, and its status must be 1. A given
  // language must equal the recorded InstallLang, so de_DE fails against fr_FR; an empty language
  // skips that check, which is how AEFT passes with no language recorded.
  const Case cases[] = {
      {"PHSP", "24.0", "osx10", "fr_FR", true},
      {"PHSP", "24.0", "OSX10", "", true},
      {"PHSP", "24.0", "osx10", "de_DE", false},
      {"PHSP", "24.0", "osx10-64", "fr_FR", false},  // recorded as 32Bit, asked as 64Bit
      {"ILST", "27.0", "macarm64", "", false},       // Status 2
      {"AEFT", "23.0", "WINARM64", "", true},
      {"NONE", "1.0", "osx10", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(helper->isProductInstalledInLanguage(c.code, c.version, c.platform, c.language,
                                                   VXPKRInterfaceHelper::eAllUsers),
              c.installed)
        << c.code << " " << c.platform << " " << c.language;
  // The log gathers the requests of all the calls: de_DE was sent by the third case alone.
  const std::string requests = lt::readWholeFile(sandbox_.path("/tmp/requests.log"));
  EXPECT_NE(requests.find("<AllUsers>true</AllUsers>"), std::string::npos) << requests;
  EXPECT_NE(requests.find("<InstallLanguage>de_DE</InstallLanguage>"), std::string::npos);
  // Once the object exists, a different folder neither replaces it nor makes a second one.
  EXPECT_EQ(VXPKRInterfaceHelper::getInstance("/elsewhere"), helper);

  // The version is read from the installed library file by path, independently of the helper.
  KIVAUtils::StringUtils::PackageVersion version{};
  ASSERT_TRUE(KIVAUtils::FileUtils::GetDynamicLibraryVersion(
      sandbox_.path(std::string(kRuntimeFolder) + "/VXPKR.dylib"), version));
  EXPECT_EQ(version.parts[0], 10);
  EXPECT_EQ(version.parts[3], 118);
}

TEST_F(VXPKRInterfaceHelperTest, AGivenFolderComesBeforeTheRuntimeFolder) {
  // The runtime folder stays without a library here, so a yes can come only from the folder passed
  // to getInstance.
  installLibrary("/Applications/Installer/VXBox");
  database("INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '64Bit', 1);");
  VXPKRInterfaceHelper* helper =
      VXPKRInterfaceHelper::getInstance(sandbox_.path("/Applications/Installer/VXBox"));
  EXPECT_TRUE(helper->isProductInstalledInLanguage("PHSP", "24.0", "macarm64", "", 0));
}

TEST_F(VXPKRInterfaceHelperTest, ScenarioFailuresReachTheCaller) {
  installLibrary();
  database("INSERT INTO product_installation_info VALUES ('PHSP', '24.0', '64Bit', 1);");
  lumora::platform::Plist failing;
  lumora::platform::Plist settings;
  // The product is recorded as installed, so the no below is caused by this result code and not by
  // the data.
  settings.setInt("Result", 7);
  // No expectation measures the delay; the test checks just the result and the log.
  settings.setInt("DelayMilliseconds", 50);
  failing.setDict("vxpkrGetProductInstallStatus", settings);
  scenario(failing);
  VXPKRInterfaceHelper* helper = VXPKRInterfaceHelper::getInstance();
  EXPECT_FALSE(helper->isProductInstalledInLanguage("PHSP", "24.0", "macarm64", "", 0));
  EXPECT_TRUE(log_.has(40, "VXPKRInterfaceHelper",
                       "vxpkrGetProductInstallStatus() returned error - 7"));
  // The same helper answers yes right after this, so the library consults the variable on each
  // call and not just when it loads.
  unsetenv("LUMORA_VXPKR_SCENARIO");
  EXPECT_TRUE(helper->isProductInstalledInLanguage("PHSP", "24.0", "macarm64", "", 0));
}

TEST_F(VXPKRInterfaceHelperTest, MissingLibraryOrEntryPointAnswersNo) {
  // A library that cannot be loaded gives a plain no and a log entry instead of an exception.
  EXPECT_FALSE(VXPKRInterfaceHelper::getInstance()->isProductInstalledInLanguage(
      "PHSP", "24.0", "osx10", "", 0));
  EXPECT_TRUE(log_.has(40, "VXPKRInterfaceHelper", "VXPKR DLL is not loaded, something is wrong."));
  // Installed later, the library is still not loaded: there is no retry.
  installLibrary();
  EXPECT_FALSE(VXPKRInterfaceHelper::getInstance()->isProductInstalledInLanguage(
      "PHSP", "24.0", "osx10", "", 0));
}

TEST_F(VXPKRInterfaceHelperTest, LibraryWithoutTheEntryPointAnswersNo) {
  // This library loads but does not export the function, so the failure comes at the lookup and
  // logs a different message from the one for a missing library.
  installLibrary(kRuntimeFolder, NO_ENTRY_POINT_LIB);
  EXPECT_FALSE(VXPKRInterfaceHelper::getInstance()->isProductInstalledInLanguage(
      "PHSP", "24.0", "osx10", "", 0));
  EXPECT_TRUE(log_.has(40, "VXPKRInterfaceHelper",
                       "Could not get handle to VXPKR DLL :: vxpkrGetProductInstallStatus()"));
}

TEST_F(VXPKRInterfaceHelperTest, LibraryRefusesRequestsThatDoNotParse) {
  KIVAUtils::NativeLibrary library;
  // Loads the built library directly, without the shared helper, so the raw return codes and the
  // output flag can be checked.
  ASSERT_TRUE(library.loadLibraryWithPath(VXPKR_STANDIN));
  // The lookup gives an untyped address. The cast must repeat the exported signature exactly, as
  // the compiler cannot check it.
  auto call = reinterpret_cast<int (*)(int, const char*, int*)>(
      library.getMethodHandle("vxpkrGetProductInstallStatus"));
  ASSERT_NE(call, nullptr);
  // 5 is neither yes nor no, so finding it unchanged after the refused calls shows that none of
  // them wrote to the output.
  int installed = 5;
  EXPECT_NE(call(0, "<DriverInfo><ProductInfo>", &installed), 0);
  EXPECT_NE(call(0, "<Other/>", &installed), 0);
  // This one is well-formed XML but names no product, and it is refused like the broken text.
  EXPECT_NE(call(0, "<DriverInfo><ProductInfo/></DriverInfo>", &installed), 0);
  EXPECT_NE(call(0, nullptr, &installed), 0);
  EXPECT_NE(call(0, "<DriverInfo/>", nullptr), 0);
  EXPECT_EQ(installed, 5);
  // No database on the machine: nothing is installed.
  EXPECT_EQ(call(0, VXPKRInterfaceHelper::buildRequest("PHSP", "1", "osx10", "", 0).c_str(),
                 &installed),
            0);
  // A missing database is an answer, not an error: the call returns 0 and overwrites the 5 with 0.
  EXPECT_EQ(installed, 0);
}

}  // namespace
