// The package service's application list and the media's application
// document, read into the workflow's ZqzApplication.

#include <string>
#include <vector>

#include "utility/XMLParser1.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

// Builds small application lists as XML text, writes them into the test's sandbox and checks what
// the workflow's ZqzApplication and the shared context hold after parsing. One test runs a table
// of lists through the parser and compares its result code, versions, URLs and size total, plus
// the log collector's flag and URL. The other feeds single application documents to the workflow
// and checks which fields change. Parsing writes to state that outlives a call, so the table test
// resets that state before each case.
struct Package {
  std::string version, manifestUrl, assetSize;  // empty: the element is left out
};

// Values are joined in without XML escaping, so callers must pass text free of markup characters.
// All packages land in a single packageSet, in the order given.
std::string application(const std::string& name, const std::string& version,
                        const std::string& platform, const std::vector<Package>& packages) {
  std::string text = "<application><name>" + name + "</name><version>" + version +
                     "</version><platform>" + platform +
                     "</platform><packageSets><packageSet><packages>";
  for (const Package& p : packages) {
    text += "<package><version>" + p.version + "</version>";
    if (!p.manifestUrl.empty()) text += "<manifestUrl>" + p.manifestUrl + "</manifestUrl>";
    if (!p.assetSize.empty()) text += "<assetSize>" + p.assetSize + "</assetSize>";
    text += "</package>";
  }
  return text + "</packages></packageSet></packageSets></application>";
}

const std::string kCdn = "<cdn><secure>https://cdn.example.test</secure></cdn>";
const std::string kQbt = application("QZQBT", "5.2.0.10", "osx10", {{"5.2.0.10", "/qzqbt/m.xml", "100"}});
const std::string kQbtAbsolute =
    application("QZQBT", "5.2.0.10", "osx10", {{"5.2.0.11", "https://abs.example.test/q.xml", "100"}});
// 3000000000 is above the signed 32-bit maximum of 2147483647, so a total kept in an int would
// fail. The second package shows that sizes are summed over a whole application, here 3000000005.
const std::string kLumora = application(
    "Lumora", "6.4.0.361", "osx10",
    {{"6.4.0.361", "/zqz/m.xml", "3000000000"}, {"1.0", "https://other.example.test/m.xml", "5"}});
const std::string kLwt = application("QZLWT", "1.2", "osx10", {{"1.2", "/lwt/m.xml", "30"}});
// With the flag on, a collector lacking a manifest URL is expected to switch the flag off, yet its
// 30 bytes still count.
const std::string kLwtNoUrl = application("QZLWT", "1.2", "osx10", {{"1.2", "", "30"}});

class ApplicationList : public WorkflowTest {
 protected:
  std::string write(const std::string& body) {
    return box.writeFile("/tmp/applications.xml", body);
  }
  // featuresData is read and written under the context's valuesLock, here and in lwt().
  void setLwt(bool on) {
    std::lock_guard<std::mutex> lock(context->valuesLock);
    context->featuresData->enableLwt = on;
  }
  bool lwt() {
    std::lock_guard<std::mutex> lock(context->valuesLock);
    return context->featuresData->enableLwt;
  }
};

TEST_F(ApplicationList, ParsesTheListsTheServiceSends) {
  context->configXml.setValueForKey("manifestUrl", "https://config.example.test/manifest");
  // Result 0 is success, 2 a list with one or four applications, and 1 the other failures. A
  // failed parse can leave fields filled: with the wrong platform the total is already 100 + 1 =
  // 101.
  struct Case {
    const char* name;
    std::string body;
    bool lwtFlag;
    int result;
    const char* qbtVersion;
    const char* qbtManifestUrl;
    uint64_t totalAssetSize;
    const char* lwtUrl;  // the log collector's manifest URL afterwards
    bool lwtAfter;
  } cases[] = {
      {"two applications", "<applications>" + kCdn + kQbt + kLumora + "</applications>", false, 0,
       "5.2.0.10", "https://cdn.example.test/qzqbt/m.xml", 3000000105ull, "", false},
      {"three, flag on", "<applications>" + kCdn + kQbt + kLumora + kLwt + "</applications>", true,
       0, "5.2.0.10", "https://cdn.example.test/qzqbt/m.xml", 3000000135ull,
       "https://cdn.example.test/lwt/m.xml", true},
      {"three, flag off: sizes only", "<applications>" + kCdn + kQbt + kLumora + kLwt + "</applications>",
       false, 0, "5.2.0.10", "https://cdn.example.test/qzqbt/m.xml", 3000000135ull, "", false},
      {"log collector without a URL", "<applications>" + kCdn + kQbt + kLumora + kLwtNoUrl +
       "</applications>", true, 0, "5.2.0.10", "https://cdn.example.test/qzqbt/m.xml",
       3000000135ull, "", false},
      {"absolute manifest URL", "<applications>" + kCdn + kQbtAbsolute + kLumora + "</applications>",
       false, 0, "5.2.0.11", "https://abs.example.test/q.xml", 3000000105ull, "", false},
      {"no cdn: relative stays", "<applications>" + kQbt + kLumora + "</applications>", false, 0,
       "5.2.0.10", "/qzqbt/m.xml", 3000000105ull, "", false},
      {"one application", "<applications>" + kCdn + kQbt + "</applications>", false, 2, "", "", 0,
       "", false},
      {"four applications", "<applications>" + kCdn + kQbt + kLumora + kLwt + kLwt + "</applications>",
       false, 2, "", "", 0, "", false},
      {"missing asset size", "<applications>" + kCdn +
       application("QZQBT", "1", "osx10", {{"1", "/q.xml", ""}}) + kLumora + "</applications>",
       false, 1, "", "", 0, "", false},
      {"wrong platform", "<applications>" + kCdn + kQbt +
       application("Lumora", "6.4", "macarm64", {{"6.4", "/z.xml", "1"}}) + "</applications>",
       false, 1, "5.2.0.10", "https://cdn.example.test/qzqbt/m.xml", 101, "", false},
      {"no library package", "<applications>" + kCdn + kLumora +
       application("Other", "1", "osx10", {{"1", "/o.xml", "7"}}) + "</applications>",
       false, 1, "", "", 3000000012ull, "", false},
      {"not XML", "<applications>" + kCdn, false, 1, "", "", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh object, values from the previous case would hide a field the parser failed
    // to set.
    workflow->zqzApplication = ZqzApplication();
    context->setLwtManifestUrl("");
    setLwt(c.lwtFlag);
    ZqzApplication& list = workflow->zqzApplication;
    EXPECT_EQ(list.parseApplicationInfoXML(write(c.body)), c.result);
    EXPECT_EQ(list.qbtVersion, c.qbtVersion);
    EXPECT_EQ(list.qbtManifestUrl, c.qbtManifestUrl);
    EXPECT_EQ(list.totalAssetSize, c.totalAssetSize);
    EXPECT_EQ(context->getLwtManifestUrl(), c.lwtUrl);
    EXPECT_EQ(lwt(), c.lwtAfter);
    // The checks below need a complete parse; failing cases end here.
    if (c.result != 0) continue;
    EXPECT_EQ(list.zqzVersion, "6.4.0.361");
    EXPECT_EQ(list.zqzPlatform, "osx10");
    // The desktop app's own document: its element with the list's cdn and
    // the configured manifest URL appended, in that order.
    KIVAUtils::XMLParser1 document;
    // ASSERT leaves the whole test on failure, so later cases would not run.
    ASSERT_TRUE(document.initWithXMLString(list.zqzApplicationXml));
    std::string value;
    EXPECT_TRUE(document.stringValueForXQuery("/application/name", value));
    EXPECT_EQ(value, "Lumora");
    EXPECT_TRUE(document.stringValueForXQuery("/application/*[last()]", value));
    EXPECT_EQ(value, "https://config.example.test/manifest");
    const bool hasCdn = c.body.find("<cdn>") != std::string::npos;
    // Without a cdn the last element but one is packageSets, which has no secure child, so the
    // query must find nothing.
    EXPECT_EQ(document.stringValueForXQuery("/application/*[last()-1]/secure", value), hasCdn);
    if (hasCdn) {
      EXPECT_EQ(value, "https://cdn.example.test");
    }
    // The input has no whitespace between elements, so a line break with a two-space indent can
    // only come from writing the document out again.
    EXPECT_NE(list.zqzApplicationXml.find("\n  <"), std::string::npos) << "pretty-printed";
  }
}

TEST_F(ApplicationList, MediaDocumentGivesVersionAndPlatform) {
  // A marker value: it must survive both an empty path and a document that does not parse.
  workflow->zqzApplication.zqzVersion = "kept";
  EXPECT_FALSE(workflow->initializeApplicationXML(""));
  EXPECT_FALSE(workflow->initializeApplicationXML(box.writeFile("/tmp/bad.xml", "<application>")));
  EXPECT_EQ(workflow->zqzApplication.zqzVersion, "kept");

  // A missing element leaves its field as it was.
  const std::string path =
      box.writeFile("/tmp/ApplicationInfo.xml", "<application><platform>osx10</platform></application>");
  EXPECT_TRUE(workflow->initializeApplicationXML(path));
  EXPECT_EQ(workflow->applicationXmlPath, path);
  EXPECT_EQ(workflow->zqzApplication.zqzVersion, "kept");
  EXPECT_EQ(workflow->zqzApplication.zqzPlatform, "osx10");
  // The same path is written again with only a version, so this second read must replace the
  // marker.
  EXPECT_TRUE(workflow->initializeApplicationXML(box.writeFile(
      "/tmp/ApplicationInfo.xml", "<application><version>6.4.0.361</version></application>")));
  EXPECT_EQ(workflow->zqzApplication.zqzVersion, "6.4.0.361");
}

}  // namespace
}  // namespace webinstaller::testing
