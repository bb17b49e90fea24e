/*
 * Fills property bags with folder paths and edits driver XML held in memory, while the path,
 * address and key questions are passed straight on to shared helpers or a build setting. The two
 * free functions at the end share one pattern: parse the text, find or create the RequestInfo
 * node, add children to it, and write the document back into the same string as the last step. An
 * early return therefore leaves the caller's driver XML exactly as it came in.
 */
#include "installengine/core/VXCommonUtils.h"

#include <filesystem>
#include <utility>

#include "installengine/log/EngineLog.h"
#include "installengine/core/FolderResolver.h"
#include "utility-services/installshared/DriverXmlPaths.h"
#include "utility-services/installshared/VXSharedUtils.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

namespace {

using KIVAUtils::FileUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;

const char* const kMachineTokens[] = {
    "Common",         "ProgramFiles",       "SharedApplicationData", "SharedDocuments",
    "Utilities",      "StartMenu",          "StartMenuSubFolder",    "FontsFolder",
    "System32Folder", "UserRoamingAppData", "UserHome",              "UserDocuments",
    "UserLocalAppData", "UserFavorites",    "UserPictures",          "UserTemplates",
    "UserDesktop",    "SharedDesktop",      "Library",               "LibraryPreferences",
    "ScriptingAdditions", "UserPreferences", "UserCommon",
};
const char* const kFamilyTokens[] = {"ZarvoCommon", "ZarvoProgramFiles", "_KIVAHome"};

}  // namespace

// The bag is asked first, so a value the caller put there beforehand wins over the resolver. A
// token that cannot be resolved is still stored, with the error marker as its value, so later
// readers find an entry for it; the return value tells the two cases apart.
bool VXCommonUtils::AddPropertyForPathToken(VXProperty& bag, const std::string& token, bool) {
  std::string existing;
  if (bag.getProperty(token, existing)) return true;
  FileSystemPath path;
  const bool resolved = FolderResolver::ExpandPathKey(token, path);
  std::string value = kVXPropertyError;
  if (resolved) {
    value = path.AsNative();
    // Converted in place and only for a resolved folder; the error marker must reach the bag
    // unchanged so that it can be compared.
    FileUtils::ConvertPathToOSPath(value);
  }
  bag.setProperty(token, value);
  return resolved;
}

bool VXCommonUtils::LoadOSDeterminedProperties(VXProperty& bag, bool flag) {
  // The results are ignored on purpose of completeness: one token without a folder must not keep
  // the rest from being loaded.
  for (const char* token : kMachineTokens) AddPropertyForPathToken(bag, token, flag);
  return true;
}

bool VXCommonUtils::LoadDeterminedProperties(VXProperty& bag, bool flag) {
  // Only an empty language is replaced, so a caller that wants another one sets it before this
  // call.
  if (bag.getProperty("installLanguage").empty()) bag.setProperty("installLanguage", "en_US");
  LoadOSDeterminedProperties(bag, flag);
  for (const char* token : kFamilyTokens) AddPropertyForPathToken(bag, token, flag);
  return true;
}

void VXCommonUtils::getEsdAbsolutePath(std::string basePath, std::string& path) {
  installshared::getEsdAbsolutePath(std::move(basePath), path);
}

void VXCommonUtils::modifyRelativePathsInDriverXML(
    std::string basePath, std::string& driverXml, bool force,
    const std::function<void(const std::string&, std::string&)>& makeAbsolute) {
  installshared::modifyRelativePathsInDriverXML(std::move(basePath), driverXml, force, makeAbsolute);
}

bool VXCommonUtils::payloadFoldersLieInside(const std::string& driverXml, const std::string& media,
                                            std::string& outside) {
  return installshared::payloadFoldersLieInside(driverXml, media, outside);
}

bool VXCommonUtils::IsAllowListedUrl(const std::string& url, std::vector<std::string>& prefixes) {
  // The lower-case name is a separate free function, so this is no recursion.
  return isAllowListedUrl(url, prefixes);
}

void VXCommonUtils::getPublicKey(std::string& key) { key = LUMORA_ENGINE_PUBLIC_KEY; }

void addProxyDetailsInDriverXml(std::string& driverXml, const std::string& proxyUserName,
                                const std::string& proxyPassword) {
  // One non-empty value is enough to go on: user "u" with an empty password still writes both
  // elements, the second one empty.
  if (proxyUserName.empty() && proxyPassword.empty()) return;
  XMLParser1 doc;
  if (!doc.initWithXMLString(driverXml)) {
    installengine::engineLog(kiva::WARN, "WorkflowManager", "",
                             "Error in parsing driver XML. Proxy details not added.");
    return;
  }
  std::string user;
  std::string password;
  doc.stringValueForXQuery("/DriverInfo/RequestInfo/ProxyUserName", user);
  doc.stringValueForXQuery("/DriverInfo/RequestInfo/ProxyPassword", password);
  // Credentials in the file win as a pair. If it holds just a user name, nothing is added, so a
  // name from one source is never joined with a password from the other.
  if (!user.empty() || !password.empty()) return;
  ZDNode root = nullptr;
  if (!doc.getRootNode(root) || !root) return;
  ZDNode driverInfo = doc.getNodeForXQuery("/DriverInfo");
  ZDNode requestInfo = driverInfo ? doc.getNodeForXQuery("/DriverInfo/RequestInfo") : nullptr;
  // Parents are created before children: the DriverInfo node obtained here is what RequestInfo is
  // attached to on the next line. Each step runs only when its query found no node, and a failure
  // leaves before the string is rewritten.
  if (!driverInfo && !doc.addChildToNode("DriverInfo", "", root, driverInfo)) return;
  if (!requestInfo && !doc.addChildToNode("RequestInfo", "", driverInfo, requestInfo)) return;
  doc.addChildToNode("ProxyUserName", proxyUserName, requestInfo);
  doc.addChildToNode("ProxyPassword", proxyPassword, requestInfo);
  doc.getXMLString(driverXml);
}

void addFeaturesDataInDriverXml(std::string& driverXml, const std::string& appLocale,
                                ApplicationMode mode, const std::string& featuresData) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(driverXml)) return;
  ZDNode requestInfo = doc.getNodeForXQuery("/DriverInfo/RequestInfo");
  ZDNode root = nullptr;
  // The root is fetched only when RequestInfo is missing, and the new node goes directly beneath
  // it. The order of the tests matters, since the root must be known to be non-null before it is
  // used as a parent.
  if (!requestInfo &&
      (!doc.getRootNode(root) || !root || !doc.addChildToNode("RequestInfo", "", root, requestInfo)))
    return;
  doc.addChildToNode("uiDisplayLanguage", appLocale, requestInfo);
  if (mode == ApplicationMode::EsdProduct || mode == ApplicationMode::EsdSuite)
    doc.addChildToNode("verifyZips", "true", requestInfo);
  // This second parser serves only as a check that the text is well-formed; the text itself, not
  // its nodes, becomes the element's content. With "<a>" the check fails and FeaturesData is left
  // out, but the display language and the other additions are still written.
  XMLParser1 features;
  if (!featuresData.empty() && features.initWithXMLString(featuresData))
    doc.addChildToNode("FeaturesData", featuresData, requestInfo);
  doc.getXMLString(driverXml);
}
