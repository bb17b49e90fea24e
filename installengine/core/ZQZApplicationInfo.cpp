/*
 * Reduces the applications list to two QZQBT strings and one Lumora XML string. The public entry
 * point clears the three fields, runs the private parse, and clears them again if it fails, so
 * callers get a full set or an empty one. Parsing walks the list's application elements and loads
 * each as an XML document of its own, which is why the inner queries start at /application,
 * /packageSet or /package. Both elements must pass the package size check before their name is
 * looked at.
 */
#include "installengine/core/ZQZApplicationInfo.h"

#include "installengine/log/EngineLog.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;
using KIVAUtils::ZDNodeList;

namespace {

constexpr const char* kComponent = "ZqzApplication";

#define APPLOG(level, ...) installengine::engineLog(level, kComponent, "", __VA_ARGS__)

// Returns false so that a caller can log and give up in one return statement. The text goes in as
// an argument of "%s", so a percent sign in it is not read as a format.
bool fail(const char* text) {
  APPLOG(kiva::ERROR, "%s", text);
  return false;
}

// Every package of every package set of the application must state its size.
bool packagesHaveSizes(XMLParser1& application) {
  // With a count of 0 the loop is skipped, so an application without package sets passes.
  int setCount = 0;
  ZDNodeList sets = application.getNodeListForXQuery("/application/packageSets/packageSet", &setCount);
  for (int s = 0; s < setCount; ++s) {
    std::string setXml;
    if (!application.getXMLStringOfNode(application.getNodeAtIndexFromNodeList(sets, s), setXml))
      return fail("Error in getting XML string of packageSet");
    XMLParser1 set;
    if (!set.initWithXMLString(setXml)) return fail("Invalid/corrupt application xml");
    int packageCount = 0;
    ZDNodeList packages = set.getNodeListForXQuery("/packageSet/packages/package", &packageCount);
    for (int p = 0; p < packageCount; ++p) {
      std::string packageXml;
      if (!set.getXMLStringOfNode(set.getNodeAtIndexFromNodeList(packages, p), packageXml))
        return fail("Error in getting XML string of package");
      XMLParser1 package;
      if (!package.initWithXMLString(packageXml)) return fail("Invalid/corrupt application xml");
      // Only the presence of the element is tested; its value is not read here.
      if (!package.nodeExistsXQuery("/package/assetSize"))
        return fail("package size tag not found in application xml");
    }
  }
  return true;
}

}  // namespace

bool ZQZApplicationInfo::parseApplicationInfoXML(const std::string& xml) {
  qzqbtVersion.clear();
  qzqbtManifestUrl.clear();
  lumoraApplicationXML.clear();
  // parse fills the fields as it goes, so a QZQBT entry may already be stored when the Lumora
  // entry turns out to be bad; the second clearing removes such leftovers.
  if (parse(xml)) return true;
  qzqbtVersion.clear();
  qzqbtManifestUrl.clear();
  lumoraApplicationXML.clear();
  return false;
}

bool ZQZApplicationInfo::parse(const std::string& xml) {
  APPLOG(kiva::TRACE, "Parsing applications xml recieved from server");
  XMLParser1 list;
  if (!list.initWithXMLString(xml))
    return fail("Invalid/corrupt application info xml recieved from server");

  std::string cdnXml;
  if (ZDNode cdn = list.getNodeForXQuery("/applications/cdn")) list.getXMLStringOfNode(cdn, cdnXml);
  std::string secure;
  list.stringValueForXQuery("/applications/cdn/secure", secure);

  int count = 0;
  ZDNodeList applications = list.getNodeListForXQuery("/applications/application", &count);
  // Only the number is checked here. Two QZQBT entries would get past this and fail at the end,
  // where the Lumora text is still empty.
  if (count != 2) {
    APPLOG(kiva::ERROR, "Invalid number of application nodes in application info xml: %d", count);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    std::string applicationXml;
    if (!list.getXMLStringOfNode(list.getNodeAtIndexFromNodeList(applications, i), applicationXml))
      return fail("Error in getting XML string of application node");
    XMLParser1 application;
    if (!application.initWithXMLString(applicationXml)) return fail("Invalid/corrupt application xml");
    if (!packagesHaveSizes(application)) return false;
    std::string name;
    if (!application.stringValueForXQuery("/application/name", name))
      return fail("Application name tag not found in application xml");
    if (name == "QZQBT") {
      const std::string package = "/application/packageSets/packageSet/packages/package/";
      // The results of these two queries are not checked, because the emptiness test after the
      // loop catches a missing value.
      application.stringValueForXQuery(package + "version", qzqbtVersion);
      application.stringValueForXQuery(package + "manifestUrl", qzqbtManifestUrl);
      if (!qzqbtManifestUrl.empty() && qzqbtManifestUrl[0] == '/')
        qzqbtManifestUrl = secure + qzqbtManifestUrl;
    } else if (name == "Lumora") {
      ZDNode root = nullptr;
      XMLParser1 cdn;
      ZDNode cdnRoot = nullptr;
      // A copy of the list's cdn element, moved from a document of its own.
      if (!cdnXml.empty() && cdn.initWithXMLString(cdnXml) && cdn.getRootNode(cdnRoot) &&
          application.getRootNode(root))
        application.addChildToNode(cdnRoot, root);
      // Serialized after the cdn element is attached, so that the copy is part of the text. A list
      // without a cdn element is no failure: the application is then stored without one.
      application.getXMLString(lumoraApplicationXML);
    }
  }
  if (qzqbtVersion.empty() || qzqbtManifestUrl.empty() || lumoraApplicationXML.empty())
    return fail("QZQBT or Lumora application info not present");
  APPLOG(kiva::TRACE, "Parsing of applications xml recieved from server successful");
  return true;
}
