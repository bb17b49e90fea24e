// The application list and the desktop app's application document.
#include "webinstaller/core/ZqzApplication.h"

#include <mutex>
#include <vector>

#include "utility-services/installshared/VXSharedUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/RunManagers.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WXMUtils.h"

namespace webinstaller {

using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;
using KIVAUtils::ZDNodeList;

namespace {

// Reads application lists and single application documents and copies what an install needs into
// the fields of ZqzApplication. A list parse cuts the document into ever smaller ones,
// application, packageSet and package, to add up the asset sizes, then treats each application by
// its name: one gives the version and manifest address of its package, one is kept as whole XML
// text, one has its manifest address passed on. The platform found is compared with the requested
// one at the end. A single document gets two plain reads without these checks.
constexpr const char* kComponent = "ZqzApplication";
constexpr const char* kPackageVersion = "/application/packageSets/packageSet/packages/package/version";
constexpr const char* kPackageManifest =
    "/application/packageSets/packageSet/packages/package/manifestUrl";

void logError(const char* text) { wxmLog(kiva::ERROR, kComponent, "", "%s", text); }

// Overwrites `field` only when the element is there.
void readInto(XMLParser1& parser, const char* query, std::string& field) {
  std::string value;
  if (parser.stringValueForXQuery(query, value)) field = value;
}

// A URL that begins with "/" is a path on the list's CDN.
std::string completed(const std::string& url, const std::string& cdnBase) {
  // With base B, "/a/x.xml" becomes B + "/a/x.xml"; an address that starts with a scheme stays as
  // it is.
  return !url.empty() && url[0] == '/' ? cdnBase + url : url;
}

// Loads the XML text of the nth node of a list into `parser`.
bool loadNode(XMLParser1& source, ZDNodeList list, int index, XMLParser1& parser,
              const char* stringError) {
  // The node is written out as text and parsed again, so it becomes the root of its own document.
  // Queries then start at the node itself: a size is read with /package/assetSize and cannot match
  // the element of a neighbouring package.
  std::string text;
  ZDNode node = source.getNodeAtIndexFromNodeList(list, index);
  if (!node || !source.getXMLStringOfNode(node, text)) {
    logError(stringError);
    return false;
  }
  if (!parser.initWithXMLString(text)) {
    logError("Inside parseApplicationInfoXML, Invalid/corrupt application xml");
    return false;
  }
  return true;
}

}  // namespace

int ZqzApplication::parseApplicationInfoXML(const std::string& listPath) {
  wxmLog(kiva::TRACE, kComponent, "",
         "Inside parseApplicationInfoXML, Parsing applications xml recieved from server");
  XMLParser1 list;
  if (!list.initWithXMLPath(listPath)) {
    logError("Inside parseApplicationInfoXML, Invalid/corrupt application info xml recieved from "
             "server");
    return 1;
  }
  ZDNode cdn = list.getNodeForXQuery("/applications/cdn");
  std::string cdnBase;
  list.stringValueForXQuery("/applications/cdn/secure", cdnBase);

  int count = 0;
  ZDNodeList applications = list.getNodeListForXQuery("/applications/application", &count);
  if (!applications || (count != 2 && count != 3)) {
    // Without a node list the message reports 0, whatever the query left in count.
    if (!applications) count = 0;
    wxmLog(kiva::ERROR, kComponent, "",
           "Inside parseApplicationInfoXML, Invalid number of application nodes in application "
           "info xml: %d",
           count);
    return 2;
  }

  // Reset after the checks above, so a list refused there leaves the earlier total. A failure
  // further down leaves the sum reached so far.
  totalAssetSize = 0;
  for (int a = 0; a < count; ++a) {
    XMLParser1 application;
    if (!loadNode(list, applications, a, application,
                  "Inside parseApplicationInfoXML, Error in getting XML string of application node"))
      return 1;
    int setCount = 0;
    ZDNodeList sets = application.getNodeListForXQuery("/application/packageSets/packageSet", &setCount);
    // A null list, here or for the packages, skips the loop: it adds no size and is no failure.
    for (int s = 0; sets && s < setCount; ++s) {
      XMLParser1 set;
      if (!loadNode(application, sets, s, set,
                    "Inside parseApplicationInfoXML, Error in getting XML string of packageSet"))
        return 1;
      int packageCount = 0;
      ZDNodeList packages = set.getNodeListForXQuery("/packageSet/packages/package", &packageCount);
      for (int p = 0; packages && p < packageCount; ++p) {
        XMLParser1 package;
        if (!loadNode(set, packages, p, package,
                      "Inside parseApplicationInfoXML, Error in getting XML string of package"))
          return 1;
        std::string size;
        if (!package.stringValueForXQuery("/package/assetSize", size)) {
          logError("Inside parseApplicationInfoXML, package size tag not found in application xml");
          return 1;
        }
        // Added before the name is looked at, so an application that no branch below handles
        // counts as well.
        totalAssetSize += static_cast<uint64_t>(KIVAUtils::StringUtils::NativeStringToLong(size));
      }
    }

    std::string name;
    if (!application.stringValueForXQuery("/application/name", name)) {
      logError("Inside parseApplicationInfoXML, Application name tag not found in application xml");
      return 1;
    }
    if (name == "QZQBT") {
      readInto(application, kPackageVersion, qbtVersion);
      std::string url;
      if (application.stringValueForXQuery(kPackageManifest, url)) qbtManifestUrl = completed(url, cdnBase);
    } else if (name == "Lumora") {
      ZDNode root = nullptr;
      if (!application.getRootNode(root)) return 1;
      // The list's cdn element and the manifest address go under the root before the text is
      // taken, so that zqzApplicationXml carries both. Clearing cdn keeps the same node from being
      // added again if another entry has this name.
      if (cdn) {
        application.addChildToNode(cdn, root);
        cdn = nullptr;
      }
      application.addChildToNode("manifestUrl",
                                 run::config().getManifestUrl(), root);
      if (!application.getXMLString(zqzApplicationXml)) return 1;
      readInto(application, "/application/version", zqzVersion);
      readInto(application, "/application/platform", zqzPlatform);
    } else if (name == "QZLWT" && WXMUtils::isLwtFeatureOn()) {
      // Reached with the feature on; otherwise the entry is passed over like an unknown name. The
      // address is not kept in a field but handed on.
      std::string url;
      if (application.stringValueForXQuery(kPackageManifest, url)) {
        url = completed(url, cdnBase);
        run::sendLwtManifestUrl(url);
        wxmLog(kiva::TRACE, kComponent, "", "Inside parseApplicationInfoXML, Lwt ManifestUrl: %s",
               url.c_str());
      } else {
        logError("Inside parseApplicationInfoXML, Lwt ManifestUrl not present");
        // A missing address costs the feature, not the install: the parse goes on and can still
        // return 0.
        WXMUtils::switchLwtFeatureOff();
      }
    }
  }

  // Compared after the loop, because the platform comes from the Lumora entry, which may stand at
  // any place in the list. The match is exact, so a difference in case is enough to fail.
  std::string requested;
  getPlatformString(requested);
  if (zqzPlatform != requested) {
    wxmLog(kiva::ERROR, kComponent, "",
           "The requestedZQZPlatform(%s) is different from the receivedZQZPlatform(%s), showing "
           "error.",
           requested.c_str(), zqzPlatform.c_str());
    return 1;
  }
  // The desktop app's version is not among the conditions.
  if (!qbtVersion.empty() && !qbtManifestUrl.empty() && !zqzApplicationXml.empty()) {
    wxmLog(kiva::TRACE, kComponent, "", "Parsing of applications xml recieved from server successful");
    return 0;
  }
  logError("QZQBT or Lumora application info not present");
  return 1;
}

bool ZqzApplication::parseApplicationInfoFromPath(const std::string& path) {
  wxmLog(kiva::TRACE, kComponent, "", "Parsing applications xml recieved from path:%s", path.c_str());
  XMLParser1 document;
  if (!document.initWithXMLPath(path)) {
    logError("Invalid/corrupt application info xml recieved");
    return false;
  }
  // The application is the root here, so the queries are those used on an entry cut out of a list.
  // The platform is stored but not compared with the requested one.
  readInto(document, "/application/version", zqzVersion);
  readInto(document, "/application/platform", zqzPlatform);
  wxmLog(kiva::TRACE, kComponent, "", "Parsing of applications xml recieved with %s on %s platform",
         zqzVersion.c_str(), zqzPlatform.c_str());
  return true;
}

}  // namespace webinstaller
