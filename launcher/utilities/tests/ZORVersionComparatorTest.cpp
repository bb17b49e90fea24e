/*
 * Tests how package versions are split into numbers, how one installed_package_element becomes a
 * ZORPackage, and how ZORVersionComparator gathers a list of them into a map keyed by package
 * name. Each list goes through both the plain and the ZQZK extraction, which differ in what they
 * read and in when they report success. The maps hold pointers, so entries are looked at before
 * deletePackages empties the map.
 */
#include "launcher/utilities/ZORVersionComparator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/LogCapture.h"

using lumora::testing::LogCapture;

namespace {

// Derives id, name and folder from the one name, so a mix-up between the fields shows in the
// values: ZQZK gives "id-ZQZK" and "/Apps/ZQZK".
std::string element(const std::string& name, const std::string& version) {
  return "<installed_package_element><packageid>id-" + name + "</packageid><name>" + name +
         "</name><target_location>/Apps/" + name + "</target_location><version>" + version +
         "</version></installed_package_element>";
}

// The desktop app's version as the workflow reads it: "ZQZK", else "ZQZK64".
std::string desktopVersion(const ZORPackageMap& packages) {
  // The order matters: when both packages are installed, the version of ZQZK is returned and
  // ZQZK64 is not looked at.
  for (const char* name : {"ZQZK", "ZQZK64"}) {
    auto found = packages.find(name);
    if (found != packages.end()) return found->second->getVersionString();
  }
  return "";
}

}  // namespace

TEST(ZORPackage, VersionNumbers) {
  // Four numbers come out whatever the text holds: missing parts become 0 and a fifth is dropped.
  // A part counts up to its first non-digit, so "3b" gives 3 and "x9" gives 0, and an empty part
  // between two dots is 0 but keeps its place. Odd text is no error; extractVersionFromString
  // still gives true.
  const struct {
    const char* text;
    std::vector<int32_t> numbers;
  } cases[] = {
      {"5.9", {5, 9, 0, 0}},
      {"5.9.0.373", {5, 9, 0, 373}},
      {"5.9.0.373.7", {5, 9, 0, 373}},
      {"5..1", {5, 0, 1, 0}},
      {"", {0, 0, 0, 0}},
      {"5.x9.3b", {5, 0, 3, 0}},
      {"12.", {12, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ZORPackage package;
    EXPECT_TRUE(package.extractVersionFromString(c.text));
    const int32_t* n = package.getVersionNumbers();
    EXPECT_EQ(std::vector<int32_t>(n, n + 4), c.numbers) << c.text;
  }
  // Position 3 is the end of "1.2". Reading there gives 0 and must not move the position further.
  size_t position = 3;
  EXPECT_EQ(ZORPackage::getNextInt("1.2", position), 0);
  EXPECT_EQ(position, 3u);
}

TEST(ZORPackage, ElementNeedsAllFourChildren) {
  ZORPackage package;
  ASSERT_TRUE(package.initialize(element("ZQZK", "5.9.0.373")));
  EXPECT_EQ(package.getName(), "ZQZK");
  EXPECT_EQ(package.getPackageId(), "id-ZQZK");
  EXPECT_EQ(package.getTargetLocation(), "/Apps/ZQZK");
  EXPECT_EQ(package.getVersionNumbers()[3], 373);

  // Each of the first four rows leaves out one child and expects the message for that child; the
  // last is not well-formed and fails before any child is looked up.
  const struct {
    const char* xml;
    const char* logged;
  } cases[] = {
      {"<installed_package_element><name>a</name><target_location>t</target_location><version>1"
       "</version></installed_package_element>",
       "Package ID could not be fetched from package xml"},
      {"<installed_package_element><packageid>p</packageid><target_location>t</target_location>"
       "<version>1</version></installed_package_element>",
       "Package name could not be fetched from package xml"},
      {"<installed_package_element><packageid>p</packageid><name>a</name><version>1</version>"
       "</installed_package_element>",
       "Target location could not be fetched from package xml"},
      {"<installed_package_element><packageid>p</packageid><name>a</name><target_location>t"
       "</target_location></installed_package_element>",
       "Version string could not be fetched from package xml"},
      {"<installed_package_element>", "Initialization failed for ZORPackage"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ZORPackage broken;
    EXPECT_FALSE(broken.initialize(c.xml)) << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    EXPECT_EQ(log.levelOf(c.logged), 20);
  }
}

TEST(ZORVersionComparator, InstalledPackageLists) {
  // A nested block with a package of its own. The ZQZK extraction reads it, while the plain one
  // finds nothing when it is the only content.
  const std::string block = "<ZQZK_Package_Installation_Info>" + element("ZQZK64", "6.1") +
                            "</ZQZK_Package_Installation_Info>";
  struct Case {
    const char* name;
    std::string xml;
    bool plain;   // extractPackageInformationIntoMap
    bool zqzk;    // extractPackageInformationIntoMapZQZK
    std::string version;  // the desktop app's, after the ZQZK form
    size_t count;
  };
  // A later entry replaces an earlier one of the same name, so two ZQZK elements leave one package
  // with 5.9.1, and the block's 6.1 replaces the direct 6.0. At a broken element reading stops: A
  // stays, and the ZQZK after it is never reached. The plain form reports that and an empty list
  // as failure, while the ZQZK form gives true for both and fails only on text that is no XML.
  const Case cases[] = {
      {"ZQZK beside ZQZK64",
       "<package_installation_info>" + element("ZQZK64", "6.0") + element("ZQZK", "5.9.0.373") +
           "</package_installation_info>",
       true, true, "5.9.0.373", 2},
      {"two ZQZK, the later wins",
       "<package_installation_info>" + element("ZQZK", "5.8") + element("ZQZK", "5.9.1") +
           "</package_installation_info>",
       true, true, "5.9.1", 1},
      {"only the block", "<package_installation_info>" + block + "</package_installation_info>",
       false, true, "6.1", 1},
      {"block replaces a direct element",
       "<r><package_installation_info>" + element("ZQZK64", "6.0") + block +
           "</package_installation_info></r>",
       true, true, "6.1", 1},
      {"a broken element stops the list",
       "<package_installation_info>" + element("A", "1") +
           "<installed_package_element><name>B</name></installed_package_element>" +
           element("ZQZK", "5.9") + "</package_installation_info>",
       false, true, "", 1},
      {"empty list", "<package_installation_info/>", false, true, "", 0},
      {"not xml", "<package_installation_info>", false, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZORVersionComparator comparator;
    ZORPackageMap plain, zqzk;
    EXPECT_EQ(comparator.extractPackageInformationIntoMap(c.xml, false, plain), c.plain);
    EXPECT_EQ(comparator.extractPackageInformationIntoMapZQZK(c.xml, false, zqzk), c.zqzk);
    EXPECT_EQ(desktopVersion(zqzk), c.version);
    EXPECT_EQ(zqzk.size(), c.count);
    // Called whatever the extraction returned, since a list that stopped midway can still have
    // left packages in the map.
    ZORVersionComparator::deletePackages(plain);
    ZORVersionComparator::deletePackages(zqzk);
    EXPECT_TRUE(zqzk.empty());
  }
}
