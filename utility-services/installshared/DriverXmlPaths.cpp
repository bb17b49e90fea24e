#include "utility-services/installshared/DriverXmlPaths.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "utility/FileUtils.h"
#include "utility/XMLParser1.h"

namespace installshared {

namespace {

using KIVAUtils::FileUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;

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
    getEsdAbsolutePath(basePath, folder);
  doc.addChildToNode("EsdDirectory", folder, parent);
}

}  // namespace

void getEsdAbsolutePath(std::string basePath, std::string& path) {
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

void modifyRelativePathsInDriverXML(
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

std::vector<std::string> payloadFolders(const std::string& driverXml) {
  std::vector<std::string> folders;
  XMLParser1 doc;
  if (!doc.initWithXMLString(driverXml)) return folders;
  for (const char* query : {"/DriverInfo/ProductInfo/EsdDirectory",
                            "/DriverInfo/ProductInfo/Dependencies/Dependency/EsdDirectory"}) {
    int count = 0;
    std::vector<std::string> found;
    doc.stringValueListForXQuery(query, found, &count);
    folders.insert(folders.end(), found.begin(), found.end());
  }
  return folders;
}

bool payloadFoldersLieInside(const std::string& driverXml, const std::string& media,
                                            std::string& outside) {
  const std::vector<std::string> folders = payloadFolders(driverXml);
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

}  // namespace installshared
