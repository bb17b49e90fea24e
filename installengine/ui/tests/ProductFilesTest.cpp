// Driver, suite and application files read into the product metadata.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/tests/MetadataTestSupport.h"
#include "testing/Sandbox.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

using lumora::testing::Sandbox;
using metadata_test::childrenOf;
using metadata_test::runProbe;

namespace {

// Writes driver, suite and Application.json files into a sandbox, reads them through ESDMetaData
// and checks the resulting fields. A driver file yields one product and a suite file one per
// ProductInfo, and a VX or driver product also carries its own driver document in the
// driverXMLData property, which the tests query with valueIn and childrenOf. Where the outcome
// depends on the installer's folder, runProbe gets the media folder and returns text lines, the
// result first and the values after it. The last test reads command and icon elements directly,
// without a file.
constexpr const char* kMedia = "/Users/Shared/Media";

// The argument is inserted as markup, so the caller writes the escapes and has to close its own
// elements.
std::string driver(const std::string& productInfo) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverInfo><ProductInfo>" + productInfo +
         "</ProductInfo><RequestInfo/></DriverInfo>\n";
}

std::string valueIn(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  // Remains as the result when the text does not parse, so a broken document cannot be mistaken
  // for an empty element.
  std::string value = "<missing>";
  if (doc.initWithXMLString(xml)) doc.stringValueForXQuery(query, value);
  return value;
}

// The three flags do not share one test. Two are on only for the exact text "true", while
// IsZORRequired is off only for the exact text "false". Upper-case TRUE therefore gives false,
// true, false, and a missing IsZORRequired counts as true.
TEST(DriverFile, ElementsAreReadEachInItsOwnWay) {
  struct Case {
    const char* what;
    std::string productInfo;
    std::string qrpCode, name, platform;
    bool nonQZ, zorRequired, qzdRequired;
    std::vector<std::string> locales;  // empty: the defaults
  };
  // Left open on purpose: each case closes SupportedLanguages itself, so that the "mul" case can
  // add one more language first. The repeated fr_FR and the order of the entries show that the
  // result is sorted and free of duplicates: fr, de, fr becomes de, fr.
  const std::string langs = "<SupportedLanguages><Language locale=\"fr_FR\"/><Language locale=\"de_DE\"/>"
                            "<Language locale=\"fr_FR\"/>";
  const Case cases[] = {
      {"an escaped code keeps its escape, the same text as a platform does not",
       "<QRPCode>A&amp;B</QRPCode><Platform>A&amp;B</Platform>" + langs + "</SupportedLanguages>",
       "A&amp;B", "", "A&B", false, true, false, {"de_DE", "fr_FR"}},
      {"the display name wins over the name",
       "<QRPCode>P</QRPCode><Name>Plain</Name><EsdDisplayName>Shown</EsdDisplayName>" + langs +
           "</SupportedLanguages>",
       "P", "Shown", "", false, true, false, {"de_DE", "fr_FR"}},
      {"the name alone", "<QRPCode>P</QRPCode><Name>Plain</Name>" + langs + "</SupportedLanguages>", "P",
       "Plain", "", false, true, false, {"de_DE", "fr_FR"}},
      {"flags given as \"true\"",
       "<IsNonQZProduct>true</IsNonQZProduct><IsZORRequired>true</IsZORRequired>"
       "<IsQZDRequired>true</IsQZDRequired>" + langs + "</SupportedLanguages>",
       "", "", "", true, true, true, {"de_DE", "fr_FR"}},
      {"flags in upper case count only where false is the test",
       "<IsNonQZProduct>TRUE</IsNonQZProduct><IsZORRequired>TRUE</IsZORRequired>"
       "<IsQZDRequired>TRUE</IsQZDRequired>" + langs + "</SupportedLanguages>",
       "", "", "", false, true, false, {"de_DE", "fr_FR"}},
      {"only \"false\" turns the application manager off",
       "<IsZORRequired>false</IsZORRequired>" + langs + "</SupportedLanguages>", "", "", "", false, false,
       false, {"de_DE", "fr_FR"}},
      {"\"mul\" keeps every default locale", langs + "<Language locale=\"mul\"/></SupportedLanguages>", "",
       "", "", false, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sandbox per case, so no file from an earlier pass can be found.
    Sandbox box;
    const std::string path = box.writeFile(std::string(kMedia) + "/products/driver.xml", driver(c.productInfo));
    ConfigXml config;
    ESDMetaData meta(&config);
    ASSERT_TRUE(meta.initWithDriverXML(path));
    ASSERT_EQ(meta.products.size(), 1u);
    SingleProductData* product = meta.products[0];
    EXPECT_EQ(meta.currentProduct, product);
    // Indexes count from 1, unlike the positions in the products list.
    EXPECT_EQ(product->productIndex, 1);
    EXPECT_EQ(product->qrpCode, c.qrpCode);
    EXPECT_EQ(product->name, c.name);
    // With a single product, the metadata as a whole takes over that product's name, including the
    // preference for the display name.
    EXPECT_EQ(meta.name, c.name);
    EXPECT_EQ(product->platform, c.platform);
    EXPECT_EQ(meta.getIsNonQZ(), c.nonQZ);
    EXPECT_EQ(meta.getIsZORRequired(), c.zorRequired);
    EXPECT_EQ(meta.getIsQZDRequired(), c.qzdRequired);
    // An empty expectation stands for the default list here, not for an empty one.
    EXPECT_EQ(meta.supportedLocales, c.locales.empty() ? defaultSupportedLocales() : c.locales);
  }
}

// Only the copy in driverXMLData gets absolute folders; the product's field keeps the text of the
// file. Elements the reader has no field for, such as Custom, must survive in the copy.
TEST(DriverFile, PayloadFoldersBecomeAbsoluteAndTheRestIsCarriedAlong) {
  Sandbox box;
  box.makeDir(std::string(kMedia) + "/products/Existing");
  const std::string path = box.writeFile(
      std::string(kMedia) + "/products/Driver.xml",
      driver("<QRPCode>PHSP</QRPCode><TabulaVersion>24.1</TabulaVersion><BaseVersion>24.0</BaseVersion>"
             "<EsdDirectory>./PHSP</EsdDirectory><MinimumSupportedRuntimeVersion>5.2</MinimumSupportedRuntimeVersion>"
             "<Dependencies><Dependency><QRPCode>DEP</QRPCode><EsdDirectory>/abs/DEP</EsdDirectory></Dependency>"
             "</Dependencies><Custom>kept</Custom>"
             "<SupportedLanguages><Language locale=\"ja_JP\"/></SupportedLanguages>"));
  ConfigXml config;
  ESDMetaData meta(&config);
  ASSERT_TRUE(meta.initWithDriverXML(path));
  SingleProductData* product = meta.products[0];
  EXPECT_EQ(product->esdDirectory, "./PHSP");  // the field as written
  EXPECT_EQ(product->baseVersion, "24.0");
  EXPECT_EQ(meta.version, "24.1");
  EXPECT_EQ(meta.minimumSupportedRuntimeVersion, "5.2");
  // The value is stored twice, as a field of the metadata and as a product property under an
  // upper-case name.
  EXPECT_EQ(product->properties.getProperty("MINIMUMSUPPORTEDRUNTIMEVERSION"), "5.2");
  const std::string xml = product->properties.getProperty("driverXMLData");
  // Relative folders are resolved against the folder of the driver file, and the leading "./"
  // disappears.
  EXPECT_EQ(valueIn(xml, "/DriverInfo/ProductInfo/EsdDirectory"), box.path(std::string(kMedia) + "/products/PHSP"));
  // A leading slash does not make the folder absolute: /abs/DEP is also placed below the driver
  // file's folder.
  EXPECT_EQ(valueIn(xml, "//Dependency/EsdDirectory"), box.path(std::string(kMedia) + "/products/abs/DEP"));
  EXPECT_EQ(valueIn(xml, "/DriverInfo/ProductInfo/Custom"), "kept");
  EXPECT_EQ(valueIn(xml, "/DriverInfo/RequestInfo"), "");
}

// The product is added before the file is read, so a failed call still leaves one in the list. A
// caller cannot take a non-empty list as a sign of success.
TEST(DriverFile, UnreadableFilesFailAndLeaveTheirProduct) {
  Sandbox box;
  const std::string bad = box.writeFile("/Users/Shared/bad.xml", "<DriverInfo><ProductInfo>");
  // One file exists but its elements are never closed, the other does not exist; both must end the
  // same way.
  for (const std::string& path : {bad, box.path("/Users/Shared/missing.xml")}) {
    ConfigXml config;
    ESDMetaData meta(&config);
    EXPECT_FALSE(meta.initWithDriverXML(path));
    EXPECT_EQ(meta.products.size(), 1u);
    EXPECT_EQ(meta.supportedLocales, defaultSupportedLocales());
  }
}

// Without languages in the driver file, the product's Application.json beside
// the installer decides.
TEST(ApplicationFile, DecidesWhenTheDriverNamesNoLanguage) {
  struct Case {
    const char* what;
    // A null pointer means that no file is written, which differs from a file with unusable text.
    const char* json;  // null: no file
    std::vector<std::string> locales;
  };
  // An empty array is a decision and clears the list, whereas a missing or unreadable file is none
  // and leaves the defaults. "mul" wins over the other locales named beside it.
  const Case cases[] = {
      {"two locales, sorted", R"({"SupportedLanguages":{"Language":[{"locale":"ja_JP"},{"locale":"en_US"}]}})",
       {"en_US", "ja_JP"}},
      {"an empty array empties the list", R"({"SupportedLanguages":{"Language":[]}})", {}},
      {"\"mul\" keeps the defaults",
       R"({"SupportedLanguages":{"Language":[{"locale":"mul"},{"locale":"en_US"}]}} // comment)",
       defaultSupportedLocales()},
      {"no file keeps the defaults", nullptr, defaultSupportedLocales()},
      {"text that is no JSON keeps the defaults", "{not json", defaultSupportedLocales()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // The driver names no languages, which is what makes the application file count. Its
    // EsdDirectory is the folder below products in which that file is looked for.
    const std::string path = box.writeFile(std::string(kMedia) + "/products/driver.xml",
                                           driver("<QRPCode>P</QRPCode><EsdDirectory>PDIR</EsdDirectory>"));
    if (c.json) box.writeFile(std::string(kMedia) + "/products/PDIR/Application.json", c.json);
    std::vector<std::string> lines = runProbe(box, kMedia, {"driver", path});
    // Has to stop the test here, because the range below starts at begin() + 1 and needs at least
    // one line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "true");
    // Everything after the result line is the list of locales, compared in order.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.locales);
  }
}

TEST(ApplicationFile, AMissingFileIsAWarning) {
  EngineLogRecorder log;
  ConfigXml config;
  ESDMetaData meta(&config);
  SingleProductData* product = meta.getNewSingleProductObject();
  // No such folder exists, so reading the application file must fail.
  product->esdDirectory = "NOWHERE";
  meta.populateFromAppData(product);
  // Guards the call to back(), which is undefined on an empty list. The warning is expected to be
  // the last line logged.
  ASSERT_FALSE(EngineLogRecorder::lines().empty());
  const EngineLogLine& line = EngineLogRecorder::lines().back();
  EXPECT_EQ(line.level, kiva::WARN);
  EXPECT_EQ(line.tag, "ESDProductData");
  // Only the start and the end of the message are compared, since the path between them depends on
  // where the test runs.
  EXPECT_EQ(line.text.rfind("Failed to read application json at path ", 0), 0u) << line.text;
  EXPECT_NE(line.text.find("/products/NOWHERE/Application.json for supported languages"), std::string::npos);
  EXPECT_EQ(meta.supportedLocales, defaultSupportedLocales());
}

// A suite of a VX product with dependencies, a ThirdParty product and an
// older-technology one.
std::string suiteFile(const std::string& extraProduct = "") {
  // Several details here are there to be checked: an icon size given twice, backslashes in paths,
  // a dependency size to add to each total, a launch command without a path, and VX data under a
  // type that does not read it. An extra product is appended as the fourth, after the three fixed
  // ones.
  return R"(<?xml version="1.0" encoding="utf-8"?>
<SuiteInfo>
  <SuiteName>Creative Suite</SuiteName><TabulaVersion>3.0</TabulaVersion>
  <IsNonQZSuite>true</IsNonQZSuite><IsZORRequired>false</IsZORRequired><IsQZDRequired>true</IsQZDRequired>
  <MinimumSupportedRuntimeVersion>4.1</MinimumSupportedRuntimeVersion>
  <Icons><Size20x19><path>icons\small.png</path></Size20x19><!-- c --><Size44x42><path>icons/big.png</path></Size44x42>
         <Size20x19><path>icons/later.png</path></Size20x19></Icons>
  <SupportedLanguages><Locale>fr_FR</Locale><Locale>de_DE</Locale></SupportedLanguages>
  <ProductInfos>
    <ProductInfo>
      <Name>Photo Tool</Name><IsSelected>false</IsSelected>
      <ConflictingProcesses><Process>photo</Process></ConflictingProcesses>
      <InstallerType>VX</InstallerType>
      <InstallData><VXData><QRPCode>PHSP</QRPCode><TabulaVersion>24.1</TabulaVersion>
        <Platform>osx10-64</Platform><EsdDirectory>PHSP</EsdDirectory><InstallSize>100</InstallSize>
        <Dependencies><Dependency><QRPCode>D1</QRPCode><InstallSize>20</InstallSize></Dependency>
          <Dependency><QRPCode>D2</QRPCode><InstallSize>30</InstallSize></Dependency></Dependencies>
      </VXData></InstallData>
    </ProductInfo>
    <ProductInfo>
      <Name>Foo Bar-Pro</Name><HideProductLaunch>true</HideProductLaunch>
      <InstallerType>ThirdParty</InstallerType>
      <InstallData><ThirdPartyData><TabulaVersion>7.0</TabulaVersion><Platform>macuniversal</Platform>
        <EsdDirectory>/Media/products/Foo</EsdDirectory><InstallSize>55</InstallSize>
        <MoreInfoUrl><Prod><Language>https://prod.example/foo</Language></Prod>
          <Stage><Language>https://stage.example/foo</Language></Stage></MoreInfoUrl>
        <DefaultInstallDir>/Applications/Foo</DefaultInstallDir>
        <InstallCommand><Path>Setup\Install.app</Path><Arguments><Argument>--silent</Argument><Argument>-x</Argument></Arguments>
          <SuccessExitCodes><ExitCode>0</ExitCode><ExitCode>3010</ExitCode></SuccessExitCodes></InstallCommand>
        <LaunchCommand><Arguments><Argument>never read</Argument></Arguments></LaunchCommand>
      </ThirdPartyData></InstallData>
    </ProductInfo>
    <ProductInfo><Name>Old</Name><InstallerType>KORB</InstallerType>
      <InstallData><VXData><QRPCode>NOTREAD</QRPCode></VXData></InstallData></ProductInfo>
)" + extraProduct + R"(
  </ProductInfos>
</SuiteInfo>
)";
}

TEST(SuiteFile, ReadsTheSuiteAndEachKindOfProduct) {
  Sandbox box;
  const std::string path = box.writeFile("/Users/Shared/Media/products/SuiteInfo.xml", suiteFile());
  ConfigXml config;
  ESDMetaData meta(&config);
  ASSERT_TRUE(meta.initWithSuiteInfoXML(path));
  EXPECT_EQ(meta.name, "Creative Suite");
  EXPECT_EQ(meta.version, "3.0");
  EXPECT_TRUE(meta.getIsNonQZ());
  EXPECT_FALSE(meta.getIsZORRequired());
  EXPECT_TRUE(meta.getIsQZDRequired());
  EXPECT_EQ(meta.minimumSupportedRuntimeVersion, "4.1");
  // Size20x19 occurs twice and the later path replaces the earlier one. The XML comment between
  // the icons is skipped.
  EXPECT_EQ(meta.suiteIcons.iconPaths,
            (std::map<std::string, std::string>{{"Size20x19", "icons/later.png"}, {"Size44x42", "icons/big.png"}}));
  // Locales of a suite keep the order of the file; those of a driver file are sorted.
  EXPECT_EQ(meta.supportedLocales, (std::vector<std::string>{"fr_FR", "de_DE"}));
  ASSERT_EQ(meta.products.size(), 3u);
  // Each product becomes the current one as it is added, so the last remains.
  EXPECT_EQ(meta.currentProduct, meta.products[2]);

  const SingleProductData& vx = *meta.products[0];
  EXPECT_EQ(vx.productIndex, 1);
  EXPECT_EQ(vx.installerType, InstallerType::VX);
  EXPECT_EQ(vx.name, "Photo Tool");
  EXPECT_EQ(vx.isSelected, "false");
  EXPECT_EQ(vx.hideProductLaunch, "false");
  // Kept as XML text with its outer element, not split into process names.
  EXPECT_EQ(vx.conflictingProcesses, "<ConflictingProcesses><Process>photo</Process></ConflictingProcesses>");
  EXPECT_EQ(vx.qrpCode, "PHSP");
  EXPECT_EQ(vx.installSize, "150");  // 100 + 20 + 30
  const std::string vxDriver = vx.properties.getProperty("driverXMLData");
  std::vector<std::string> names;
  // Cuts each "name=value" entry down to its name. The children of VXData have become those of
  // ProductInfo, except InstallSize, which is not carried over.
  for (const std::string& child : childrenOf(vxDriver, "/DriverInfo/ProductInfo"))
    names.push_back(child.substr(0, child.find('=')));
  // EsdDirectory was made absolute, so it moved to the end.
  EXPECT_EQ(names, (std::vector<std::string>{"QRPCode", "TabulaVersion", "Platform", "Dependencies",
                                             "EsdDirectory"}));
  EXPECT_EQ(valueIn(vxDriver, "/DriverInfo/ProductInfo/Platform"), "osx10-64");
  // Positions in the query count from 1, so [2] is the second dependency.
  EXPECT_EQ(valueIn(vxDriver, "/DriverInfo/ProductInfo/Dependencies/Dependency[2]/QRPCode"), "D2");
  const std::string folder = valueIn(vxDriver, "/DriverInfo/ProductInfo/EsdDirectory");
  EXPECT_EQ(folder.front(), '/');
  // "/PHSP" has five characters. Only the two ends of the folder are checked here; the part
  // between them depends on the installer's folder.
  EXPECT_EQ(folder.substr(folder.size() - 5), "/PHSP");

  const SingleProductData& third = *meta.products[1];
  EXPECT_EQ(third.productIndex, 2);
  EXPECT_EQ(third.installerType, InstallerType::ThirdParty);
  // ThirdPartyData has no code of its own, so it is derived from the name: "Foo Bar-Pro" loses its
  // space and its hyphen.
  EXPECT_EQ(third.qrpCode, "FooBarPro");
  EXPECT_EQ(third.hideProductLaunch, "true");
  EXPECT_EQ(third.tabulaVersion, "7.0");
  EXPECT_EQ(third.platform, "macuniversal");
  EXPECT_EQ(third.installSize, "55");
  EXPECT_EQ(third.moreInfoUrl, "https://prod.example/foo");  // the default environment is PROD
  EXPECT_EQ(third.properties.getProperty("DefaultInstallDir"), "/Applications/Foo");
  // The command's relative path is put behind the product's EsdDirectory, and its backslash
  // becomes a slash.
  EXPECT_EQ(third.installCommand.path, "/Media/products/Foo/Setup/Install.app");
  EXPECT_EQ(third.installCommand.arguments, (std::vector<std::string>{"--silent", "-x"}));
  EXPECT_EQ(third.installCommand.successExitCodes, (std::vector<std::string>{"0", "3010"}));
  // A command without a path is empty; its arguments are not read.
  EXPECT_EQ(third.launchCommand.path, "");
  EXPECT_TRUE(third.launchCommand.arguments.empty());

  // KORB is a known type, so the suite loads, but the data below it is ignored and the code stays
  // empty.
  const SingleProductData& korb = *meta.products[2];
  EXPECT_EQ(korb.installerType, InstallerType::KORB);
  EXPECT_EQ(korb.qrpCode, "");
}

TEST(SuiteFile, TheMoreInformationAddressFollowsTheEnvironment) {
  // The names are matched exactly, including case: "prod" is as unknown as "QE", and an unknown
  // environment gives an empty address, not the production one.
  const std::pair<const char*, const char*> cases[] = {
      {"PROD", "https://prod.example/foo"},   {"PRODUCTION", "https://prod.example/foo"},
      {"STAGE", "https://stage.example/foo"}, {"STG", "https://stage.example/foo"},
      {"QE", ""},                             {"prod", ""},
  };
  Sandbox box;
  const std::string path = box.writeFile("/Users/Shared/Media/products/SuiteInfo.xml", suiteFile());
  for (const auto& [environment, address] : cases) {
    ConfigXml config;
    // Must be set before the suite is read, because the address is picked during reading.
    config.setValueForKey("environment", environment);
    ESDMetaData meta(&config);
    ASSERT_TRUE(meta.initWithSuiteInfoXML(path));
    EXPECT_EQ(meta.products[1]->moreInfoUrl, address) << environment;
  }
}

TEST(SuiteFile, AnUnknownInstallerTypeFailsTheSuiteAfterItsProductWasAdded) {
  Sandbox box;
  // The type is compared with its case, so "vx" is as unknown as a missing element.
  for (const char* type : {"<InstallerType>vx</InstallerType>", ""}) {
    const std::string path = box.writeFile(
        "/Users/Shared/Media/products/SuiteInfo.xml",
        suiteFile(std::string("<ProductInfo><Name>Lower</Name>") + type + "</ProductInfo>"));
    ConfigXml config;
    ESDMetaData meta(&config);
    EXPECT_FALSE(meta.initWithSuiteInfoXML(path)) << type;
    // The three products of suiteFile plus the faulty one. It was added and named before its type
    // was judged, and nothing is rolled back on failure.
    ASSERT_EQ(meta.products.size(), 4u);
    EXPECT_EQ(meta.products[3]->name, "Lower");
    // A product that was read completely has an index from 1 up; -1 marks one that never got that
    // far.
    EXPECT_EQ(meta.products[3]->productIndex, -1);
    EXPECT_EQ(meta.currentProduct, meta.products[3]);
  }
}

// A suite without locales ends with an empty list, whereas a driver file without languages keeps
// the defaults. A missing IsZORRequired counts as true here too.
TEST(SuiteFile, WithoutLocalesTheListIsEmpty) {
  Sandbox box;
  const std::string path =
      box.writeFile("/Users/Shared/s.xml", "<SuiteInfo><SuiteName>S</SuiteName></SuiteInfo>");
  ConfigXml config;
  ESDMetaData meta(&config);
  ASSERT_TRUE(meta.initWithSuiteInfoXML(path));
  EXPECT_TRUE(meta.supportedLocales.empty());
  EXPECT_TRUE(meta.products.empty());
  EXPECT_TRUE(meta.getIsZORRequired());
}

// The VX products' payload folders lie beside the installer.
TEST(SuiteFile, ProductFoldersAreMadeAbsoluteAgainstTheInstallersFolder) {
  Sandbox box;
  const std::string path = box.writeFile(std::string(kMedia) + "/products/SuiteInfo.xml", suiteFile());
  std::vector<std::string> lines = runProbe(box, kMedia, {"suite", path});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "true");
  std::string all;
  // Joins what follows the result line into one text, so the search does not depend on which line
  // holds the element.
  for (size_t i = 1; i < lines.size(); ++i) all += lines[i] + "\n";
  // The folder is placed below the media folder itself, although the suite file lies in its
  // products subfolder. This differs from a driver file, whose own folder is the base.
  EXPECT_NE(all.find("<EsdDirectory>" + box.path(kMedia) + "/PHSP</EsdDirectory>"), std::string::npos)
      << all;
}

TEST(Elements, CommandsAndIcons) {
  struct Case {
    const char* xml;
    bool result;
    std::string path;
    std::vector<std::string> arguments, codes;
  };
  // The outer element's name is free, as Cmd and Any show. Without a path the read fails and
  // leaves the command empty, even if arguments are present.
  const Case cases[] = {
      {"<Cmd><Path>a\\b\\c</Path><Arguments><Argument>1</Argument><Argument>2</Argument></Arguments>"
       "<SuccessExitCodes><ExitCode>0</ExitCode></SuccessExitCodes></Cmd>",
       true, "a/b/c", {"1", "2"}, {"0"}},
      {"<Any><Path></Path><Arguments><Argument>1</Argument></Arguments></Any>", false, "", {}, {}},
      {"<Any/>", false, "", {}, {}},
      {"not xml", false, "", {}, {}},
  };
  for (const Case& c : cases) {
    CommandData command;
    EXPECT_EQ(command.initFromCommandItemXML(c.xml), c.result) << c.xml;
    EXPECT_EQ(command.path, c.path) << c.xml;
    EXPECT_EQ(command.arguments, c.arguments) << c.xml;
    EXPECT_EQ(command.successExitCodes, c.codes) << c.xml;
  }
  KIVAUtils::XMLParser1 doc;
  // Covers three kinds of children: loose text, a size without a path and a size with one.
  ASSERT_TRUE(doc.initWithXMLString("<Icons>text<Size1><other>x</other></Size1><Size2><path>p\\q</path></Size2></Icons>"));
  IconData icons;
  // A null node is accepted and reported as success, with nothing added.
  EXPECT_TRUE(icons.initFromIconXML(doc, nullptr));
  EXPECT_TRUE(icons.iconPaths.empty());
  KIVAUtils::ZDNode root = nullptr;
  doc.getRootNode(root);
  EXPECT_TRUE(icons.initFromIconXML(doc, root));
  // The text is skipped. Size1 is still entered, with an empty path, so having an entry does not
  // mean that there is an icon.
  EXPECT_EQ(icons.iconPaths, (std::map<std::string, std::string>{{"Size1", ""}, {"Size2", "p/q"}}));
}

}  // namespace
