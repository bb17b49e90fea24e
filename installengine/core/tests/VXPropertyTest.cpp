// The property bag with its token expansion, the folder tokens, the driver
// file rewriting and the address allow-list.

#include "utility-services/installshared/VXProperty.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "EngineLogRecorder.h"
#include "installengine/core/VXCommonUtils.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "utility/XMLParser1.h"

namespace fs = boost::filesystem;

namespace {

std::string value(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  std::string text = "<none>";
  if (doc.initWithXMLString(xml)) doc.stringValueForXQuery(query, text);
  return text;
}

// Empty elements stay in the list as empty texts. A document that does not parse gives an empty
// list.
std::vector<std::string> values(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  std::vector<std::string> texts;
  int count = 0;
  if (doc.initWithXMLString(xml)) doc.stringValueListForXQuery(query, texts, &count);
  return texts;
}

// The tag of the last child of the first node `query` selects.
std::string lastChildTag(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  std::string tag;
  int count = 0;
  if (!doc.initWithXMLString(xml)) return tag;
  // The XPath picks the last child of every node `query` matches; index 0 then takes the first of
  // these in document order.
  KIVAUtils::ZDNodeList children = doc.getNodeListForXQuery(query + "/*[last()]", &count);
  if (count > 0) doc.getNodeTag(doc.getNodeAtIndexFromNodeList(children, 0), tag);
  return tag;
}

// Keeps the working folder of the process for the test's lifetime.
class WorkingFolder {
 public:
  // The member initializer runs before the body, so the old folder is saved before it is changed.
  explicit WorkingFolder(const std::string& path) : saved_(fs::current_path()) {
    fs::current_path(path);
  }
  // The working folder belongs to the whole process. Restoring it in the destructor also covers a
  // test that leaves early.
  ~WorkingFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

}  // namespace

TEST(VXProperty, TokenExpansion) {
  VXProperty bag;
  bag.setProperty("dir", "/Apps");
  // Values may hold tokens themselves: [nested] becomes [dir]/Sub and then /Apps/Sub.
  bag.setProperty("nested", "[dir]/Sub");
  bag.setProperty("self", "[self]");
  // A token with the error value stops the expansion on the spot, so a [dir] after it stays as
  // written. An unknown token is merely left in place, and the tokens behind it are still
  // expanded.
  bag.setProperty("bad", kVXPropertyError);
  bag.setProperty("empty", "");
  // In "[[dir]]" the inner token is replaced first, giving "[/Apps]", which is then an unknown
  // token, hence false. In "[empty]x[]" the empty value vanishes without an error, and it is the
  // nameless [] that fails. A bracket that is not closed is plain text.
  const struct {
    const char* text;
    bool ok;
    const char* expanded;
  } cases[] = {
      {"[dir]/x", true, "/Apps/x"},
      {"[nested]/[dir]", true, "/Apps/Sub//Apps"},
      {"no tokens", true, "no tokens"},
      {"[unknown]/[dir]", false, "[unknown]//Apps"},
      {"[dir]/[bad]/[dir]", false, "/Apps/[bad]/[dir]"},
      {"[self]", true, "[self]"},  // stops after 32 steps
      {"a[dir", true, "a[dir"},
      {"[dir] and [", true, "/Apps and ["},
      {"[empty]x[]", false, "x[]"},
      {"[[dir]]", false, "[/Apps]"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(bag.expand(text), c.ok) << c.text;
    EXPECT_EQ(text, c.expanded) << c.text;
    // The const overload returns the expanded text and has no success flag, so it is compared by
    // text alone, for the failing cases too.
    EXPECT_EQ(static_cast<const VXProperty&>(bag).expand(std::string(c.text)), c.expanded);
  }
  EXPECT_EQ(bag.getExpandedProperty("nested"), "/Apps/Sub");
}

TEST(VXProperty, SelfReferenceGrowsOnlyThirtyTwoSteps) {
  VXProperty bag;
  bag.setProperty("a", "x[a]");
  std::string text = "[a]";
  EXPECT_TRUE(bag.expand(text));
  // Each step turns [a] into x[a], so 32 steps leave 32 letters and the token itself. Reaching the
  // limit still returns true: success does not promise that no token is left.
  EXPECT_EQ(text, std::string(32, 'x') + "[a]");
}

TEST(VXProperty, IgnoreCaseFoldsKeys) {
  VXProperty bag;
  bag.setProperty("InstallLang", "de_DE");
  std::string v;
  // Keys are case-sensitive by default. The two getters report a miss differently, one with false
  // and the other with an empty text.
  EXPECT_FALSE(bag.getProperty("INSTALLLANG", v));
  EXPECT_EQ(bag.getProperty("INSTALLLANG"), "");

  bag.setProperty("Key", "upper");
  bag.setProperty("key", "lower");
  // Folding also rewrites the keys already stored, so Key and key collapse into one entry.
  bag.setIgnoreCase(true);
  // "key" sorts after "Key": its value wins.
  EXPECT_EQ(bag.getPropertyMap(),
            (std::map<std::string, std::string>{{"installlang", "de_DE"}, {"key", "lower"}}));
  EXPECT_TRUE(bag.getProperty("INSTALLLANG", v));
  EXPECT_EQ(v, "de_DE");
  bag.setProperty("NewKey", "n");
  // Turning the option off does not bring back the old spelling: NewKey was stored as newkey and
  // can now be found only that way.
  bag.setIgnoreCase(false);
  EXPECT_EQ(bag.getProperty("newkey"), "n");
  EXPECT_EQ(bag.getProperty("NewKey"), "");

  VXProperty other;
  other.setIgnoreCase(true);
  // Merged keys are folded by the receiving bag, so A arrives as a.
  other.mergeProperties(std::map<std::string, std::string>{{"A", "1"}, {"b", "2"}});
  other.mergeProperties(bag);
  EXPECT_EQ(other.getAllProperties(),
            (std::map<std::string, std::string>{
                {"a", "1"}, {"b", "2"}, {"installlang", "de_DE"}, {"key", "lower"}, {"newkey", "n"}}));
}

TEST(VXProperty, InstallLanguage) {
  VXProperty bag;
  // The default applies when the property is absent. A property set to an empty text gives an
  // empty text, as the last case shows.
  EXPECT_EQ(bag.getInstallLanguage(), "en_US");
  // From a comma-separated list, the first language is taken.
  bag.setProperty("InstallLang", "fr_FR,de_DE");
  EXPECT_EQ(bag.getInstallLanguage(), "fr_FR");
  bag.setProperty("InstallLang", "ja_JP");
  EXPECT_EQ(bag.getInstallLanguage(), "ja_JP");
  bag.setProperty("InstallLang", "");
  EXPECT_EQ(bag.getInstallLanguage(), "");
}

TEST(VXCommonUtils, FolderTokens) {
  lumora::testing::Sandbox box;
  VXProperty bag;
  bag.setProperty("UserHome", "/kept");
  // A property that already has a value counts as resolved and is not overwritten.
  EXPECT_TRUE(VXCommonUtils::AddPropertyForPathToken(bag, "UserHome", false));
  EXPECT_EQ(bag.getProperty("UserHome"), "/kept");
  // A folder that cannot be determined returns false but still stores the error value, so later
  // expansions that meet the token fail instead of treating it as unknown.
  EXPECT_FALSE(VXCommonUtils::AddPropertyForPathToken(bag, "StartMenu", true));
  EXPECT_EQ(bag.getProperty("StartMenu"), kVXPropertyError);

  VXProperty machine;
  // Loading returns true although some tokens, listed below, end up with the error value.
  EXPECT_TRUE(VXCommonUtils::LoadDeterminedProperties(machine, false));
  EXPECT_EQ(machine.getProperty("installLanguage"), "en_US");
  EXPECT_EQ(machine.getProperty("ProgramFiles"), box.path("/Applications"));
  EXPECT_EQ(machine.getProperty("UserHome"), box.home());
  EXPECT_EQ(machine.getProperty("LibraryPreferences"), box.path("/Library/Preferences"));
  for (const char* unknown : {"StartMenu", "StartMenuSubFolder", "System32Folder",
                              "UserRoamingAppData", "UserLocalAppData", "UserFavorites",
                              "UserPictures", "UserTemplates", "SharedDesktop"})
    EXPECT_EQ(machine.getProperty(unknown), kVXPropertyError) << unknown;
  EXPECT_FALSE(machine.getProperty("ZarvoCommon").empty());
  EXPECT_NE(machine.getProperty("ZarvoCommon"), kVXPropertyError);
  EXPECT_EQ(machine.getProperty("_KIVAHome"), machine.getProperty("ZarvoCommon"));
  // Unresolved tokens are stored too and are part of this number, so adding or dropping any token
  // changes it.
  EXPECT_EQ(machine.getPropertyMap().size(), 27u);

  // An unresolvable token fails the expansions that meet it, not the others.
  std::string text = "[ProgramFiles]/App";
  EXPECT_TRUE(machine.expand(text));
  EXPECT_EQ(text, box.path("/Applications") + "/App");
  text = "[UserPictures]/x";
  EXPECT_FALSE(machine.expand(text));

  VXProperty language;
  // This key is installLanguage, a different property from the InstallLang that getInstallLanguage
  // reads. A value set beforehand survives the loading.
  language.setProperty("installLanguage", "ja_JP");
  VXCommonUtils::LoadDeterminedProperties(language, false);
  EXPECT_EQ(language.getProperty("installLanguage"), "ja_JP");
}

TEST(VXCommonUtils, AllowList) {
  const struct {
    const char* name;
    const char* url;
    std::vector<std::string> list;
    bool allowed;
  } cases[] = {
      {"equal", "https://cdn.example", {"https://cdn.example"}, true},
      {"entry and slash", "https://cdn.example/pkg.zip", {"https://cdn.example"}, true},
      {"entry ending in slash", "https://cdn.example/a/b", {"https://cdn.example/a/"}, false},
      {"host suffix", "https://cdn.example.net/pkg.zip", {"https://cdn.example"}, false},
      {"port", "https://cdn.example:8443/pkg.zip", {"https://cdn.example"}, false},
      {"entry inside", "https://evil.test/https://cdn.example/x", {"https://cdn.example"}, false},
      {"case counts", "https://CDN.example/x", {"https://cdn.example"}, false},
      {"second entry", "https://b.example/x", {"https://a.example", "https://b.example"}, true},
      {"empty entry", "https://any.test/x", {""}, false},
      {"empty entry then match", "https://b.example/x", {"", "https://b.example"}, true},
      {"empty list", "https://any.test/x", {}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list = c.list;
    EXPECT_EQ(VXCommonUtils::IsAllowListedUrl(c.url, list), c.allowed) << c.name;
  }
}

TEST(VXCommonUtils, RelativePayloadFoldersBecomeAbsolute) {
  lumora::testing::TempDir media("lumora-media");
  lumora::testing::TempDir work("lumora-work");
  // Resolved first because a temporary folder can lie behind a symbolic link, as /var does on
  // macOS, and the results are compared as exact text.
  const std::string m = fs::canonical(media.path()).string();
  fs::create_directories(work.path() + "/Here");
  // Declared after both temporary folders and so destroyed before them: the process leaves the
  // working folder before it is removed.
  WorkingFolder cwd(work.path());
  const std::string driver =
      "<DriverInfo><ProductInfo><EsdDirectory>Payload</EsdDirectory><Name>P</Name>"
      "<Dependencies><Dependency><EsdDirectory>Dep</EsdDirectory><Code>D1</Code></Dependency>"
      "<Dependency><EsdDirectory>Here</EsdDirectory></Dependency></Dependencies>"
      "</ProductInfo></DriverInfo>";
  // Neither the products folder nor this file is created, so the base folder has to come from the
  // path text.
  const std::string base = m + "/products/Driver.xml";

  std::string xml = driver;
  VXCommonUtils::modifyRelativePathsInDriverXML(base, xml, false);
  EXPECT_EQ(value(xml, "/DriverInfo/ProductInfo/EsdDirectory"), m + "/products/Payload");
  // The new element is the product's last child.
  EXPECT_EQ(lastChildTag(xml, "/DriverInfo/ProductInfo"), "EsdDirectory");
  // A relative folder that exists in the working folder is still taken
  // beside the driver file.
  EXPECT_EQ(values(xml, "//Dependency/EsdDirectory"),
            (std::vector<std::string>{m + "/products/Dep", m + "/products/Here"}));
  // The parentheses make [1] count over the whole result. Without them XPath would pick the first
  // Dependency under each parent.
  EXPECT_EQ(lastChildTag(xml, "(//Dependency)[1]"), "EsdDirectory");
  // An absolute folder that exists stays as it is, unless forced.
  xml = "<DriverInfo><ProductInfo><EsdDirectory>" + m + "</EsdDirectory></ProductInfo></DriverInfo>";
  VXCommonUtils::modifyRelativePathsInDriverXML(base, xml, false);
  EXPECT_EQ(value(xml, "/DriverInfo/ProductInfo/EsdDirectory"), m);

  xml = driver;
  // Forcing gives the same paths here, as relative folders are joined to the driver's folder
  // either way.
  VXCommonUtils::modifyRelativePathsInDriverXML(base, xml, true);
  EXPECT_EQ(values(xml, "//Dependency/EsdDirectory"),
            (std::vector<std::string>{m + "/products/Dep", m + "/products/Here"}));

  // An empty element stays empty even when forced; it does not turn into the driver's own folder.
  xml = "<DriverInfo><ProductInfo><EsdDirectory/></ProductInfo></DriverInfo>";
  VXCommonUtils::modifyRelativePathsInDriverXML(base, xml, true);
  EXPECT_EQ(value(xml, "/DriverInfo/ProductInfo/EsdDirectory"), "");
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u);  // written out also when nothing changed

  xml = "not xml";
  VXCommonUtils::modifyRelativePathsInDriverXML(base, xml, true);
  EXPECT_EQ(xml, "not xml");

  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // used. The bare name is resolved against the working folder.
  std::ofstream("Driver.xml") << "<DriverInfo/>";
  std::string path = "A/B";
  VXCommonUtils::getEsdAbsolutePath("Driver.xml", path);
  EXPECT_EQ(path, fs::current_path().string() + "/A/B");
  path.clear();  // no part: not the driver's own folder
  VXCommonUtils::getEsdAbsolutePath("Driver.xml", path);
  EXPECT_EQ(path, "");
}

TEST(DriverRequestInfo, ProxyDetails) {
  EngineLogRecorder log;
  const std::string driver = "<DriverInfo><ProductInfo/></DriverInfo>";
  std::string xml = driver;
  // With neither name nor password the text is not even written out again, so it stays identical
  // to the input.
  addProxyDetailsInDriverXml(xml, "", "");
  EXPECT_EQ(xml, driver);

  // The driver has no RequestInfo, so one is created. The ampersand must be escaped in the
  // document to read back as p&w.
  addProxyDetailsInDriverXml(xml, "alice", "p&w");
  EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/ProxyUserName"), "alice");
  EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/ProxyPassword"), "p&w");

  // Credentials already in the file stay.
  const std::string own =
      "<DriverInfo><RequestInfo><ProxyPassword>mine</ProxyPassword></RequestInfo></DriverInfo>";
  xml = own;
  // A password alone is enough to block the change: alice is not added beside it, so the two
  // sources are not mixed.
  addProxyDetailsInDriverXml(xml, "alice", "pw");
  EXPECT_EQ(xml, own);

  // An empty element is no credential: the workflow's are added.
  xml = "<DriverInfo><RequestInfo><ProxyUserName/></RequestInfo></DriverInfo>";
  addProxyDetailsInDriverXml(xml, "bob", "");
  // The new element is added next to the empty one and does not replace it, so a reader meets the
  // empty text first.
  EXPECT_EQ(values(xml, "/DriverInfo/RequestInfo/ProxyUserName"),
            (std::vector<std::string>{"", "bob"}));

  // Another root gets a DriverInfo of its own.
  xml = "<Other/>";
  addProxyDetailsInDriverXml(xml, "carol", "pw");
  EXPECT_EQ(value(xml, "/Other/DriverInfo/RequestInfo/ProxyUserName"), "carol");

  xml = "<DriverInfo>";
  addProxyDetailsInDriverXml(xml, "alice", "pw");
  // A root that is not closed does not parse; the text is handed back unchanged and the log gets
  // the error.
  EXPECT_EQ(xml, "<DriverInfo>");
  EXPECT_TRUE(log.has(40, "WorkflowManager", "Error in parsing driver XML. Proxy details not added."));
}

TEST(DriverRequestInfo, FeaturesData) {
  const struct {
    ApplicationMode mode;
    bool verifyZips;
  } modes[] = {{ApplicationMode::EsdProduct, true},  {ApplicationMode::EsdUninstall, false},
               {ApplicationMode::EsdUpdate, false},  {ApplicationMode::EsdSuite, true},
               {ApplicationMode::WXMInstall, false}, {ApplicationMode::KelpPackageDownload, false}};
  // The attribute quotes and the &amp; test the round trip: the entity is escaped once more on the
  // way in, and reading the text gives back exactly this string.
  const std::string features = "<features><f id=\"a\">1 &amp; 2</f></features>";
  for (const auto& c : modes) {
    std::string xml = "<DriverInfo><RequestInfo><Keep>1</Keep></RequestInfo></DriverInfo>";
    addFeaturesDataInDriverXml(xml, "fr_FR", c.mode, features);
    EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/uiDisplayLanguage"), "fr_FR");
    EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/Keep"), "1");
    EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/verifyZips"), c.verifyZips ? "true" : "<none>")
        << static_cast<int>(c.mode);
    // The features document travels as text, not as elements.
    EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/FeaturesData"), features);
    EXPECT_EQ(values(xml, "/DriverInfo/RequestInfo/FeaturesData/*").size(), 0u);
    EXPECT_NE(xml.find("&lt;features&gt;"), std::string::npos);
  }
  std::string xml = "<DriverInfo><ProductInfo/></DriverInfo>";
  // Features that do not parse are dropped on their own; the language is still written.
  addFeaturesDataInDriverXml(xml, "en_US", ApplicationMode::WXMInstall, "<broken>");
  EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/uiDisplayLanguage"), "en_US");
  EXPECT_EQ(value(xml, "/DriverInfo/RequestInfo/FeaturesData"), "<none>");
  // When the driver itself does not parse, nothing is added and the text is left as it was.
  xml = "no xml";
  addFeaturesDataInDriverXml(xml, "en_US", ApplicationMode::EsdProduct, features);
  EXPECT_EQ(xml, "no xml");
}
