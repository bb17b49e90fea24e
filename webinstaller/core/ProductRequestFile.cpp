// The product request file handed to the desktop app: which product to show
// and in which context. The file is private to the console user: it lies in
// a folder of that user's alone (0700, checked on the open folder, never
// through a link) and is written as a temporary file renamed over the name,
// mode 0600, so nobody else can plant or rewrite the request.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders/FolderWalk.h"
#include "platform/users/Users.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/RunManagers.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowEvents.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "ConfigXml";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The owner the file is given to: the console user, else this process's user.
void requestOwner(uid_t& uid, gid_t& gid) {
  uid = ::geteuid();
  gid = ::getegid();
  lumora::platform::users::ConsoleUser console;
  if (lumora::platform::users::consoleUser(console) && console.known) {
    uid = console.uid;
    gid = console.gid;
  }
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Writes `text` as `path` in the folder, which is made when missing; false
// when the folder is not a real folder of the owner alone.
bool writePrivateFile(const std::string& path, const std::string& text) {
  const std::string folder = folderOf(path);
  const std::string name = path.substr(folder.size() + 1);
  if (folder.empty() || name.empty()) return false;
  uid_t uid;
  gid_t gid;
  requestOwner(uid, gid);
  // The folder lies in the user's home: it is reached and made by
  // descriptor, and handed to the user on that descriptor, so a link the
  // user put in its path is never followed.
  const lumora::platform::folders::Owner owner{uid, gid};
  Fd dir;
  dir.fd = lumora::platform::folders::makeFolder(folder, 0700, ::geteuid() != uid ? &owner : nullptr,
                                                 nullptr, false)
               .release();
  struct stat st {};
  if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 077) != 0)
    return false;

  std::string suffix;
  KIVAUtils::StringUtils::GUIDString(suffix);
  const std::string temporary = "." + name + "." + suffix;
  Fd file;
  file.fd = ::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0600);
  if (file.fd < 0) return false;
  bool ok = ::fchmod(file.fd, 0600) == 0 && (::geteuid() == uid || ::fchown(file.fd, uid, gid) == 0);
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(file.fd) == 0;
  // The rename replaces whatever lies at the name, a link too, without following it.
  ok = ok && ::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir.fd, temporary.c_str(), 0);
    return false;
  }
  ::fsync(dir.fd);
  return true;
}

}  // namespace

bool ConfigXml::createProductXml(const std::string& path, bool addActionList, bool addQrpCode) {
  wxmLog(kiva::INFO, kComponent, "", "Inside createProductXml. addActionList(%d) addQrpCode(%d)",
         addActionList ? 1 : 0, addQrpCode ? 1 : 0);
  KIVAUtils::XMLParser1 xml;
  if (!xml.initWithXMLString("<product_info></product_info>")) {
    wxmLog(kiva::WARN, kComponent, "", "Could not make root node with initWithString");
    return false;
  }
  KIVAUtils::ZDNode root = nullptr;
  if (!xml.getRootNode(root) || !root) {
    wxmLog(kiva::WARN, kComponent, "", "Not able to retrieve rootnode of uriInfoXml");
    return false;
  }

  WorkflowEvents* workflow = run::workflow();
  const int32_t state = workflow ? workflow->getCurrentState() : 0;
  const bool infoSent = run::productInfoSent();
  InterfaceLayer* layer = interfaceLayer();

  bool productCodeWritten = false;
  if (addQrpCode && !isDesktopAppOnlyInstall()) {
    if (!(infoSent && isInAppInstaller() && state == WorkflowEvents::LAUNCH_QZD)) {
      xml.addChildToNode("QRPCode", getQrpCode(), root);
      productCodeWritten = true;
    }
  } else if (addQrpCode) {
    const std::string secondary = getSecondaryQrpCode();
    if (!secondary.empty()) xml.addChildToNode("QRPCode", secondary, root);
  }
  if (productCodeWritten && layer && layer->isTranslationModeEnabled())
    xml.addChildToNode("skipTranslatedAppDialog", "true", root);
  if (state != WorkflowEvents::LAUNCH_ZDS) {
    wxmLog(kiva::INFO, kComponent, "", "Inside createProductXml. Adding params for QZD UI");
    KIVAUtils::ZDNode list = nullptr;
    if (xml.addChildToNode("refProductList", "", root, list) && list && layer)
      for (const std::string& product : layer->getRefProductList())
        xml.addChildToNode("refProduct", product, list);
  }
  if (addActionList) xml.addChildToNode("actionList", getActionList(), root);
  xml.addChildToNode("locale", getLocale(), root);
  std::string generated;
  xml.addChildToNode("context_guid", getContextGuid(generated), root);
  xml.addChildToNode("context_params", getContextParamsValue(), root);
  const std::string userGuid = getUserGuid();
  if (!infoSent && !userGuid.empty()) xml.addChildToNode("context_user_guid", userGuid, root);
  const std::string comName = getContextComName();
  xml.addChildToNode("context_com_name", comName.empty() ? "QZI" : comName, root);
  const std::string svcName = getContextSvcName();
  if (!svcName.empty()) xml.addChildToNode("context_svc_name", svcName, root);
  const std::string origin = getContextOrigin();
  xml.addChildToNode("context_origin", origin.empty() ? "QZI" : origin + ":QZI", root);
  xml.addChildToNode("context_qzd_installation_mode", run::updateMode() ? "update" : "fresh",
                     root);
  xml.addChildToNode("showCME", "true", root);

  std::string text;
  if (!xml.getXMLString(text) || !writePrivateFile(path, text)) {
    wxmLog(kiva::WARN, kComponent, "", "Could not write xml at path=\"%s\"", path.c_str());
    return false;
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside createProductXml. ProductXml data : %s", text.c_str());
  return true;
}

}  // namespace webinstaller
