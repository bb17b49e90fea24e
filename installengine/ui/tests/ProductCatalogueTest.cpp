// The web-install catalogue step: the request, the choice of builds for the
// product and its dependencies, and what failures leave behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/packages/HTTPUserAgent.h"
#include "installengine/core/ConfigXml.h"
#include "installengine/core/EngineSettings.h"
#include "installengine/core/tests/EngineLogRecorder.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/ProductCatalogue.h"
#include "installengine/ui/tests/MetadataTestSupport.h"
#include "platform/plist/Plist.h"
#include "platform/system/SystemFacts.h"
#include "testing/services-sim/ProductCatalogue.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"
#include "utility/LogLevel.h"

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
using lumora::testing::Sandbox;
using metadata_test::childrenOf;

namespace {

// Checks the catalogue step in two ways: by handing catalogue text straight to
// applyProductCatalogue, and by letting ESDMetaData fetch it from a local https simulator. Helpers
// turn nested fixtures into catalogue XML and build a driver XML naming one product and one
// dependency; the tests then compare the driverXMLData property, tabulaVersion and platform. The
// step rewrites the product object in place, so prepare has to run before it to give a known
// starting point. The machine name is a global override that a scoped guard sets, because the
// platforms considered depend on it.
struct Machine {
  explicit Machine(const std::string& name) { lumora::platform::setMachineNameOverride(name); }
  // Writes a fixed value, not the name that was set before, so an inner guard would not give an
  // outer one its name back. The loops below make one guard per pass, and it ends before the next
  // begins.
  ~Machine() { lumora::platform::setMachineNameOverride(""); }
};

// Catalogue fixtures: products of one channel.
struct Set {
  // The base version decides whether a set counts at all: for a product at 24.0 a set for 23.5 is
  // passed over. The other two values end up in the driver as BuildGuid and BuildVersion.
  std::string baseVersion, buildGuid, productVersion;
};
struct Offer {
  std::string platform;
  // May be empty. A dependency can still take its platform from such an offer, but then gets no
  // build elements.
  std::vector<Set> sets;
};
struct Entry {
  // Several entries may share an id and differ in version; choosing between them is what the tests
  // are about.
  std::string id, version;
  std::vector<Offer> offers;
};

// Values go into the attributes unescaped, so a caller that needs a special character passes the
// entity itself, as the PH&apos;SP case does.
std::string catalogue(const std::vector<Entry>& entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<channels><channel name=\"qti\"><products>";
  for (const Entry& e : entries) {
    xml += "<product id=\"" + e.id + "\" version=\"" + e.version + "\"><platforms>";
    for (const Offer& o : e.offers) {
      xml += "<platform id=\"" + o.platform + "\">";
      for (const Set& s : o.sets)
        xml += "<languageSet baseVersion=\"" + s.baseVersion + "\" buildGuid=\"" + s.buildGuid +
               "\" productVersion=\"" + s.productVersion + "\"><locale code=\"en_US\"/></languageSet>";
      xml += "</platform>";
    }
    xml += "</platforms></product>";
  }
  return xml + "</products></channel></channels>\n";
}

// The order of the elements matters: the expected lists below follow it, and an element that the
// step replaces shows up at a different position.
std::string driverXml(const std::string& code = "PHSP", const std::string& dependency = "DEP") {
  return "<?xml version=\"1.0\"?>\n<DriverInfo><ProductInfo><QRPCode>" + code +
         "</QRPCode><TabulaVersion>24.0</TabulaVersion><Platform>osx10-64</Platform>"
         "<BaseVersion>24.0</BaseVersion><EsdDirectory>/m/PHSP</EsdDirectory><Dependencies>"
         "<Dependency><QRPCode>" + dependency + "</QRPCode><BaseVersion>1.0</BaseVersion>"
         "<EsdDirectory>/m/DEP</EsdDirectory></Dependency></Dependencies></ProductInfo>"
         "<RequestInfo/></DriverInfo>\n";
}

// Sets the fields and the XML to the same values, since the step updates both and the tests check
// both. Tests that reuse one product call this again to undo the previous pass.
void prepare(SingleProductData& product, const std::string& code = "PHSP", const std::string& dependency = "DEP") {
  product.qrpCode = code;
  product.baseVersion = "24.0";
  product.tabulaVersion = "24.0";
  product.platform = "osx10-64";
  product.properties.setProperty("driverXMLData", driverXml(code, dependency));
}

// ProductInfo's children but the dependencies, and the dependency's children.
std::vector<std::string> productPart(const std::string& xml) {
  std::vector<std::string> out;
  // Children come as "name=value" strings, and rfind with position 0 matches only at the start.
  // Dependencies is dropped because its content has its own comparison.
  for (const std::string& child : childrenOf(xml, "/DriverInfo/ProductInfo"))
    if (child.rfind("Dependencies=", 0) != 0) out.push_back(child);
  return out;
}

// Platform stands before BaseVersion here, as in driverXml. An untouched product is therefore told
// from a rewritten one even when the platform's value is the same.
const std::vector<std::string> kUnchangedProduct = {"QRPCode=PHSP", "TabulaVersion=24.0", "Platform=osx10-64",
                                                    "BaseVersion=24.0", "EsdDirectory=/m/PHSP"};
const std::vector<std::string> kUnchangedDependency = {"QRPCode=DEP", "BaseVersion=1.0", "EsdDirectory=/m/DEP"};

// TabulaVersion changes where it stands, while Platform moves behind EsdDirectory and the two
// build elements follow it.
std::vector<std::string> productWith(const std::string& version, const std::string& platform, const std::string& guid,
                                 const std::string& build) {
  return {"QRPCode=PHSP", "TabulaVersion=" + version, "BaseVersion=24.0", "EsdDirectory=/m/PHSP",
          "Platform=" + platform, "BuildGuid=" + guid, "BuildVersion=" + build};
}

// A processed dependency has lost its BaseVersion and gained Platform and TabulaVersion at the
// end. An empty platform still yields a "Platform=" entry, so "no platform found" means an empty
// element, not an absent one.
std::vector<std::string> dependency(const std::string& platform, const std::string& version,
                                    const std::string& guid = "", const std::string& build = "") {
  std::vector<std::string> out = {"QRPCode=DEP", "EsdDirectory=/m/DEP", "Platform=" + platform,
                                  "TabulaVersion=" + version};
  // The build elements come as a pair or not at all, so the guid alone decides.
  if (!guid.empty()) {
    out.push_back("BuildGuid=" + guid);
    out.push_back("BuildVersion=" + build);
  }
  return out;
}

// Product and dependency follow different rules. The product stays with 21.0 on osx10-64 although
// 22.1 exists on osx10, whereas a dependency takes 2.0 on osx10 over 1.0 on osx10-64. When no set
// fits the product's base version, the product keeps its old values, yet its dependency still gets
// a version, with an empty platform.
TEST(CatalogueChoice, NewestBuildOnAPreferredPlatform) {
  struct Case {
    const char* what;
    const char* machine;
    std::vector<Entry> entries;
    std::vector<std::string> productInfo, dependencyInfo;
    std::string tabulaVersion, platform;
  };
  // Matches the product's base version, for cases in which the build itself is not the point.
  const Set base{"24.0", "G", "0"};
  const Case cases[] = {
      {"22.1 only on osx10 against 21.0 on osx10-64", "x86_64",
       {{"PHSP", "21.0", {{"osx10-64", {{"24.0", "G21", "21.0.1"}}}}},
        {"PHSP", "22.1", {{"osx10", {{"24.0", "G22", "22.1.0"}}}}},
        {"DEP", "1.0", {{"osx10-64", {{"1.0", "GD", "1.0.5"}}}}}},
       productWith("21.0", "osx10-64", "G21", "21.0.1"), dependency("osx10-64", "1.0", "GD", "1.0.5"), "21.0",
       "osx10-64"},
      {"equal versions: the first candidate stays", "x86_64",
       {{"PHSP", "22.0", {{"macuniversal", {{"24.0", "GU", "22.0.1"}}}}},
        {"PHSP", "22.0", {{"osx10-64", {{"24.0", "G64", "22.0.2"}}}}},
        {"DEP", "1.0", {{"osx10-64", {{"1.0", "GD64", "1"}}}, {"macuniversal", {{"1.0", "GDU", "2"}}}}}},
       productWith("22.0", "macuniversal", "GU", "22.0.1"), dependency("macuniversal", "1.0", "GDU", "2"), "22.0",
       "macuniversal"},
      {"two matching language sets: the last one", "x86_64",
       {{"PHSP", "23.0",
         {{"osx10-64", {{"24.0", "GA", "23.0.1"}, {"23.5", "GX", "9"}, {"24.0", "GB", "23.0.2"}}}}}},
       productWith("23.0", "osx10-64", "GB", "23.0.2"), kUnchangedDependency, "23.0", "osx10-64"},
      {"a dependency offered on osx10 only", "x86_64",
       {{"PHSP", "21.0", {{"osx10-64", {base}}}},
        {"DEP", "2.0", {{"osx10", {{"2.0", "GD10", "2.0.1"}}}}},
        {"DEP", "1.0", {{"osx10-64", {{"1.0", "GD64", "1.0.1"}}}}}},
       productWith("21.0", "osx10-64", "G", "0"), dependency("osx10", "2.0", "GD10", "2.0.1"), "21.0", "osx10-64"},
      {"an Arm machine takes macarm64 before osx10-64", "arm64",
       {{"PHSP", "25.0", {{"osx10-64", {base}}, {"macarm64", {{"24.0", "GARM", "25.0.1"}}}}},
        {"DEP", "1.0", {{"osx10-64", {}}, {"macarm64", {}}}}},
       productWith("25.0", "macarm64", "GARM", "25.0.1"), dependency("macarm64", "1.0"), "25.0", "macarm64"},
      {"an Intel machine never takes macarm64", "x86_64",
       {{"PHSP", "25.0", {{"macarm64", {base}}}}, {"PHSP", "24.5", {{"osx10-64", {{"24.0", "G245", "1"}}}}},
        {"DEP", "1.0", {{"macarm64", {}}, {"osx10", {}}}}},
       productWith("24.5", "osx10-64", "G245", "1"), dependency("osx10", "1.0"), "24.5", "osx10-64"},
      {"no build of the base version: the dependency gets no platform", "x86_64",
       {{"PHSP", "21.0", {{"osx10-64", {{"23.0", "G", "1"}}}}}, {"DEP", "1.0", {{"osx10-64", {}}}}},
       kUnchangedProduct, dependency("", "1.0"), "24.0", "osx10-64"},
      {"a dependency with an empty version beside a found one", "x86_64",
       {{"DEP", "3.0", {{"osx10", {}}}}, {"DEP", "", {{"osx10-64", {}}}}},
       kUnchangedProduct, dependency("", "3.0"), "24.0", "osx10-64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine answering(c.machine);
    ConfigXml config;
    ESDMetaData meta(&config);
    SingleProductData& p = *meta.getNewSingleProductObject();
    prepare(p);
    installengine::applyProductCatalogue(catalogue(c.entries), p);
    const std::string xml = p.properties.getProperty("driverXMLData");
    // Both lists are compared in order, so an element written at another place fails the test as
    // well as a wrong value.
    EXPECT_EQ(productPart(xml), c.productInfo);
    EXPECT_EQ(childrenOf(xml, "/DriverInfo/ProductInfo/Dependencies/Dependency"), c.dependencyInfo);
    EXPECT_EQ(p.tabulaVersion, c.tabulaVersion);
    EXPECT_EQ(p.platform, c.platform);
  }
}

TEST(CatalogueChoice, CataloguesThatOfferNothingLeaveTheDriverAsItWas) {
  // Both codes have a fitting build here, so a driver that stays unchanged in the first case below
  // shows that the odd codes matched nothing.
  const std::vector<Entry> offered = {{"PHSP", "22.0", {{"osx10-64", {{"24.0", "G", "1"}}}}},
                                      {"DEP", "1.0", {{"osx10-64", {}}}}};
  struct Case {
    const char* what;
    std::string code, dependencyCode, catalogueXml;
  };
  // The first product code would, if pasted between quotes into a query, turn into a condition
  // that is true for other ids. It has to be compared as plain text instead.
  const Case cases[] = {
      {"codes holding quotes", "PH'SP\" or @id!='", "DE'P\"", catalogue(offered)},
      {"a catalogue that is no XML", "PHSP", "DEP", "<channels><channel>"},
      {"an empty answer", "PHSP", "DEP", ""},
      {"an empty catalogue", "PHSP", "DEP", "<channels/>"},
      {"another document", "PHSP", "DEP", "<html><body>Service unavailable</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigXml config;
    SingleProductData p(&config);
    prepare(p, c.code, c.dependencyCode);
    const std::string before = p.properties.getProperty("driverXMLData");
    installengine::applyProductCatalogue(c.catalogueXml, p);
    // Compares the whole text, so even writing the same content back in another layout would fail.
    EXPECT_EQ(p.properties.getProperty("driverXMLData"), before);
    EXPECT_EQ(p.tabulaVersion, "24.0");
    EXPECT_EQ(p.platform, "osx10-64");
  }
  // A code with a quote is still found when the catalogue names it.
  ConfigXml config;
  SingleProductData p(&config);
  prepare(p, "PH'SP", "DEP");
  // The entity is read as an apostrophe, so the id equals the product's code PH'SP. The dependency
  // is missing from this catalogue, which does not keep the product from moving to 22.0.
  installengine::applyProductCatalogue(catalogue({{"PH&apos;SP", "22.0", {{"osx10-64", {{"24.0", "GQ", "1"}}}}}}), p);
  EXPECT_EQ(p.tabulaVersion, "22.0");
}

// The catalogue fetched from the services simulator over https.
class CatalogueDownload : public ::testing::Test {
 protected:
  // The order counts: the certificate is trusted and the service attached before the server
  // starts, and the hosts file is written afterwards because it needs the server's port.
  CatalogueDownload() : certDir_("lumora-certs"), certs_(certDir_.path()) {
    certs_.trustUnderSystemRoot();
    sim::ServicesSimulator::Options o;
    o.tls = true;
    o.certFile = certs_.serverCert();
    o.keyFile = certs_.serverKey();
    server_ = std::make_unique<sim::ServicesSimulator>(o);
    service_ = std::make_unique<sim::ProductCatalogueService>(*server_);
    EXPECT_TRUE(server_->start()) << server_->lastError();
    lumora::platform::Plist hosts;
    // Points the production host at the simulator, so the code under test builds its usual address
    // and still reaches the local server.
    hosts.setString(installengine::kHostProductionCDN, "127.0.0.1:" + std::to_string(server_->port()));
    EXPECT_TRUE(hosts.save(box_.path(installengine::kEngineHostsPlist)));
    // The tests that expect 24.2 rely on this entry. It fits because its set has the base version
    // 24.0 that prepare gives the product.
    service_->setCatalogue(catalogue({{"PHSP", "24.2", {{"osx10-64", {{"24.0", "GNET", "24.2.7"}}}}}}));
  }

  // Creates and prepares the product on the first call only. Later calls return it as the last
  // download left it, so loops must call prepare themselves.
  SingleProductData& product() {
    if (meta_.products.empty()) prepare(*meta_.getNewSingleProductObject());
    return *meta_.currentProduct;
  }
  // Lists only the direct subfolders of the sandbox's /tmp, in no particular order; the callers
  // need just their number or their names.
  std::vector<std::string> tmpFolders() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(box_.path("/tmp")))
      if (e.is_directory()) names.push_back(e.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so the sandbox outlives everything below it, and the
  // service goes before the server it was built on.
  Sandbox box_;
  lumora::testing::TempDir certDir_;
  lumora::testing::TestCertificates certs_;
  std::unique_ptr<sim::ServicesSimulator> server_;
  std::unique_ptr<sim::ProductCatalogueService> service_;
  // Must stay above meta_, which is constructed with its address.
  ConfigXml config_;
  ESDMetaData meta_{&config_};
};

TEST_F(CatalogueDownload, TheRequestAsSentOnIntelAndArm) {
  const std::pair<const char*, const char*> machines[] = {
      {"x86_64", "&platform=macuniversal&platform=osx10&platform=osx10-64"},
      {"arm64", "&platform=macuniversal&platform=macarm64&platform=osx10&platform=osx10-64"},
  };
  for (const auto& [machine, platforms] : machines) {
    SCOPED_TRACE(machine);
    Machine answering(machine);
    // Both passes share one server; without this the second would count two requests.
    server_->clearRequests();
    EngineLogRecorder log;
    SingleProductData& p = product();
    // The first pass leaves the product at 24.2, so the second needs the starting values again.
    prepare(p);
    meta_.downloadProductFQCXML();
    const std::vector<sim::RecordedRequest> requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const sim::RecordedRequest& r = requests[0];
    // Kept apart from the trailing parameters because the log check below uses only this part. The
    // machines differ in one platform: arm64 also asks for macarm64.
    const std::string address = std::string(sim::kProductCataloguePath) +
                                "?&channel=qti&channel=qzm&channel=noqz" + platforms;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.uri, address + "&payload=true&productType=Desktop&_type=xml");
    EXPECT_EQ(r.header("x-zarvo-app-id"), "ncgf-xubqvo-urexxen");
    EXPECT_EQ(r.header("x-api-key"), "PL_MN_KRT_7_3");
    EXPECT_EQ(r.header("User-Agent"), zarvo::Lumora::HTTPUserAgent::getHTTPUserAgentForFQC());
    // Looking a header up by name would not reveal a second one, so the entries are counted; each
    // match adds one.
    int agents = 0;
    for (const auto& [name, value] : r.headers) agents += name == "User-Agent";
    EXPECT_EQ(agents, 1);
    EXPECT_TRUE(log.has(kiva::INFO, "ESDProductData",
                        "Going to download the fqc from url https://127.0.0.1:" +
                            std::to_string(server_->port()) + address));
    // The key travels in the request header but must not appear in any log line.
    for (const EngineLogLine& line : EngineLogRecorder::lines())
      EXPECT_EQ(line.text.find("PL_MN_KRT_7_3"), std::string::npos) << line.text;
    EXPECT_EQ(p.tabulaVersion, "24.2");
    EXPECT_EQ(productPart(p.properties.getProperty("driverXMLData")), productWith("24.2", "osx10-64", "GNET", "24.2.7"));
    EXPECT_TRUE(tmpFolders().empty());  // the download's folder is gone
  }
}

TEST_F(CatalogueDownload, TheChannelComesFromTheDriverFile) {
  SingleProductData& p = product();
  std::string xml = driverXml();
  // A length of 0 makes replace insert, so the channel element lands inside Dependencies, ahead of
  // the first Dependency. Its text reads as beta&x=1 and takes the place of qti in the request;
  // the other two channels stay.
  xml.replace(xml.find("<Dependency>"), 0, "<FQCChannel>beta&amp;x=1</FQCChannel>");
  p.properties.setProperty("driverXMLData", xml);
  meta_.downloadProductFQCXML();
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // Encoded: the file's text stays one parameter value.
  EXPECT_EQ(requests[0].query.rfind("&channel=beta%26x%3D1&channel=qzm&channel=noqz&platform=", 0), 0u)
      << requests[0].query;
}

// A 404 or 403 leaves the download's folder behind. The malformed body arrives with status 200, so
// its folder is removed like that of a good download, and only reading the catalogue fails.
TEST_F(CatalogueDownload, FailedDownloadsLeaveTheDriverAndTheirFolder) {
  struct Case {
    const char* what;
    sim::Fault fault;
    bool folderStays;
  };
  sim::Fault notFound;
  notFound.path = sim::kProductCataloguePath;
  notFound.status = 404;
  // Copied to keep the path, so that only the status differs.
  sim::Fault forbidden = notFound;
  forbidden.status = 403;
  sim::Fault malformed = notFound;
  malformed.status = 200;
  malformed.body = "<channels><channel><products><product id=\"PHSP\"";
  const Case cases[] = {
      {"not found", notFound, true},
      {"forbidden", forbidden, true},
      {"a malformed body", malformed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's fault, which would otherwise still be registered for the same
    // path.
    server_->clearFaults();
    server_->addFault(c.fault);
    // A failed case leaves a folder, so /tmp is emptied for the count below to cover this case
    // alone. The names are collected before anything is deleted.
    for (const std::string& name : tmpFolders()) fs::remove_all(box_.path("/tmp/" + name));
    SingleProductData& p = product();
    prepare(p);
    const std::string before = p.properties.getProperty("driverXMLData");
    meta_.downloadProductFQCXML();
    EXPECT_EQ(p.properties.getProperty("driverXMLData"), before);
    EXPECT_EQ(p.tabulaVersion, "24.0");
    EXPECT_EQ(p.platform, "osx10-64");
    EXPECT_EQ(tmpFolders().size(), c.folderStays ? 1u : 0u);
  }
}

TEST_F(CatalogueDownload, ASlowAnswerIsWaitedFor) {
  sim::Fault slow;
  slow.path = sim::kProductCataloguePath;
  // Long enough to show that the call returns only once the answer has been applied: the version
  // is checked right after it, with no waiting in the test.
  slow.delayMs = 600;
  server_->addFault(slow);
  SingleProductData& p = product();
  meta_.downloadProductFQCXML();
  EXPECT_EQ(p.tabulaVersion, "24.2");
}

TEST_F(CatalogueDownload, NoCurrentProductAsksNothing) {
  // The fixture's product() is deliberately not called, as it would create the current product.
  meta_.downloadProductFQCXML();
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
