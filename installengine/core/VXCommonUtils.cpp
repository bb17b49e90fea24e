#include "installengine/core/VXCommonUtils.h"

#include <filesystem>

#include "installengine/core/EngineLog.h"
#include "installengine/core/FolderResolver.h"
#include "installengine/core/shared/VXSharedUtils.h"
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

// Replaces the payload folder `node` (whose text is `folder`) of `parent`
// by one with the absolute path, appended as the parent's last child, when
// it is relative, names nothing that exists, or `force` is set. A relative
// folder is always taken beside the driver file: tested as it stands, it
// would be found in whatever folder the process happens to run in.
void rewriteEsdDirectory(
    XMLParser1& doc, ZDNode parent, ZDNode node, std::string folder, const std::string& basePath,
    bool force, const std::function<void(const std::string&, std::string&)>& makeAbsolute) {
  if (folder.empty() || (folder[0] == '/' && FileUtils::PathExists(folder) && !force)) return;
  doc.deleteNode(node);
  if (makeAbsolute)
    makeAbsolute(basePath, folder);
  else
    VXCommonUtils::getEsdAbsolutePath(basePath, folder);
  doc.addChildToNode("EsdDirectory", folder, parent);
}

}  // namespace

bool VXCommonUtils::AddPropertyForPathToken(VXProperty& bag, const std::string& token, bool) {
  std::string existing;
  if (bag.getProperty(token, existing)) return true;
  FileSystemPath path;
  const bool resolved = FolderResolver::ExpandPathKey(token, path);
  std::string value = kVXPropertyError;
  if (resolved) {
    value = path.AsNative();
    FileUtils::ConvertPathToOSPath(value);
  }
  bag.setProperty(token, value);
  return resolved;
}

bool VXCommonUtils::LoadOSDeterminedProperties(VXProperty& bag, bool flag) {
  for (const char* token : kMachineTokens) AddPropertyForPathToken(bag, token, flag);
  return true;
}

bool VXCommonUtils::LoadDeterminedProperties(VXProperty& bag, bool flag) {
  if (bag.getProperty("installLanguage").empty()) bag.setProperty("installLanguage", "en_US");
  LoadOSDeterminedProperties(bag, flag);
  for (const char* token : kFamilyTokens) AddPropertyForPathToken(bag, token, flag);
  return true;
}

void VXCommonUtils::getEsdAbsolutePath(std::string basePath, std::string& path) {
  std::string absolute;
  // A base that does not resolve is taken as written (the lookup gives it back).
  (void)FileUtils::getAbsoluteFilePath(basePath, absolute);
  // An empty part would leave the base's own folder as the path.
  if (!FileUtils::GetParentDirectory(absolute) || !FileUtils::AppendPath(absolute, path)) {
    path.clear();
    return;
  }
  FileUtils::ConvertPathToOSPath(absolute);
  path = absolute;
}

void VXCommonUtils::modifyRelativePathsInDriverXML(
    std::string basePath, std::string& driverXml, bool force,
    const std::function<void(const std::string&, std::string&)>& makeAbsolute) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(driverXml)) return;
  const std::string productQuery = "/DriverInfo/ProductInfo/EsdDirectory";
  ZDNode productInfo = doc.getNodeForXQuery("/DriverInfo/ProductInfo");
  ZDNode esd = doc.getNodeForXQuery(productQuery);
  std::string folder;
  if (productInfo && esd && doc.stringValueForXQuery(productQuery, folder))
    rewriteEsdDirectory(doc, productInfo, esd, folder, basePath, force, makeAbsolute);

  const std::string dependencyQuery = "/DriverInfo/ProductInfo/Dependencies/Dependency";
  int dependencies = 0;
  KIVAUtils::ZDNodeList list = doc.getNodeListForXQuery(dependencyQuery, &dependencies);
  for (int i = 0; i < dependencies; ++i) {
    ZDNode dependency = doc.getNodeAtIndexFromNodeList(list, i);
    // The dependency's own payload folders, read before any is replaced.
    const std::string childQuery =
        "(" + dependencyQuery + ")[" + std::to_string(i + 1) + "]/EsdDirectory";
    int count = 0;
    KIVAUtils::ZDNodeList children = doc.getNodeListForXQuery(childQuery, &count);
    std::vector<std::pair<ZDNode, std::string>> folders;
    for (int c = 0; c < count; ++c) {
      std::string text;
      doc.getNodeValueAtIndexFromNodeList(children, c, text);
      folders.emplace_back(doc.getNodeAtIndexFromNodeList(children, c), text);
    }
    for (const auto& [node, text] : folders)
      rewriteEsdDirectory(doc, dependency, node, text, basePath, force, makeAbsolute);
  }
  doc.getXMLString(driverXml);
}

bool VXCommonUtils::payloadFoldersLieInside(const std::string& driverXml, const std::string& media,
                                            std::string& outside) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(driverXml)) return true;
  std::vector<std::string> folders;
  for (const char* query : {"/DriverInfo/ProductInfo/EsdDirectory",
                            "/DriverInfo/ProductInfo/Dependencies/Dependency/EsdDirectory"}) {
    int count = 0;
    std::vector<std::string> found;
    doc.stringValueListForXQuery(query, found, &count);
    folders.insert(folders.end(), found.begin(), found.end());
  }
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::weakly_canonical(media, ec);
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    bool inside = !ec && !media.empty() && folder[0] == '/';
    if (inside) {
      std::error_code folderError;
      const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, folderError);
      auto r = root.begin();
      auto c = canonical.begin();
      for (; inside && r != root.end(); ++r, ++c)
        inside = c != canonical.end() && *r == *c;
      inside = inside && !folderError;
    }
    if (!inside) {
      outside = folder;
      return false;
    }
  }
  return true;
}

bool VXCommonUtils::IsAllowListedUrl(const std::string& url, std::vector<std::string>& prefixes) {
  return isAllowListedUrl(url, prefixes);
}

void VXCommonUtils::getPublicKey(std::string& key) { key = LUMORA_ENGINE_PUBLIC_KEY; }

void addProxyDetailsInDriverXml(std::string& driverXml, const std::string& proxyUserName,
                                const std::string& proxyPassword) {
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
  if (!user.empty() || !password.empty()) return;
  ZDNode root = nullptr;
  if (!doc.getRootNode(root) || !root) return;
  ZDNode driverInfo = doc.getNodeForXQuery("/DriverInfo");
  ZDNode requestInfo = driverInfo ? doc.getNodeForXQuery("/DriverInfo/RequestInfo") : nullptr;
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
  if (!requestInfo &&
      (!doc.getRootNode(root) || !root || !doc.addChildToNode("RequestInfo", "", root, requestInfo)))
    return;
  doc.addChildToNode("uiDisplayLanguage", appLocale, requestInfo);
  if (mode == ApplicationMode::EsdProduct || mode == ApplicationMode::EsdSuite)
    doc.addChildToNode("verifyZips", "true", requestInfo);
  XMLParser1 features;
  if (!featuresData.empty() && features.initWithXMLString(featuresData))
    doc.addChildToNode("FeaturesData", featuresData, requestInfo);
  doc.getXMLString(driverXml);
}
