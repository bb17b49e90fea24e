// The metadata model: defaults, the command-line product, the checks, the
// configuration path, the counts and progress shares, and the package data.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/EngineSettings.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/MetadataSettings.h"
#include "installengine/ui/tests/MetadataTestSupport.h"
#include "platform/plist/Plist.h"
#include "platform/system/SystemFacts.h"
#include "testing/DeepJson.h"
#include "testing/Sandbox.h"
#include "utility-services/commandline/CommandLineParser.h"
#include "utility/LogLevel.h"

using lumora::testing::Sandbox;
using metadata_test::childrenOf;
using metadata_test::runProbe;

namespace {

// The two literals join into one sentence, and the space after "you" belongs to it. The text is
// compared whole with the exception's message, so a change of wording has to be made in the engine
// and here together.
constexpr const char* kArchitectureMessage =
    "The installation failed as architecture of your OS is not compatible with the Application you "
    "are trying to install.";

// Answers as the given machine while it lives.
struct Machine {
  // The name is state outside the object, so it must be reset on every way out of a scope, a
  // failed ASSERT included. Two of these must not overlap: the destructor passes its own fixed
  // value, not the name that was set before.
  explicit Machine(const std::string& name) { lumora::platform::setMachineNameOverride(name); }
  ~Machine() { lumora::platform::setMachineNameOverride(""); }
};

// Takes the arguments by value because the program name is inserted in front and the parser wants
// writable char pointers. Those pointers aim into args, which ends with this call, so the returned
// parser must hold its own copies of the values.
KIVAUtils::CommandLineParser parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "installengine");
  std::vector<char*> argv;
  // Runs only after the insert above: inserting moves the strings, and pointers taken earlier
  // would no longer be valid. No null pointer is added at the end, so the count alone bounds argv.
  for (std::string& a : args) argv.push_back(a.data());
  KIVAUtils::CommandLineParser parser;
  parser.parseCommandLineArguments(static_cast<int>(argv.size()), argv.data());
  return parser;
}

TEST(ProductMetadata, Defaults) {
  ConfigXml config;
  ESDMetaData meta(&config);
  // Fatal on a wrong size, because the next lines read the front, the back and index 30, which a
  // shorter list may not have.
  ASSERT_EQ(meta.supportedLocales.size(), 35u);
  EXPECT_EQ(meta.supportedLocales.front(), "cs_CZ");
  EXPECT_EQ(meta.supportedLocales[30], "fil_PH");
  EXPECT_EQ(meta.supportedLocales.back(), "ro_RO");
  EXPECT_TRUE(meta.getIsZORRequired());
  EXPECT_FALSE(meta.getIsNonQZ());
  EXPECT_FALSE(meta.getIsQZDRequired());
  EXPECT_EQ(meta.packageData, nullptr);
  EXPECT_EQ(meta.configXml, &config);
  // One call creates the product, appends it to the list and makes it the current one, as the next
  // two checks show. The tests below rely on this when they fill products through the returned
  // pointer.
  SingleProductData* product = meta.getNewSingleProductObject();
  EXPECT_EQ(meta.currentProduct, product);
  EXPECT_EQ(meta.end() - meta.begin(), 1);
  // -1 marks a product that nothing has filled in yet; building one from the command line sets the
  // index to 1.
  EXPECT_EQ(product->productIndex, -1);
  // Flags such as this one are text, not bool, so their spelling matters wherever they are
  // compared.
  EXPECT_EQ(product->isSelected, "true");
  EXPECT_EQ(product->hideProductLaunch, "false");
  EXPECT_EQ(product->progressContribution, 1.0f);
  EXPECT_EQ(product->installerType, InstallerType::VX);
  EXPECT_FALSE(product->errorState.isSet);
  EXPECT_EQ(product->errorState.secondButton, ErrorSecondButton::None);
  EXPECT_EQ(product->configXml, &config);
  // Property names ignore case: stored as DriverXMLData, found as driverxmldata. The command-line
  // test reads the same property under a third spelling.
  product->properties.setProperty("DriverXMLData", "x");
  EXPECT_EQ(product->properties.getProperty("driverxmldata"), "x");
  // The setter writes into products that already exist, which is why the one created above shows
  // the new value.
  meta.setShouldHideProductLaunchForAllProducts("true");
  EXPECT_EQ(product->hideProductLaunch, "true");
}

TEST(CommandLineProduct, BuildsItsDriverDocumentFromTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    bool nonQZ;
    std::string logLine;
  };
  // The second case covers two rules. Without --productName the name falls back to the QRP code,
  // so both the product and the log line say PHSP. And --isNonQZProduct counts only as the exact
  // text "true": "TRUE" leaves the flag false.
  const Case cases[] = {
      {{"--qrpCode=PHSP", "--tabulaVersion=24.1", "--productName=Photo Tool", "--productPlatform=macarm64",
        "--baseVersion=24.0", "--isNonQZProduct=true"},
       "Photo Tool", true,
       "QRP Code = PHSP, TabulaVersion = 24.1, ProductName = Photo Tool, Platform = macarm64"},
      {{"--qrpCode=PHSP", "--tabulaVersion=24.1", "--productPlatform=macarm64", "--baseVersion=24.0",
        "--isNonQZProduct=TRUE"},
       "PHSP", false, "QRP Code = PHSP, TabulaVersion = 24.1, ProductName = PHSP, Platform = macarm64"},
  };
  for (const Case& c : cases) {
    EngineLogRecorder log;
    ConfigXml config;
    ESDMetaData meta(&config);
    KIVAUtils::CommandLineParser parser = parsed(c.args);
    ASSERT_TRUE(meta.initWithCommandLine(parser));
    SingleProductData* product = meta.currentProduct;
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->productIndex, 1);
    EXPECT_EQ(product->name, c.name);
    EXPECT_EQ(meta.name, c.name);
    EXPECT_EQ(meta.version, "24.1");
    EXPECT_EQ(product->baseVersion, "24.0");
    EXPECT_EQ(meta.getIsNonQZ(), c.nonQZ);
    EXPECT_TRUE(log.has(kiva::INFO, "ESDProductData", c.logLine));
    const std::string driver = product->properties.getProperty("driverXMLData");
    // The text of an element includes that of its children, so ProductInfo reads as PHSP +
    // macarm64 + 24.1 run together, giving PHSPmacarm6424.1.
    EXPECT_EQ(childrenOf(driver, "/DriverInfo"), std::vector<std::string>{"ProductInfo=PHSPmacarm6424.1"});
    // Comparing whole vectors fixes the number and order of the children as well as their text.
    // The base version is set on the product but has no element here.
    EXPECT_EQ(childrenOf(driver, "/DriverInfo/ProductInfo"),
              (std::vector<std::string>{"QrpCode=PHSP", "Platform=macarm64", "TabulaVersion=24.1"}));
  }
}

// Codes, platforms and versions become parts of folder names: a value that
// is no plain name fails the check in every mode, before any path is built.
TEST(Sanity, ProductNamesThatCouldNameAnotherFolderAreRefused) {
  // Covers path steps, both kinds of slash, blanks, a non-ASCII letter written as two UTF-8 bytes,
  // and length: 129 characters are one too many, and the value of 1 << 20 characters must be
  // refused just as cleanly.
  const std::string hostile[] = {"../../x", "..", ".", "a/b", "/tmp", "x/..", "a\\b", "with space",
                                 "tab\tbed", "\xc3\xbc", std::string(129, 'p'), std::string(1 << 20, 'q')};
  // The accepted side of the same limits: 128 characters pass, and so does "...", since only "."
  // and ".." name folders of their own. None of the values is an ARM platform, so the result does
  // not depend on the machine that runs the test.
  const std::string plain[] = {"PHSP", "osx10-64", "24.1.0", "a_b", "...", std::string(128, 'p')};
  // Pairs each field with the element name used in its log line, so one loop body can test all
  // four through a pointer to member.
  const std::pair<std::string SingleProductData::*, const char*> fields[] = {
      {&SingleProductData::qrpCode, "QRPCode"},
      {&SingleProductData::platform, "Platform"},
      {&SingleProductData::tabulaVersion, "TabulaVersion"},
      {&SingleProductData::baseVersion, "BaseVersion"}};
  for (ApplicationMode mode : {ApplicationMode::EsdProduct, ApplicationMode::EsdUninstall, ApplicationMode::EsdSuite})
    for (const auto& [field, element] : fields) {
      for (const std::string& value : hostile) {
        // Only the first 20 characters go into the trace; otherwise a failure would print the
        // value of a million characters.
        SCOPED_TRACE(value.substr(0, 20) + " mode " + std::to_string(static_cast<int>(mode)));
        EngineLogRecorder log;
        ConfigXml config;
        ESDMetaData meta(&config);
        // The first product keeps its defaults, so the check has to go on past a good product to
        // find the bad one.
        meta.getNewSingleProductObject();
        meta.getNewSingleProductObject()->*field = value;  // the second of two products
        EXPECT_FALSE(meta.checkForSanity(mode));
        EXPECT_TRUE(log.has(kiva::ERROR, "ESDProductData",
                            std::string("Sanity check failed as the product's ") + element +
                                " is not a plain name"));
        // The path lookup also answers with nothing for these products, so no folder is named from
        // such a value.
        EXPECT_EQ(meta.getUIConfigPathForMode(ApplicationMode::EsdUninstall), "");
      }
      for (const std::string& value : plain) {
        ConfigXml config;
        ESDMetaData meta(&config);
        // The other three fields keep their defaults here, so a default value must pass the check
        // too.
        meta.getNewSingleProductObject()->*field = value;
        EXPECT_TRUE(meta.checkForSanity(mode)) << value;
      }
    }
}

// Runs 2 machines x 5 platforms x 4 modes, 40 combinations. Nine must throw: x86_64 with one of
// the three ARM spellings in one of the three modes other than WXMInstall.
TEST(Sanity, AnArmProductNeedsAnArmMachineOutsideWebInstall) {
  const char* platforms[] = {"macarm64", "MacArm64", "WINARM64", "osx10-64", ""};
  const char* machines[] = {"x86_64", "arm64"};
  const ApplicationMode modes[] = {ApplicationMode::EsdProduct, ApplicationMode::EsdUninstall,
                                   ApplicationMode::EsdSuite, ApplicationMode::WXMInstall};
  for (const char* machine : machines)
    for (const char* platform : platforms)
      for (ApplicationMode mode : modes) {
        SCOPED_TRACE(std::string(machine) + " " + platform + " mode " + std::to_string(static_cast<int>(mode)));
        // Lives for one pass of the loop, so each name is reset before the next one is set, and
        // before the machine object after the loops is created.
        Machine answering(machine);
        EngineLogRecorder log;
        ConfigXml config;
        ESDMetaData meta(&config);
        meta.getNewSingleProductObject()->platform = platform;
        std::string upper = platform;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const bool arm = upper == "MACARM64" || upper == "WINARM64";
        // The std::string makes this a comparison of text; two char pointers would be compared by
        // address.
        const bool refused = arm && machine == std::string("x86_64") && mode != ApplicationMode::WXMInstall;
        if (!refused) {
          EXPECT_TRUE(meta.checkForSanity(mode));
          continue;
        }
        // A wrong architecture is reported by an exception, whereas a bad name makes the same
        // function return false. Callers have to handle both. ADD_FAILURE catches the case where
        // the call returns normally.
        try {
          meta.checkForSanity(mode);
          ADD_FAILURE() << "no exception";
        } catch (const VXBSException& e) {
          EXPECT_EQ(e.code, 1);
          EXPECT_EQ(e.message, kArchitectureMessage);
        }
        // The log carries the platform in upper case however it was written: "MacArm64" appears as
        // MACARM64.
        EXPECT_TRUE(log.has(kiva::ERROR, "ESDProductData",
                            "Unable to install " + upper + " product on intel based architecture"));
      }
  // Package mode has no product: nothing to check.
  Machine intel("x86_64");
  ConfigXml config;
  ESDMetaData meta(&config);
  EXPECT_TRUE(meta.checkForArchitectureCompatibility(ApplicationMode::KelpPackageDownload));
}

TEST(UIConfiguration, UninstallAndUpdateTakeTheFirstProductFolderThatExists) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // under the icons folder
    std::string configName;            // written into the chosen folder when not empty
    std::string chosen;
  };
  // In the labels Q is the QRP code, B the base version, T the tabula version and P the platform.
  // Together the cases fix the search order Q_B, Q_B_P, Q_T_P, Q_T. With no folder at all the
  // answer is still the Q_T path, here PHSP_24.1/config.xml.
  const Case cases[] = {
      {"Q_T alone", {"PHSP_24.1"}, "", "PHSP_24.1/config.xml"},
      {"none of them", {}, "", "PHSP_24.1/config.xml"},
      {"Q_B before the others", {"PHSP_24.1_osx10-64", "PHSP_24.0_osx10-64", "PHSP_24.0"}, "",
       "PHSP_24.0/config.xml"},
      {"Q_B_P before Q_T_P", {"PHSP_24.1_osx10-64", "PHSP_24.0_osx10-64"}, "", "PHSP_24.0_osx10-64/config.xml"},
      {"Q_T_P", {"PHSP_24.1_osx10-64", "PHSP_24.1"}, "", "PHSP_24.1_osx10-64/config.xml"},
      {"Config.xml only", {"PHSP_24.0"}, "Config.xml", "PHSP_24.0/Config.xml"},
      {"config.xml first", {"PHSP_24.0"}, "config.xml", "PHSP_24.0/config.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case, because a folder left from an earlier case could win the
    // search.
    Sandbox box;
    const std::string icons = "/Users/Shared/Zarvo/Installer/Icons/";
    for (const std::string& folder : c.folders) box.makeDir(icons + folder);
    if (!c.configName.empty()) {
      // The part before the slash is the folder: "PHSP_24.0/Config.xml" gives PHSP_24.0.
      box.writeFile(icons + c.chosen.substr(0, c.chosen.find('/')) + "/" + c.configName, "<Config/>");
      // Where the lower-case name is expected, the other spelling is written as well, so the case
      // shows which of the two is preferred and not merely which one exists.
      if (c.configName == "config.xml")
        box.writeFile(icons + c.chosen.substr(0, c.chosen.find('/')) + "/Config.xml", "<Config/>");
    }
    ConfigXml config;
    ESDMetaData meta(&config);
    SingleProductData* product = meta.getNewSingleProductObject();
    product->qrpCode = "PHSP";
    product->baseVersion = "24.0";
    product->tabulaVersion = "24.1";
    product->platform = "osx10-64";
    for (ApplicationMode mode : {ApplicationMode::EsdUninstall, ApplicationMode::EsdUpdate})
      EXPECT_EQ(meta.getUIConfigPathForMode(mode), box.path(icons + c.chosen));
    // These modes have no configuration of this kind and give an empty path, even with a complete
    // product and existing folders.
    EXPECT_EQ(meta.getUIConfigPathForMode(ApplicationMode::EsdHelper), "");
    EXPECT_EQ(meta.getUIConfigPathForMode(ApplicationMode::KelpPackageDownload), "");
  }
}

TEST(UIConfiguration, ASharedConfigurationAnotherUserCouldChangeIsTakenAsMissing) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool taken;
  };
  // A file is refused for its mode or for its owner, each tested alone. A refused file gives an
  // empty path, unlike a folder without any file, which still yields the config.xml path.
  const Case cases[] = {
      {"own, 0644", 0644, geteuid(), true},
      {"writable by others", 0666, geteuid(), false},
      {"another user's", 0644, 54321, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string file = box.writeFile("/Users/Shared/Zarvo/Installer/Icons/PHSP_24.0/config.xml", "<Config/>");
    // Set explicitly because the umask may remove write bits when a file is created, and 0666
    // would then not be tested.
    chmod(file.c_str(), c.mode);
    // A group of -1 leaves the group unchanged. Giving a file to another user normally needs root
    // rights, so the third case stops here when run without them.
    ASSERT_EQ(lchown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ConfigXml config;
    ESDMetaData meta(&config);
    SingleProductData* product = meta.getNewSingleProductObject();
    product->qrpCode = "PHSP";
    product->baseVersion = "24.0";
    product->tabulaVersion = "24.1";
    product->platform = "osx10-64";
    EXPECT_EQ(meta.getUIConfigPathForMode(ApplicationMode::EsdUpdate), c.taken ? file : "");
  }
}

TEST(UIConfiguration, ProductSuiteAndWebInstallLookBesideTheInstaller) {
  Sandbox box;
  const std::string media = "/Users/Shared/Media";
  // Both files exist during all three cases, so each mode must go to its own place and cannot pass
  // by taking whichever file it finds.
  box.writeFile(media + "/resources/Config.xml", "<Config/>");
  box.writeFile(media + "/Installer.app/Contents/Resources/Config.xml", "<Config/>");
  const std::pair<ApplicationMode, std::string> cases[] = {
      {ApplicationMode::EsdProduct, media + "/resources/Config.xml"},
      {ApplicationMode::EsdSuite, media + "/resources/Config.xml"},
      {ApplicationMode::WXMInstall, media + "/Installer.app/Contents/Resources/Config.xml"},
  };
  for (const auto& [mode, path] : cases) {
    // The mode travels to the probe as its number. Comparing with a vector of one element also
    // demands that exactly one line comes back.
    std::vector<std::string> lines = runProbe(box, media, {"uiconfig", std::to_string(static_cast<int>(mode))});
    EXPECT_EQ(lines, std::vector<std::string>{box.path(path)});
  }
  // Without a file the Part's spelling is the answer (the caller tests it).
  Sandbox empty;
  // The mode is a bare 0 here, not a cast enumerator as above, so renumbering ApplicationMode
  // would change which mode this asks about.
  EXPECT_EQ(runProbe(empty, media, {"uiconfig", "0"}),
            std::vector<std::string>{empty.path(media + "/resources/config.xml")});
}

TEST(Bookkeeping, CountsAndProgressShares) {
  struct Product {
    std::string size, selected;
    float share;
  };
  struct Case {
    const char* what;
    std::vector<Product> products;
  };
  // A share is the product's size divided by the total of the selected ones: 100 / 400 = 0.25 and
  // 300 / 400 = 0.75. The unselected 900 is not in the total and keeps its default of 1. With a
  // total of 0, two selected products get 1 / 2 each; "TRUE" does not count as selected.
  const Case cases[] = {
      {"sizes 100 and 300", {{"100", "true", 0.25f}, {"300", "true", 0.75f}}},
      {"an unselected product keeps its share", {{"100", "true", 0.25f}, {"300", "true", 0.75f}, {"900", "false", 1.0f}}},
      {"a zero total gives equal shares", {{"0", "true", 0.5f}, {"", "true", 0.5f}, {"7", "TRUE", 1.0f}}},
      {"a size that is no number counts as 0", {{"abc", "true", 0.0f}, {"50", "true", 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigXml config;
    ESDMetaData meta(&config);
    for (const Product& p : c.products) {
      SingleProductData* product = meta.getNewSingleProductObject();
      product->installSize = p.size;
      product->isSelected = p.selected;
    }
    // Called once all products are in place, since each share depends on the total over the whole
    // list.
    meta.adjustProgressContributions();
    for (size_t i = 0; i < c.products.size(); ++i)
      EXPECT_FLOAT_EQ(meta.products[i]->progressContribution, c.products[i].share) << i;
  }
  ConfigXml config;
  ESDMetaData meta(&config);
  // Only the exact text "true" counts as selected, so two of these five do.
  for (const char* selected : {"true", "TRUE", "yes", "true", ""}) meta.getNewSingleProductObject()->isSelected = selected;
  meta.products[0]->isCompleted = true;
  // This product's flag is "TRUE", so it is not selected, yet it counts as completed: the
  // completed count does not look at the selection.
  meta.products[1]->isCompleted = true;
  meta.products[2]->isSkipped = true;
  EXPECT_EQ(meta.getSelectedProductCount(), 2);
  EXPECT_EQ(meta.getCompletedProductCount(), 2);
  EXPECT_EQ(meta.getSkippedProductCount(), 1);
}

TEST(PackageData, MembersAreReadAsText) {
  ConfigXml config;
  ESDMetaData meta(&config);
  // The trailing // comment is part of the input and must be tolerated by the parser, as must the
  // unknown member "extra".
  ASSERT_TRUE(meta.initWithEmbeddedDataJson(
      R"({"packageName":"Design Kit","packageId":"pk-1","orgName":"Org","orgId":7,)"
      R"("expiryTimestamp":1700000000000,"downloadUrl":["https://a"],"headUrl":{"x":1},)"
      R"("downloadFileSize":1024,"adminConsoleUrl":null,"extra":"ignored"} // comment)"));
  const SinglePackageData& p = *meta.packageData;
  // The general name and version come from the package: packageName and packageId fill them.
  EXPECT_EQ(meta.name, "Design Kit");
  EXPECT_EQ(meta.version, "pk-1");
  EXPECT_EQ(p.packageName, "Design Kit");
  EXPECT_EQ(p.orgName, "Org");
  EXPECT_EQ(p.orgId, "7");
  // Numbers become plain digits. This one is far beyond 32 bits and must arrive without rounding
  // or an exponent.
  EXPECT_EQ(p.expiryTimestamp, "1700000000000");
  // An array, an object, null and a missing member all end as empty text, so later code cannot
  // tell them apart.
  EXPECT_EQ(p.downloadUrl, "");  // an array
  EXPECT_EQ(p.headUrl, "");      // an object
  EXPECT_EQ(p.downloadFileSize, "1024");
  EXPECT_EQ(p.downloadFileName, "");  // missing
  EXPECT_EQ(p.adminConsoleUrl, "");   // null
  EXPECT_EQ(p.configXml, &config);

  // Text that is no JSON leaves an empty record, which the checks refuse.
  ESDMetaData broken(&config);
  EXPECT_FALSE(broken.initWithEmbeddedDataJson("{\"packageName\":"));
  // Extreme nesting has to come back as an ordinary parse failure, just like the cut-off text
  // above.
  EXPECT_FALSE(broken.initWithEmbeddedDataJson(lumora::testing::deeplyNestedJson()));
  ASSERT_NE(broken.packageData, nullptr);
  EXPECT_EQ(broken.packageData->packageName, "");
  EXPECT_EQ(broken.name, "");
  EXPECT_FALSE(broken.checkForSanity(ApplicationMode::KelpPackageDownload));
  // Package data is looked at only in package mode, so the broken record does not matter here, and
  // an empty product list passes.
  EXPECT_TRUE(broken.checkForSanity(ApplicationMode::EsdProduct));
}

// Writes both lists into the sandbox's settings file in one save. It returns void because
// ASSERT_TRUE requires that; a failed save ends only this helper, not the test that called it.
void setLists(Sandbox& box, const std::vector<std::string>& packages, const std::vector<std::string>& consoles) {
  lumora::platform::Plist settings;
  settings.setStringArray(installengine::kPackageHostAllowListKey, packages);
  settings.setStringArray(installengine::kAdminConsoleAllowListKey, consoles);
  ASSERT_TRUE(settings.save(box.path(installengine::kEngineHostsPlist)));
}

TEST(PackageData, AddressesMustBeOnTheirAllowLists) {
  const std::string origin = "https://pkg.zarvo.example";
  const std::string console = "https://console.zarvo.example";
  struct Case {
    const char* what;
    std::vector<std::string> packageHosts;
    std::string head, download;
    bool sane;
    std::string errorLine;  // empty: none
  };
  // The matching origin comes second, so the check has to search the whole list.
  const std::vector<std::string> list = {"https://other.example", origin};
  // An address matches when it equals an entry or continues it with "/". A bare prefix comparison
  // would also accept the third case, whose host merely begins with the allowed name. The head
  // address is checked first, so with an empty list only its line is logged.
  const Case cases[] = {
      {"the origin itself", list, origin, origin, true, ""},
      {"the origin, \"/\" and a path", list, origin + "/p/a.zip", origin + "/p/a.zip?sig=1", true, ""},
      {"the origin continued by a dot and another domain", list, origin + ".evil.example/p.zip", origin, false,
       "Sanity check failed as head download url is not allowlisted"},
      {"a download address off the list", list, origin + "/h", "https://evil.example/p.zip", false,
       "Sanity check failed as download url is not allowlisted"},
      {"the plain web scheme", list, "http://pkg.zarvo.example/p.zip", origin, false,
       "Sanity check failed as head download url is not allowlisted"},
      {"an empty list", {}, origin, origin, false,
       "Sanity check failed as head download url is not allowlisted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    setLists(box, c.packageHosts, {console});
    EngineLogRecorder log;
    ConfigXml config;
    ESDMetaData meta(&config);
    // The addresses are pasted into the JSON unescaped, which works as long as no case contains a
    // quote or a backslash.
    ASSERT_TRUE(meta.initWithEmbeddedDataJson(R"({"headUrl":")" + c.head + R"(","downloadUrl":")" + c.download +
                                              R"(","adminConsoleUrl":")" + console + R"(/org/1"})"));
    EXPECT_EQ(meta.checkForSanity(ApplicationMode::KelpPackageDownload), c.sane);
    // The same data passes in product mode even where package mode refuses it, and this call must
    // not log an error either, because the count below covers both.
    EXPECT_TRUE(meta.checkForSanity(ApplicationMode::EsdProduct));
    // The recorder is created anew for each case and must start empty; lines left from the case
    // before would raise the count above 1.
    int errors = 0;
    for (const EngineLogLine& line : EngineLogRecorder::lines()) errors += line.level == kiva::ERROR;
    EXPECT_EQ(errors, c.errorLine.empty() ? 0 : 1);  // the check stops at its first refusal
    if (!c.errorLine.empty()) {
      EXPECT_TRUE(log.has(kiva::ERROR, "ESDProductData", c.errorLine));
    }
    // An address on the list is kept as given, with its path, not cut down to the list entry.
    EXPECT_EQ(meta.packageData->adminConsoleUrl, console + "/org/1");
  }
}

TEST(PackageData, AnAdminConsoleOffItsListIsReplacedAndTheRunGoesOn) {
  Sandbox box;
  setLists(box, {"https://pkg.zarvo.example"}, {"https://console.zarvo.example", "https://console-stage.zarvo.example"});
  EngineLogRecorder log;
  ConfigXml config;
  ESDMetaData meta(&config);
  ASSERT_TRUE(meta.initWithEmbeddedDataJson(
      R"({"headUrl":"https://pkg.zarvo.example/h","downloadUrl":"https://pkg.zarvo.example/d",)"
      R"("adminConsoleUrl":"https://console.zarvo.example.evil.example/"})"));
  // This check also changes data: it replaces the console address, so it has to run before that
  // address is used. The result stays true and the log level is WARN, unlike for the two download
  // addresses.
  EXPECT_TRUE(meta.checkForSanity(ApplicationMode::KelpPackageDownload));
  EXPECT_TRUE(log.has(kiva::WARN, "ESDProductData", "Sanity check failed as admin console url is not allowlisted"));
  // The replacement is the first entry of the list, so the order of the console list matters.
  EXPECT_EQ(meta.packageData->adminConsoleUrl, "https://console.zarvo.example");
}

TEST(PackageData, TheBuildsListsApplyWithoutSettings) {
  Sandbox box;
  const std::vector<std::string> packages = installengine::packageHostAllowList();
  const std::vector<std::string> consoles = installengine::adminConsoleAllowList();
  // The sizes are fixed here, so adding or removing an entry in the build's lists means updating
  // these numbers.
  EXPECT_EQ(packages.size(), 8u);
  EXPECT_EQ(consoles.size(), 5u);
  for (const std::string& origin : packages) {
    // rfind with position 0 looks only at the start of the string, which makes it a test for the
    // prefix.
    EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
    EXPECT_EQ(origin.find('/', 8), std::string::npos) << origin;
  }
  EXPECT_EQ(installengine::catalogueApiKey(), "PL_MN_KRT_7_3");
  EXPECT_EQ(installengine::catalogueAppId(), "ncgf-xubqvo-urexxen");
  lumora::platform::Plist settings;
  settings.setString(installengine::kCatalogueApiKeyKey, "OTHER_KEY_123");
  ASSERT_TRUE(settings.save(box.path(installengine::kEngineHostsPlist)));
  // The same call gave the build's value a moment ago, so the settings file must be read again and
  // not remembered from the first use.
  EXPECT_EQ(installengine::catalogueApiKey(), "OTHER_KEY_123");
  // The fallback works key by key: a file that sets one value leaves the others as built.
  EXPECT_EQ(installengine::packageHostAllowList(), packages);  // not in the file: the build's
}

}  // namespace
