// The application list and the package library of a launcher run.
#include <sys/stat.h>


#include "launcher/app/ApplicationFacade.h"
#include "launcher/app/QBTIngestWrapper.h"
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/WorkflowManager.h"
#include "launcher/evq/EVQWrapper.h"
#include "launcher/packages/PackageDownloads.h"
#include "launcher/packages/PackageLibrary.h"
#include "launcher/utilities/PKRHelperInterface.h"
#include "platform/processes/Processes.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"

using launcher::WorkflowManager;

using KIVAUtils::FileUtils;
using KIVAUtils::OSUtils;

namespace {

// Used both when the download never started and when it failed with no installed library to fall
// back on.
constexpr pkr_status kDownloadNotStarted = 201;
constexpr pkr_status kCopyFailed = 43;

// Follows links and treats any stat failure as absence; a folder of that name counts as present
// too.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Builds the path without testing that a file is there; an unknown common folder gives an empty
// path. When the emulation check answers yes, the result ends in Core/x86/ZarvoPKR.dylib instead
// of Core/ZarvoPKR.dylib.
std::string installedLibrary() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) return "";
  path = FileUtils::JoinedPath(path, {"Core"});
  if (QBTUtils::isProcessRunningIn32EmulationOnWinARM64()) path = FileUtils::JoinedPath(path, {"x86"});
  return FileUtils::JoinedPath(path, {"ZarvoPKR.dylib"});
}

// The traced run's candidate: beside the program's folder, in it, or installed.
std::string tracedCandidate() {
  std::string folder, path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, folder)) return installedLibrary();
  // For a folder /a/b the order is /a/Core/ZarvoPKR.dylib, /a/b/ZarvoPKR.dylib, then the installed
  // path, which is returned without an existence check.
  path = folder;
  if (!FileUtils::GetParentDirectory(path)) path.clear();
  path = FileUtils::JoinedPath(path, {"Core", "ZarvoPKR.dylib"});
  if (exists(path)) return path;
  path = FileUtils::JoinedPath(folder, {"ZarvoPKR.dylib"});
  if (exists(path)) return path;
  return installedLibrary();
}

}  // namespace

// Fetches the application list into the run's temporary folder, with the architecture and OS
// version in the query; if the version cannot be obtained, an empty string goes in. Success moves
// the run to state 8; failure goes through setQBTErrorState and returns false.
bool WorkflowManager::applicationXMLDownload() {
  QBTSessionProxy& s = *currSessProxy;
  OSUtils::OSArchitecture arch{};
  OSUtils::GetCurrentOSArchitecture(arch);
  OSUtils::OSVersion version{};
  std::string osVersion;
  if (OSUtils::GetCurrentOSVersion(version)) OSUtils::GetOSVersionStringFromOSVersion(version, osVersion);
  qbt::DownloadSource source;
  source.url = qbt::getResolvedPackageServiceUrl(
      s.productInfo.getPackageServiceUrl(),
      qbt::applicationListQuery(arch == OSUtils::OS_ARCH_ARM64, osVersion));
  source.folder = s.tempFolder;
  source.proxyUserName = s.proxyUserName;
  source.proxyPassword = s.proxyPassword;
  source.logger = pdmLogger_.get();
  // Recorded before the download, so the session names this path even when the download fails.
  s.applicationXmlPath = FileUtils::JoinedPath(s.tempFolder, {"applications.xml"});
  const qbt::DownloadResult r = qbt::downloadApplicationList(source, s.errorCode == 206);
  if (r.errorType != 0) {
    setQBTErrorState(qbt::getPKRErrorCodeForPDMErrorCode(r.errorType), r.recoverable, r.recoverable);
    return false;
  }
  s.state = 8;
  return true;
}

bool WorkflowManager::readApplicationInfoXML(const std::string& path) {
  QBTSessionProxy& s = *currSessProxy;
  // A list named from outside is read from a private copy; the named file stays.
  std::string list = path;
  const std::string own = FileUtils::JoinedPath(s.tempFolder, {"applications.xml"});
  // The comparison is on the text of the path, so another spelling of the run's own file is copied
  // as well.
  if (path != own) {
    const std::string folder = FileUtils::JoinedPath(s.tempFolder, {"named-list"});
    if (!qbt::copyIntoPrivateFolder(path, folder, "applications.xml", qbt::kMaxListBytes, list))
      return false;
  }
  qbt::ApplicationList read;
  if (!qbt::readApplicationInfoXML(list, s.installationMode,
                                   s.productInfo.getApplicationManifestUrl(), read))
    return false;
  // Replaced only after a successful read, so a failed one leaves the entries of an earlier list
  // in place.
  launcherEntryXml_ = read.launcherEntryXml;
  desktopAppEntryXml_ = read.desktopAppEntryXml;
  // The list's country code only fills a gap: one already known to EVQWrapper wins. Otherwise both
  // wrappers get the same value.
  if (!read.countryCode.empty() && EVQWrapper::getInstance()->countryCode().empty()) {
    EVQWrapper::getInstance()->setCountryCode(read.countryCode);
    QBTIngestWrapper::getInstance()->setCountryCode(read.countryCode);
  }
  return true;
}

// Finds the installed version and the one on offer and hands the pair to both wrappers. Having
// nothing installed is normal and gives an empty version; false comes back only when there is a
// desktop app entry whose version cannot be read.
bool WorkflowManager::setZQZVersions() {
  std::string app, common, xml, installed;
  // Without both folders nothing installed can be read: no installed version.
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, app) &&
      FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, common) &&
      versionComparator_.obtainInstalledPackagesVersionZqzk(app, xml, common)) {
    ZORPackageMap packages;
    if (versionComparator_.extractPackageInformationIntoMapZQZK(xml, false, packages)) {
      auto found = packages.find("ZQZK");
      // ZQZK64 is tried only when the map has no ZQZK key; a ZQZK key with a null package ends the
      // search with no version.
      if (found == packages.end()) found = packages.find("ZQZK64");
      if (found != packages.end() && found->second) installed = found->second->getVersionString();
    }
    // Runs after a failed extraction as well, since the map may already hold packages. The version
    // string was copied out before they go.
    ZORVersionComparator::deletePackages(packages);
  }
  ApplicationFacade::getInstance()->installedZQZVersion = installed;
  // Without a desktop app entry there is nothing to compare, so the wrappers' versions stay as
  // they were.
  if (desktopAppEntryXml_.empty()) return true;
  std::string available;
  if (!qbt::availableDesktopAppVersion(desktopAppEntryXml_, available)) return false;
  EVQWrapper::getInstance()->setZQZKVersions(installed, available);
  QBTIngestWrapper::getInstance()->setZQZKVersions(installed, available);
  return true;
}

// Picks the package library for this run, in order: one beside the program, the traced run's
// candidate, an installed one that is current, then a download. A true result means pkrPath_ names
// the private copy and the state is 11. The status argument is written only once a download has
// started, so the earlier exits leave the caller's value alone.
bool WorkflowManager::compareAndDownloadPKR(pkr_status& status) {
  QBTSessionProxy& s = *currSessProxy;
  // Every candidate is checked (state 11) and loaded (state 10) as a copy in
  // the run's private folder that nobody else can change in between.
  const std::string checked = FileUtils::JoinedPath(s.tempFolder, {"checked-library"});
  auto choose = [&](const std::string& candidate) {
    std::string copy;
    if (!qbt::copyIntoPrivateFolder(candidate, checked, "ZarvoPKR.dylib", qbt::kMaxLibraryBytes,
                                    copy)) {
      setQBTErrorState(kCopyFailed, false, false);
      return false;
    }
    pkrPath_ = copy;
    s.state = 11;
    return true;
  };

  std::string beside;
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, beside) &&
      FileUtils::GetParentDirectory(beside)) {
    beside = FileUtils::JoinedPath(beside, {"ZarvoPKR.dylib"});
    // No version is compared here, and a failed copy ends the search instead of moving on to the
    // next candidate.
    if (exists(beside)) return choose(beside);
  }
  if (lumora::platform::processes::selfIsTraced()) return choose(tracedCandidate());

  const std::string d = FileUtils::JoinedPath(s.tempFolder, {"QZQBT"});
  // Made afresh; a folder that cannot be made fails the download into it.
  (void)FileUtils::DeleteDirectoryAtPath(d, true);
  (void)FileUtils::CreateDirectoryAtPath(d);
  const std::string installed = installedLibrary();
  if (qbt::installedLibraryIsCurrent(installed, qbt::availableLibraryVersion(launcherEntryXml_)))
    return choose(installed);

  qbt::DownloadSource source;
  source.url = qbt::libraryManifestUrl(launcherEntryXml_);
  source.folder = d;
  source.proxyUserName = s.proxyUserName;
  source.proxyPassword = s.proxyPassword;
  source.logger = pdmLogger_.get();
  std::function<qbt::PauseAnswer()> onPause;
  // Only mode 3 can answer a pause; in other modes the callback stays empty.
  if (s.installationMode == 3) {
    onPause = [&s]() {
      qbt::PauseAnswer answer;
      switch (s.subState.load()) {
        case 0:
          answer.action = qbt::PauseAnswer::kStop;
          break;
        case 3:
        case 5:
          // Back to 0 so that one answer serves one pause: a later pause polled while this is
          // still 0 is told to stop. The credentials are read from the session again because
          // source holds those from before the pause.
          s.subState = 0;
          answer.action = qbt::PauseAnswer::kResume;
          answer.proxyUserName = s.proxyUserName;
          answer.proxyPassword = s.proxyPassword;
          break;
        case 4:
          // The 4 is left in place, because the check after the download needs it to end in state
          // 17.
          answer.action = qbt::PauseAnswer::kClose;
          break;
        default:
          answer.action = qbt::PauseAnswer::kKeepPolling;
          break;
      }
      return answer;
    };
  }
  const qbt::DownloadResult r = qbt::downloadPackageLibrary(source, onPause);
  if (!r.started) {
    // Reported, so state 9 does not start the download again without end.
    setQBTErrorState(kDownloadNotStarted, false, false);
    return false;
  }
  // Set before the close check, so a closed download also hands its code back.
  status = qbt::getPKRErrorCodeForPDMErrorCode(r.errorType);
  if (s.installationMode == 3 && s.subState == 4) {
    s.state = 17;
    return false;
  }
  // After a failed download the installed library serves even though it was not found current.
  // Both branches return false with the download's code in status; a successful fallback shows in
  // state 11.
  if (r.errorType != 0) {
    if (!exists(installed)) {
      setQBTErrorState(kDownloadNotStarted, false, false);
    } else {
      choose(installed);
    }
    return false;
  }
  return choose(qbt::libraryInDownloadFolder(d));
}

bool WorkflowManager::loadPKRDll() {
  // Only the copy state 11 checked is loaded, in every installation mode.
  return currSessProxy->pkrLibrary && currSessProxy->pkrLibrary->loadMethods(pkrPath_);
}

std::string WorkflowManager::getPKRErrorCodeString(pkr_status status) {
  return qbt::getPKRErrorCodeString(status);
}

// Each call gets its own printer, so no progress held in that object carries over to the next.
int32_t WorkflowManager::execute(zarvo::PackageDownloadManager::PDMInterceptType& type, void* data,
                                 uint32_t size) {
  qbt::PdmProgressPrinter printer;
  return printer.execute(type, data, size);
}
