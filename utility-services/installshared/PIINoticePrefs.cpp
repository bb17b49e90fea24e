#include "utility-services/installshared/PIINoticePrefs.h"

#include <sys/stat.h>

#include "platform/fileio/FileIO.h"
#include "platform/folders/Folders.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace installshared {

using KIVAUtils::FileUtils;

std::string piiNoticePrefsPath() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_APP_SUPPORT, path) ||
      !FileUtils::AppendPath(path, "Zarvo/PII/com.zarvo.pii.prefs"))
    return std::string();
  return path;
}

bool readPIINoticeShown(const std::string& path) {
  bool isDirectory = false;
  if (path.empty() || !FileUtils::PathExists(path, isDirectory)) return false;
  if (isDirectory) {
    (void)FileUtils::DeleteDirectoryAtPath(path, true);  // best effort: the next write replaces it
    return false;
  }
  KIVAUtils::XMLParser1 prefs;
  if (!prefs.initWithXMLPath(path)) return false;
  std::string shown;
  prefs.stringValueForXQuery("/prefs/property[@key='piiNoticeShown']", shown);
  return KIVAUtils::StringUtils::ToLower(shown) == "yes";
}

bool writePIINoticePrefs(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& properties) {
  if (path.empty()) return false;
  std::vector<std::string> created;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    std::string parent = path;
    if (!FileUtils::GetParentDirectory(parent)) return false;
    // Each of these failing makes the write below fail, which reports it.
    (void)lumora::platform::folders::makeFolders(parent, 0755, &created);
  } else if (S_ISDIR(st.st_mode)) {
    (void)FileUtils::DeleteDirectoryAtPath(path, true);
  } else {
    // A file, or a link, which goes itself and is never followed.
    (void)FileUtils::DeleteFileAtPath(path);
  }
  KIVAUtils::XMLParser1 doc;
  KIVAUtils::ZDNode root = nullptr;
  std::string content;
  bool built = doc.initWithXMLString("<prefs/>") && doc.getRootNode(root) && root;
  for (const auto& [key, value] : properties) {
    KIVAUtils::ZDNode node = nullptr;
    built = built && doc.addChildToNode("property", value, root, node) &&
            doc.addAttributeToNode(node, "key", key);
  }
  built = built && doc.getXMLString(content);
  // Links are not followed: a root writer must not write where a planted link points.
  const bool written =
      built && FileUtils::CheckFileType(path, true, false) != FileUtils::FILE_TYPE_PARENT_SYMLINK &&
      lumora::platform::fileio::writeFileAtomically(path, content, 0600);
  if (written) created.push_back(path);
  lumora::platform::folders::handToHomeOwner(created);
  return written;
}

}  // namespace installshared
