// Pre-initialisation's facts, printed by a probe in the program's place: the
// settings' layers, update detection with the installed version through a
// checked copy of the package library, local media and their modes, the
// elevated child's media folder and the locale.

#include <sys/stat.h>

#include "testing/CodeSigning.h"
#include "testing/SqliteShell.h"
#include "webinstaller/app/tests/WebInstallerRun.h"

namespace wxmtest {
namespace {

constexpr const char* kAppFolder = "/Applications/Utilities/Zarvo Lumora";
constexpr const char* kCommonFolder = "/Library/Application Support/Zarvo/Zarvo Desktop Common";

// Each test lays out a bundle inside the box, adds the folders or files for one situation, runs
// the probe and compares the facts it prints. The box keeps its files between runs in a test, so a
// later step builds on the earlier ones unless it removes something.
class PreInitialize : public WebInstallerRunTest {
 protected:
  using Facts = std::map<std::string, std::string>;

  // The bundle with the probe as its program, in `folder` (macOS location).
  std::string layOutProbe(const std::string& folder, const std::string& configXml) {
    // Tests name folders as they are on a Mac; box.path turns them into places inside the box, so
    // nothing is written to the real folders.
    const std::string bundle = box.path(folder) + "/Install.app";
    fs::create_directories(box.path(folder));
    // overwrite_existing lets a test lay out the same folder again with another configuration;
    // without it the second copy would throw on the files already there.
    fs::copy(WEBINSTALLER_BUNDLE, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // This must follow the bundle copy, which would otherwise put the bundle's own program back
    // over the probe.
    fs::copy_file(PREINIT_PROBE, bundle + "/Contents/MacOS/Install", fs::copy_options::overwrite_existing);
    // An empty configXml writes nothing, so the copied bundle's resources stay as they are.
    if (!configXml.empty()) box.writeFile(folder + "/Install.app/Contents/Resources/config.xml", configXml);
    return bundle + "/Contents/MacOS/Install";
  }
  // Local media beside a bundle (or in a child's source folder).
  void layOutMedia(const std::string& folder, bool packages, bool library, bool products) {
    // The three parts are separate because detection depends on which of them are present. Files
    // are only added here, never removed, so a test that wants fewer parts must delete the old
    // ones first.
    if (packages) box.writeFile(folder + "/packages/ApplicationInfo.xml", "<application/>");
    if (library) box.writeFile(folder + "/resources/ZarvoPKR.dylib", "library");
    if (products) box.writeFile(folder + "/products/products.xml", "<products/>");
  }
  Facts probe(const std::string& program, const std::vector<std::string>& args) {
    const RunResult result = run(program, args);
    Facts facts;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      // The split is at the first '=', so a value may itself contain one: "a=b=c" gives "a" the
      // value "b=c". Lines without '=' are skipped.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Set after the loop, so the real exit code wins over a printed line named "exit".
    facts["exit"] = std::to_string(result.code);
    return facts;
  }
  // The package library stand-in signed by the maker at the common folder,
  // with the desktop app's record saying `version`.
  std::string installLibrary(const std::string& version) {
    box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
    fs::create_directories(work.path() + "/signing");
    lumora::testing::CodeSigning signing(work.path() + "/signing");
    signing.trustUnderSystemRoot();
    // The library goes to its final place first and is signed there, so the signature belongs to
    // the very file the probe will find.
    const std::string library =
        box.installProgram(std::string(kCommonFolder) + "/Core/ZarvoPKR.dylib", ZARVOPKR_STANDIN);
    EXPECT_TRUE(lumora::testing::CodeSigning::sign(CODESIGN_STANDIN,
                                                   signing.identity("Zarvo Systems Inc."), library));
    // SQLite creates a missing database file but not its folder, so the folder has to exist first.
    box.makeDir(kAppFolder);
    // The second row, with version 9.9, shows that the lookup picks its record by package and not
    // just any row. The version is pasted into the SQL, so it must not contain a single quote.
    // CREATE TABLE fails if the table is there already, so call this once per test.
    const auto shell = lumora::testing::sqliteShell(
        box.path(std::string(kAppFolder) + "/pkr.db"),
        "CREATE TABLE installed_packages (name TEXT PRIMARY KEY, packageid TEXT NOT NULL,"
        " target_location TEXT NOT NULL, version TEXT NOT NULL, install_folder TEXT NOT NULL);"
        "INSERT INTO installed_packages VALUES ('ZQZK','ZQZK','ZQZ','" + version +
            "','LumoraUtilities');"
        "INSERT INTO installed_packages VALUES ('Other','Other','x','9.9','DesktopCommon');");
    EXPECT_EQ(shell.status, 0) << shell.output;
    return library;
  }
};

// Three layers are added one at a time: the bundle's config.xml, then R7Config.xml, then the
// command line. Each overrides the one before only for the settings it names.
TEST_F(PreInitialize, SettingsLayers) {
  const std::string program = layOutProbe(
      "/Users/Shared/Run",
      "<config><qrpCode>kqzk</qrpCode><shared>bundle</shared><environment>stage</environment></config>");
  Facts facts = probe(program, {});
  EXPECT_EQ(facts["result"], "true");
  // The code and the environment come out in capitals whatever the layer's spelling, while
  // "shared" keeps its case.
  EXPECT_EQ(facts["qrpCode"], "KQZK");
  EXPECT_EQ(facts["shared"], "bundle");
  EXPECT_EQ(facts["environment"], "STAGE");
  EXPECT_EQ(facts["updateMode"], "false");
  EXPECT_EQ(facts["installType"], "Fresh");

  // Only the wxm.bootstrapper namespace counts. The other one comes first and also sets r7only, so
  // a reader that ignored namespaces could report "other".
  box.writeFile(std::string(kAppFolder) + "/R7Config.xml",
                "<R7Config><config>"
                "<namespace name='other'><property name='r7only'>other</property></namespace>"
                "<namespace name='wxm.bootstrapper'>"
                "<property name='shared'>r7</property><property name='r7only'>yes</property>"
                "<property name='environment'>qe</property></namespace></config></R7Config>");
  facts = probe(program, {});
  EXPECT_EQ(facts["shared"], "r7");
  EXPECT_EQ(facts["r7only"], "yes");
  EXPECT_EQ(facts["environment"], "QE");
  facts = probe(program, {"--environment=prod", "--workflowId=W-1"});
  EXPECT_EQ(facts["environment"], "PROD");
  // The command line does not name "shared", so the value from R7Config.xml stands.
  EXPECT_EQ(facts["shared"], "r7");
  EXPECT_EQ(facts["workflowId"], "W-1");
}

TEST_F(PreInitialize, UpdateRunsAndTheInstalledVersion) {
  const std::string program = layOutProbe("/Users/Shared/Run", "");
  // Only the common folder: an update run without a library to ask.
  box.makeDir(kCommonFolder);
  Facts facts = probe(program, {});
  EXPECT_EQ(facts["updateMode"], "true");
  EXPECT_EQ(facts["installType"], "Update");
  EXPECT_EQ(facts["isUpdate"], "true");
  EXPECT_EQ(facts["installedVersion"], "");
  EXPECT_TRUE(logHas("getInstalledApplicationVersion: Failed to load PKR library at path: "));

  const std::string library = installLibrary("5.8.0.2");
  facts = probe(program, {});
  EXPECT_EQ(facts["installedVersion"], "5.8.0.2");
  EXPECT_EQ(facts["currentVersion"], "5.8.0.2");

  // Changed after signing: the check fails and the library counts as missing.
  std::ofstream(library, std::ios::app) << "tampered";
  facts = probe(program, {});
  EXPECT_EQ(facts["installType"], "Update");
  EXPECT_EQ(facts["installedVersion"], "");
}

TEST_F(PreInitialize, LocalMediaModes) {
  const std::string folder = "/Users/Shared/Media";
  const std::string program = layOutProbe(folder, "<config><qrpCode>KQZK</qrpCode></config>");
  const std::string media = box.path(folder);
  struct Case {
    const char* what;
    bool packages, library, products;
    std::vector<std::string> args;
    std::string installMode, productsFolder;
  };
  // Media needs both packages and library; either way the products folder is reported only when
  // present. Mode "5" needs the exact value "true", so "TRUE" gives the plain media mode "1".
  const std::vector<Case> cases = {
      {"no media", false, false, false, {}, "0", ""},
      {"packages without library", true, false, false, {}, "0", ""},
      {"media", true, true, false, {}, "1", ""},
      {"media with products", true, true, true, {"--eqtWorkFlow=1"}, "1", media + "/products"},
      {"delayed launch", true, true, true, {"--delayLaunch=true"}, "5", media + "/products"},
      {"delayed launch in capitals", true, true, true, {"--delayLaunch=TRUE"}, "1", media + "/products"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, since layOutMedia only adds files.
    fs::remove_all(media + "/packages");
    fs::remove_all(media + "/resources");
    fs::remove_all(media + "/products");
    layOutMedia(folder, c.packages, c.library, c.products);
    Facts facts = probe(program, c.args);
    EXPECT_EQ(facts["installMode"], c.installMode) << c.what;
    EXPECT_EQ(facts["productsFolder"], c.productsFolder) << c.what;
    EXPECT_EQ(facts["silentMode"], "false") << c.what;
    const bool esd = c.installMode != "0";
    EXPECT_EQ(facts["applicationXml"], esd ? media + "/packages/ApplicationInfo.xml" : "") << c.what;
    EXPECT_EQ(facts["installType"], esd ? "ESD" : "Fresh") << c.what;
    EXPECT_EQ(facts["eqtWorkflow"], c.args == std::vector<std::string>{"--eqtWorkFlow=1"} ? "true" : "false")
        << c.what;
  }
  // The updater's product code makes a local run an updater run.
  layOutProbe(folder, "<config><qrpCode>KQSU</qrpCode></config>");
  // The last case's packages and library are still beside the bundle, so only the product code
  // differs, and the type is "ZSU" where it was "ESD".
  Facts facts = probe(program, {});
  EXPECT_EQ(facts["zsuMode"], "true");
  EXPECT_EQ(facts["installType"], "ZSU");
}

TEST_F(PreInitialize, AChildTakesPackagesAndProductsFromItsSourcePath) {
  const std::string folder = "/Users/Shared/Child";
  const std::string program = layOutProbe(folder, "<config><qrpCode>KQZK</qrpCode></config>");
  const std::string source = "/Users/Shared/Source";
  layOutMedia(folder, false, true, false);   // the library stays beside the bundle
  layOutMedia(source, true, false, true);    // the rest moves
  // The path must exist for fs::canonical, so this follows layOutMedia. The probe is given the
  // source with "/./" at its end and must report it resolved, without that tail.
  const std::string canonical = fs::canonical(box.path(source)).string();
  Facts facts = probe(program, {"--pipename=p", "--sourcePath=" + box.path(source) + "/./"});
  EXPECT_EQ(facts["childProcess"], "true");
  EXPECT_EQ(facts["installMode"], "1");
  EXPECT_EQ(facts["applicationXml"], canonical + "/packages/ApplicationInfo.xml");
  EXPECT_EQ(facts["productsFolder"], canonical + "/products");
  // Not for a parent, and a library in the source folder does not count.
  facts = probe(program, {"--sourcePath=" + box.path(source)});
  // Without --pipename the source path is ignored, and the bundle's own folder holds only the
  // library, so no media is found.
  EXPECT_EQ(facts["installMode"], "0");
  // Now the source folder has packages, products and library, but the bundle's folder has no
  // library. The mode stays "0" because even a child looks for the library beside its bundle.
  fs::remove_all(box.path(folder + "/resources"));
  layOutMedia(source, false, true, false);
  facts = probe(program, {"--pipename=p", "--sourcePath=" + box.path(source)});
  EXPECT_EQ(facts["installMode"], "0");
}

TEST_F(PreInitialize, LocaleIsALocaleName) {
  const std::string program = layOutProbe("/Users/Shared/Run", "");
  // Accepted names have two or three small letters, alone or followed by an underscore and two
  // capitals. Wrong case, an empty value, a path, trailing text or a four-letter language all fall
  // back to en_US; nothing is trimmed or corrected, so "fr_fr" does not become "fr_FR".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fr_FR", "fr_FR"},  {"de", "de"},     {"fil_PH", "fil_PH"},        {"FR", "en_US"},
      {"fr_fr", "en_US"},  {"", "en_US"},    {"../../etc/passwd", "en_US"}, {"fr_FR x", "en_US"},
      {"frxx_FR", "en_US"},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(probe(program, {"--locale=" + given})["locale"], expected) << given;
  EXPECT_TRUE(logHas("is not a locale name; using en_US")) << log();
}

}  // namespace
}  // namespace wxmtest
