/*
 * Loads the install library once and asks it, through a single C entry point, whether a product is
 * installed. The constructor settles the library's path and looks up the entry point. A query then
 * turns its arguments into an XML request, passes the text to that function and reduces the answer
 * to true or false. Failures are logged and answered with false.
 */
#include "installengine/db/VXPKRInterfaceHelper.h"

#include "installengine/log/EngineLog.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser1.h"

namespace zarvo {
namespace {

constexpr const char kTag[] = "VXPKRInterfaceHelper";
constexpr const char kLibrary[] = "VXPKR.dylib";
constexpr const char kEntryPoint[] = "vxpkrGetProductInstallStatus";

}  // namespace

VXPKRInterfaceHelper* VXPKRInterfaceHelper::getInstance(const std::string& libraryFolder) {
  // The static is initialised exactly once, even with concurrent first callers, and is never
  // deleted, so the library and its function pointer stay usable until the process ends.
  static VXPKRInterfaceHelper* instance = new VXPKRInterfaceHelper(libraryFolder);
  return instance;
}

VXPKRInterfaceHelper::VXPKRInterfaceHelper(const std::string& libraryFolder) {
  using KIVAUtils::FileUtils;
  std::string path = libraryFolder;
  if (path.empty()) {
    // The runtime folder beside the running bundle: <bundle>/../../VXBox.
    if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, path) ||
        !FileUtils::GetParentDirectory(path) || !FileUtils::GetParentDirectory(path) ||
        !FileUtils::AppendPath(path, "VXBox")) {
      // A step that fails may leave a partly built path, which must not be searched.
      path.clear();
    }
  }
  path = FileUtils::JoinedPath(path, {kLibrary});
  // The common folder is tried whenever the first place lacks the library, so a folder named by
  // the caller is a preference and not a restriction.
  if (!FileUtils::PathExists(path)) {
    path.clear();
    if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) {
      path = FileUtils::JoinedPath(path, {"VXBox", kLibrary});
    } else {
      path.clear();
    }
  }
  // The pointer stays null when the file is missing, does not load or lacks the entry point.
  if (FileUtils::PathExists(path) && library_.loadLibraryWithPath(path))
    getProductInstallStatus_ =
        reinterpret_cast<GetProductInstallStatusFn>(library_.getMethodHandle(kEntryPoint));
}

std::string VXPKRInterfaceHelper::buildRequest(const std::string& qrpCode,
                                               const std::string& productVersion,
                                               const std::string& platform,
                                               const std::string& language, int users) {
  KIVAUtils::XMLParser1 document;
  KIVAUtils::ZDNode root = nullptr;
  KIVAUtils::ZDNode productInfo = nullptr;
  KIVAUtils::ZDNode requestInfo = nullptr;
  std::string request;
  // The order matters: a node must exist before children are added to it, and the chain stops at
  // the first failure, which returns an empty request.
  if (!document.initWithXMLString("<DriverInfo/>") || !document.getRootNode(root) ||
      !document.addChildToNode("ProductInfo", "", root, productInfo) ||
      !document.addChildToNode("QRPCode", qrpCode, productInfo) ||
      !document.addChildToNode("TabulaVersion", productVersion, productInfo) ||
      !document.addChildToNode("Platform", platform, productInfo) ||
      !document.addChildToNode("RequestInfo", "", root, requestInfo))
    return request;
  // An empty language adds no element, so the request then names no language at all.
  if (!language.empty()) document.addChildToNode("InstallLanguage", language, requestInfo);
  // A value that is neither of the two scopes adds no scope element.
  if (users == eCurrentUser)
    document.addChildToNode("CheckInSameUserContext", "true", requestInfo);
  else if (users == eAllUsers)
    document.addChildToNode("AllUsers", "true", requestInfo);
  document.getXMLString(request);
  return request;
}

bool VXPKRInterfaceHelper::isProductInstalledInLanguage(const std::string& qrpCode,
                                                        const std::string& productVersion,
                                                        const std::string& platform,
                                                        const std::string& language,
                                                        int users) {
  if (!library_.isLoaded()) {
    VX::engineLog(40, kTag, "VXPKR DLL is not loaded, something is wrong.");
    return false;
  }
  const std::string request = buildRequest(qrpCode, productVersion, platform, language, users);
  // Loading and symbol lookup can fail separately, so a loaded library does not prove that there
  // is a function to call.
  if (!getProductInstallStatus_) {
    VX::engineLog(40, kTag, "Could not get handle to VXPKR DLL :: vxpkrGetProductInstallStatus()");
    return false;
  }
  int installed = 0;
  const int result = getProductInstallStatus_(0, request.c_str(), &installed);
  // The caller gets the same false as for a product that is not installed; only the log tells the
  // two apart.
  if (result != 0) {
    VX::engineLog(40, kTag, "vxpkrGetProductInstallStatus() returned error - %d", result);
    return false;
  }
  return installed != 0;
}

}  // namespace zarvo
