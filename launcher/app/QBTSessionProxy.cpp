/*
 * Builds, equips and tears down the state that one launcher run shares. The constructor makes just
 * the logger and touches the ingest client, so the library, folder, bridge and dictionary exist
 * only after init, whose false result means the folder or the dictionary is missing. Teardown
 * finalizes the package library first, then deals with the application list, then the temporary
 * folder and the bridge.
 */
#include "launcher/app/QBTSessionProxy.h"

#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/utilities/PKRHelperInterface.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "platform/dialogs/Dialogs.h"
#include "utility-services/bridge/CommBridgeImpl.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;

namespace {
// True when `path` names an entry directly or deeper inside `folder`, both
// canonical: the record deletes an application list only in its own folder.
bool liesInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty()) return false;
  std::string canonicalFolder, canonicalParent;
  char* f = realpath(folder.c_str(), nullptr);
  if (!f) return false;
  canonicalFolder = f;
  free(f);
  std::string parent = path;
  // The parent is resolved instead of the path itself, so a list that is a symbolic link is judged
  // by where the link lies, not by its target.
  if (!FileUtils::GetParentDirectory(parent)) return false;
  char* p = realpath(parent.c_str(), nullptr);
  if (!p) return false;
  canonicalParent = p;
  free(p);
  // The added slash keeps siblings out: with the folder /tmp/run, a parent /tmp/run/a matches
  // while /tmp/run2 does not.
  return canonicalParent == canonicalFolder ||
         canonicalParent.compare(0, canonicalFolder.size() + 1, canonicalFolder + "/") == 0;
}
}  // namespace

QBTSessionProxy::QBTSessionProxy()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "ZQZ", "QBT", "QBTSessionProxy")) {
  QBTIngestWrapper::getInstance();
}

QBTSessionProxy::~QBTSessionProxy() {
  if (pkrLibrary) {
    pkrLibrary->finalize();
    pkrLibrary = nullptr;
  }
  // This has to precede the folder's deletion below, because liesInside resolves tempFolder on
  // disk and answers false once it is gone.
  if ((installationMode == 0 || installationMode == 3 || installationMode == 4) &&
      !applicationXmlPath.empty()) {
    if (liesInside(applicationXmlPath, tempFolder)) {
      int error = 0;
      zorOSUtilities::utilDeleteFile(applicationXmlPath, error);
    } else {
      logger_->info("The application list %s lies outside the run's folder; it is kept",
                    applicationXmlPath.c_str());
    }
  }
  bool isDirectory = false;
  if (!tempFolder.empty() && FileUtils::PathExists(tempFolder, isDirectory) && isDirectory)
    (void)FileUtils::DeleteDirectoryAtPath(tempFolder, true, false, nullptr, false, true);  // best effort
  delete helperBridge;
  helperBridge = nullptr;
}

bool QBTSessionProxy::init() {
  pkrLibrary = &PKRHelperInterface::getInstance();
  const bool haveFolder = zorOSUtilities::utilCreateAndGetTempFolderPath(tempFolder);
  if (!haveFolder) {
    // An empty path makes the destructor skip the folder's deletion; the bridge and the dictionary
    // are still set up.
    tempFolder.clear();
    errorCode = 305;
  }
  helperBridge = new CommBridgeImpl();
  const bool haveDictionary = utils.initKStringDict("", tempFolder);
  return haveFolder && haveDictionary;
}

void QBTSessionProxy::setCmdLineArg(int argc, const char* const* argv) {
  commandLine.parseCommandLineArguments(argc, argv);
}

void QBTSessionProxy::showErrorAlert(const std::string& titleKey, const std::string& messageKey,
                                     const std::string& buttonKey) {
  std::string title, message, button;
  utils.getKstring(titleKey, title);
  utils.getKstring(messageKey, message);
  utils.getKstring(buttonKey, button);
  logger_->error("", "Showing the alert: %s", title.c_str());
  lumora::platform::dialogs::displayStopAlert(title, message, button);
}
