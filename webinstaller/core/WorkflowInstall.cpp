// The desktop app's install through the package library: finding, checking
// and loading the library, running its install workflow, and translating
// its progress and errors for the page, the record and analytics.
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/pkr/PKRLibraryInterface.h"
#include "installrecord/DesktopAppRecord.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/crypto/CheckedLibraryCopy.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/AssetDownloader.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

using KIVAUtils::CryptUtils;
using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;

namespace {

constexpr const char* kComponent = "WorkflowManager";
constexpr const char* kLibraryName = "ZarvoPKR.dylib";
// Also a selector: getElapsedTime measures from the install's start when given this name, and from
// the download's start for any other.
constexpr const char* kInstallEndEvent = "ZQZK_BOOTSTRAP_INSTALL_END";
using Lock = std::lock_guard<std::recursive_mutex>;
using Params = InterfaceLayer::EventParams;

// Both take the address of the caller's pointer: the first fills it with the library's text, the
// second takes the same address to free it.
typedef int (*GetInstallStatusFn)(char** xml);
typedef void (*FreeStringFn)(char** text);

// Wall-clock time in whole seconds, so spans shorter than a second are lost and a changed clock
// can make a span negative; getElapsedTime allows for both.
int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// A new 0700 folder of the root's tmp, removed with the object.
class PrivateFolder {
 public:
  // path_ is set only when mkdir itself made the folder. mkdir fails on a name that exists, so a
  // folder somebody else made is never taken over; the user of the object has to test for an empty
  // path.
  PrivateFolder() {
    std::string id;
    StringUtils::GUIDString(id);
    const std::string folder = FileUtils::JoinedPath(lumora::platform::sysPath("/tmp"), {id});
    if (::mkdir(folder.c_str(), 0700) == 0) path_ = folder;
  }
  // Runs at every return of downloadAndLoadPKR, also after a successful load, so the path of the
  // checked copy must not be kept or opened again later.
  ~PrivateFolder() {
    if (!path_.empty()) (void)FileUtils::DeleteDirectoryAtPath(path_, true);  // best effort
  }
  // A second object with the same path would delete the folder while the first still uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// Thread entry. The argument is ignored: the manager comes from the context, which must still hold
// it when the thread starts.
void WorkflowManager::downloadPKRThreadProc(void* /*manager*/) {
  ApplicationContext::getInstance()->workflowManager->handleDownloadPKRState();
}

// Gets the library loaded, then moves the machine to INSTALL_ZQZ. The install itself does not
// start here: the new state is only stored and synced. Each early return leaves the state as it
// was.
void WorkflowManager::handleDownloadPKRState() {
  wxmLog(kiva::INFO, kComponent, "", "Inside handleDownloadPKRState");
  if (!downloadAndLoadPKR()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside handleDownloadPKRState, Failed in download or load PKR ");
    return;
  }
  if (lwtRunning) {
    wxmLog(kiva::WARN, kComponent, "", "Inside handleDownloadPKRState, Lwt Workflow in progress");
    return;
  }
  // The starting point of the scale progressCallback uses, where the library's 0 percent is shown
  // as 5.
  setProgress(5);
  {
    // Test and assignment share one hold of the lock. Released in between, a quit could set
    // TERMINATE_QBT just after the test and be overwritten by INSTALL_ZQZ.
    Lock lock(recordLock);
    // A quit (or a fatal error) while the library came keeps the run's end:
    // no install starts after it.
    if (workflowData.state == TERMINATE_QBT || workflowData.state == FATAL_ERROR_STATE) {
      wxmLog(kiva::INFO, kComponent, "", "Inside handleDownloadPKRState, the workflow moved on; no install");
      return;
    }
    workflowData.state = INSTALL_ZQZ;
  }
  syncWorkflowData();
}

// Picks the library from one of three places: the app's own resources (install modes 1 and 5), the
// machine's installed copy when it is new enough, or a download. Whatever the place, the file then
// goes through the same private copy, certificate check and load, and true is returned only once
// it is loaded.
bool WorkflowManager::downloadAndLoadPKR() {
  ApplicationContext* context = ApplicationContext::getInstance();
  std::string library;
  if (context->installMode == 1 || context->installMode == 5) {
    // Unknown, the path stays empty and the load below fails as for a missing file.
    if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, library)) {
      library = FileUtils::JoinedPath(library, {"resources", kLibraryName});
    } else {
      wxmLog(kiva::ERROR, kComponent, "", "Failed to get current app directory path");
      library.clear();
    }
  } else {
    // Without a temp folder there is nowhere to put the machine's copy or the download, so the run
    // ends here with error 43.
    std::string work = context->getTempLocation();
    if (work.empty()) {
      handleWorkflowError(43, false);
      return false;
    }
    work = FileUtils::JoinedPath(work, {"QZQBT"});
    // Made afresh; the copy or download into it fails when it cannot be.
    if (FileUtils::PathExists(work)) (void)FileUtils::DeleteDirectoryAtPath(work, true);
    (void)FileUtils::CreateDirectoryAtPath(work);

    // The lowest version accepted from the machine. A library that is equal or newer is reused and
    // saves the download.
    StringUtils::PackageVersion required{};
    StringUtils::GetPackageVersionFromPackageVersionString(zqzApplication.qbtVersion, required);
    std::string machine;
    // Unknown, the machine's library counts as not found.
    if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, machine)) {
      machine = FileUtils::JoinedPath(machine, {"Core", kLibraryName});
    } else {
      machine.clear();
    }
    StringUtils::PackageVersion installed{};
    if (!FileUtils::PathExists(machine)) {
      wxmLog(kiva::INFO, kComponent, "", "MachinePKRDLL not found at location: %s", machine.c_str());
    } else if (!FileUtils::GetDynamicLibraryVersion(machine, installed)) {
      wxmLog(kiva::INFO, kComponent, "", "Failed to get the MachinePKRDLL version from location: %s",
             machine.c_str());
    } else if (StringUtils::ComparePackageVersion(installed, required) != -1) {
      // Any result but -1 lands here, so an equal version counts as good enough. With 2.1
      // required, 2.1 and 2.2 are copied, while 2.0 leaves the path empty and leads to the
      // download.
      const std::string target = FileUtils::JoinedPath(work, {kLibraryName});
      // A failed copy ends the run; it does not fall back to the download.
      if (!FileUtils::CopyFileFromSourceToDestination(machine, target, true)) {
        wxmLog(kiva::INFO, kComponent, "", "failed to copy pkr library from machine to %s",
               target.c_str());
        handleWorkflowError(43, false);
        return false;
      }
      wxmLog(kiva::INFO, kComponent, "", "PKR dll is latest on machine");
      library = target;
    }
    // Still empty when the machine's library is absent, has no readable version or is older than
    // required.
    if (library.empty()) {
      AssetDownloader downloader;
      if (!downloader.downloadPackage(zqzApplication.qbtManifestUrl, work, false)) {
        wxmLog(kiva::ERROR, kComponent, "", "Failed in download PKR ");
        return false;
      }
      // The library is expected beside the package's single pkrx file: with only work/a/b.pkrx
      // found, the path becomes work/a/ZarvoPKR.dylib. With none or several, it is looked for
      // directly in the work folder.
      std::vector<std::string> found;
      FileUtils::GetFilePathsWithExtensionAtPath(work, "pkrx", found, true);
      library = work;
      if (found.size() == 1) {
        library = found[0];
        if (!FileUtils::GetParentDirectory(library)) library.clear();
      }
      library = FileUtils::JoinedPath(library, {kLibraryName});
    }
  }

  // Checked and loaded only as a private copy, so nobody can change the file
  // between the check and the load.
  PrivateFolder folder;
  // From here on the check and the load use this path alone; the original path serves only the log
  // messages. Going back to it below would undo the protection of the private copy.
  std::string copy;
  if (folder.path().empty() ||
      !KIVAUtils::copyIntoPrivateFolder(library, folder.path(), kLibraryName,
                                        KIVAUtils::CheckedLibraryCopy::kMaxLibraryBytes, copy)) {
    wxmLog(kiva::ERROR, kComponent, "", "failed to copy pkr library %s to a private folder",
           library.c_str());
    handleWorkflowError(43, false);
    return false;
  }
  // Two separate failures: error 42 when no certificate chain can be read from the copy, 72 when a
  // chain is there but is not accepted. Both return before the load, so no code of a refused
  // library runs.
  std::string chain;
  if (CryptUtils::GetFileDSCANameChain(copy, chain) != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "could not get the CANameChain of the library %s",
           library.c_str());
    handleWorkflowError(42, false);
    return false;
  }
  if (!CryptUtils::VerifyZarvoChainCertificate(chain)) {
    wxmLog(kiva::ERROR, kComponent, "",
           "PKR Validation Failed:Process certificate didnt match to Zarvo certificate! CANameChain: %s",
           chain.c_str());
    handleWorkflowError(72, false);
    return false;
  }
  wxmLog(kiva::INFO, kComponent, "", "PKR validation successful");
  wxmLog(kiva::TRACE, kComponent, "", "Loading PKR from path %s", copy.c_str());
  if (!packageLibrary.loadLibraryWithPath(copy)) {
    // The text is set before the error is handled, so it is already in place when
    // handleWorkflowError runs with the general code 1.
    setErrorCode("PKRLoadFailure");
    handleWorkflowError(1, false);
    return false;
  }
  return true;
}

// Thread entry; like downloadPKRThreadProc it takes the manager from the context and not from the
// argument.
void WorkflowManager::InstallThreadProc(void* /*manager*/) {
  ApplicationContext::getInstance()->workflowManager->runInstallWorkflow();
}

// Runs the library's workflow and waits for it. While the start call is running, the library
// reports through progressCallback; its final status then picks the next state: 215 or a confirmed
// quit gives TERMINATE_QBT, 0 and 6 give POST_ZQZ_INSTALL_ADMIN, and the rest give
// FATAL_ERROR_STATE. The library must have been loaded by downloadAndLoadPKR first.
void WorkflowManager::runInstallWorkflow() {
  ApplicationContext* context = ApplicationContext::getInstance();
  InterfaceLayer* layer = interfaceLayer();
  // An effective id that is neither root nor the real user's is switched back to the real one
  // before the library runs. An effective root id is kept. A failed switch is logged and the
  // install goes on.
  const uid_t euid = ::geteuid();
  const uid_t uid = ::getuid();
  if (euid != 0 && euid != uid) {
    wxmLog(kiva::INFO, kComponent, "", "Mismatch in euid: %d and uid:%d", static_cast<int>(euid),
           static_cast<int>(uid));
    if (::seteuid(uid) != 0)
      wxmLog(kiva::ERROR, kComponent, "", "seteuid failed: %s", std::strerror(errno));
  }
  wxmLog(kiva::INFO, kComponent, "", "Installing latest Zarvo Lumora");
  // A request left from before would be answered at the first callback: an old PKR_REQUEST_QUIT,
  // for example, would end the new install at once.
  setPackageLibraryRequest(PKR_REQUEST_NONE);

  // The texts outlive the call: the library reads them on its own threads.
  std::string user, password;
  context->getProxyCredentials(user, password);
  // A copy of its own, because the request holds only a bare pointer into the text; it also serves
  // the completion record at the end.
  const std::string applicationXml = zqzApplication.zqzApplicationXml;
  // Zeroed first, so fields not set below reach the library as zero or null.
  PKRRequestInfo request{};
  request.kind = context->installMode;
  request.progressCallback = &WorkflowManager::updateProgressCallbackProc;
  request.applicationXML = applicationXml.c_str();
  request.proxyUserName = user.c_str();
  request.proxyPassword = password.c_str();
  void* out = nullptr;

  // The completion record goes first and comes back last: a run killed in
  // between leaves the desktop app counting as not installed.
  const std::string desktopFolder = lumora::installrecord::desktopAppFolder();
  // Remembers whether the record was complete before beginInstall. It matters for status 6, where
  // the record is written back only if it was there at the start.
  bool wasComplete = false;
  std::string recordError;
  if (!lumora::installrecord::beginInstall(desktopFolder, wasComplete, recordError))
    wxmLog(kiva::ERROR, kComponent, "", "%s", recordError.c_str());

  int32_t status = 0;
  std::string sourcePath;
  context->commandLineParser.getValueForArgument("sourcePath", sourcePath);
  // The source path is passed on only in install mode 1. In other modes the argument is ignored
  // and the plain start function is used.
  if (!sourcePath.empty() && context->installMode == 1) {
    wxmLog(kiva::INFO, kComponent, "", "Passing sourcePath information to PKR");
    // The path is wrapped as data for the library: "/Volumes/Kit" becomes a sourcePath element
    // with that text inside data.
    KIVAUtils::XMLParser1 data(nullptr);
    KIVAUtils::ZDNode root = nullptr;
    std::string dataXml;
    if (data.initWithXMLString("<data/>") && data.getRootNode(root))
      data.addChildToNode("sourcePath", sourcePath, root);
    data.getXMLString(dataXml);
    wxmLog(kiva::INFO, kComponent, "", "Inside InstallThreadProc. Passing dataXML to PKR: %s",
           dataXml.c_str());
    // Entry points are looked up by name, and one that is absent gives null. That becomes status 1
    // with the text InvalidPKR, which then takes the same fatal path as an error from the library.
    auto start = reinterpret_cast<PKRStartWorkflowWithDataFn>(
        packageLibrary.getMethodHandle("pkr_startWorkflowWithData"));
    if (start) {
      status = start(&request, dataXml.c_str(), &out);
    } else {
      setErrorCode("InvalidPKR");
      status = 1;
    }
  } else {
    auto start =
        reinterpret_cast<PKRStartWorkflowFn>(packageLibrary.getMethodHandle("pkr_startWorkflow"));
    if (start) {
      status = start(&request, &out);
    } else {
      setErrorCode("InvalidPKR");
      status = 1;
    }
  }

  // Read in the same hold of the lock that stores the status, so both belong to one moment.
  bool quitConfirmed = false;
  {
    Lock lock(recordLock);
    workflowData.errorCode = status;
    quitConfirmed = workflowData.quitConfirmed != 0;
  }
  std::string codeName = getPKRErrorCodeString(status);
  // Taken once, so the event sent below carries the progress as it stood when the library
  // returned.
  const std::string value = std::to_string(copyProgressData().progress);
  const std::string installType = layer ? layer->getInstallTypeName() : std::string();
  Params params;
  // The two times differ in unit and start. With the download begun at second 1000, the install at
  // 1060 and now 1100, trn.quantity is "40000" (milliseconds of install) and qzi.totalTime is
  // "100" (seconds since the download began).
  auto addTimes = [&] {
    params["trn.product"] = "install";
    params["trn.quantity"] = getElapsedTime(kInstallEndEvent, true);
    params["qzi.totalTime"] = getElapsedTime("", false);
  };
  // The library's install-result text, handed to `use` and freed.
  auto withInstallStatus = [&](const std::function<void(const std::string&)>& use) {
    // `use` is skipped when the function is absent or gives no text. It must copy what it wants to
    // keep, since the library's buffer is freed right after it.
    auto get = reinterpret_cast<GetInstallStatusFn>(packageLibrary.getMethodHandle("pkr_getInstallStatus"));
    if (!get) return;
    char* text = nullptr;
    get(&text);
    if (!text) return;
    use(text);
    if (auto release = reinterpret_cast<FreeStringFn>(packageLibrary.getMethodHandle("pkr_freeString")))
      release(&text);
  };

  // A confirmed quit wins over the status, even over success: with status 0 and a quit the run
  // still terminates, and the completion record is not written back, so the desktop app counts as
  // not installed.
  if (status == 215 || quitConfirmed) {
    wxmLog(kiva::ERROR, kComponent, "", "Installation of ZQZ is cancelled");
    // A quit from an alert ends with the alert's code, not a plain cancel.
    {
      // Both calls of alertCodeLocked sit in one hold of the lock, so the code tested is the code
      // stored.
      Lock lock(recordLock);
      if (alertCodeLocked() != 0) workflowData.errorCode = alertCodeLocked();
    }
    params["event.value"] = value;
    addTimes();
    if (layer && layer->isIngestInstallStarted())
      layer->sendIngestErrorEvent("", installType, "cancel", status, "install", codeName, 0, params);
    setCurrentState(TERMINATE_QBT);
  } else if (status != 0 && status != 6) {
    params["event.value"] = value;
    // Done before the event is sent, because the status data goes into the same params.
    withInstallStatus([&](const std::string& xml) {
      if (!layer) return;
      layer->setLastStatusXml(xml);
      layer->addPKRStatusData(xml, params, codeName);
    });
    if (layer) layer->sendInstallErrorEvent(codeName);
    addTimes();
    if (layer && layer->isIngestInstallStarted())
      layer->sendIngestErrorEvent("ZQZK_BOOTSTRAP_INSTALL_FATAL_ERROR", installType, "error", status,
                                  "install", codeName, 0, params);
    setCurrentState(FATAL_ERROR_STATE);
    handleWorkflowError(status, false);
  } else {
    {
      // Removes the status stored above; without this, a 6 would stay behind as an error code.
      Lock lock(recordLock);
      workflowData.errorCode = 0;
    }
    // Nothing to update (6) leaves the desktop app as it was before the run.
    if ((status == 0 || wasComplete) &&
        !lumora::installrecord::recordComplete(desktopFolder, lumora::installrecord::recordOfEntry(applicationXml),
                                               recordError))
      wxmLog(kiva::ERROR, kComponent, "", "%s; the next run installs the desktop app again",
             recordError.c_str());
    if (status == 0) {
      withInstallStatus([&](const std::string& xml) {
        std::string text;
        if (layer) layer->addPKRStatusData(xml, params, text);
      });
      if (layer) layer->sendInstallEndEvent();
      addTimes();
      if (layer && layer->isIngestInstallStarted())
        layer->sendIngestEvent(kInstallEndEvent, installType, "install", "end", value, params);
      wxmLog(kiva::INFO, kComponent, "", "ZQZ installation is completed successfully");
    } else {
      wxmLog(kiva::INFO, kComponent, "", "QZD update not available");
      // With nothing to update, the async product install is turned off, though the next state is
      // the same as after a real install.
      setAsyncInstallAllowed(false);
    }
    setCurrentState(POST_ZQZ_INSTALL_ADMIN);
  }
  syncWorkflowData();
}

// The plain function pointer the library is given. It carries no object, so the manager is found
// through the context; -1 is returned when there is none.
int32_t WorkflowManager::updateProgressCallbackProc(CallBackInfo* info) {
  ApplicationContext* context = ApplicationContext::getInstance();
  WorkflowManager* manager = context ? context->workflowManager.get() : nullptr;
  if (!manager) return -1;
  return manager->progressCallback(info);
}

// Answers each report of the library. A pending request from the user's side is served first, then
// the phase, then an error or the percentage. The answers are 0 to carry on, 2 to wait, 3 to
// resume after a wait, 4 to quit and 5 to retry the download.
int32_t WorkflowManager::progressCallback(CallBackInfo* info) {
  if (!info) return -1;
  // Unsigned, so a negative event type turns into a huge number and falls into the default case.
  const uint32_t phase = static_cast<uint32_t>(info->eventType);
  const int32_t errorCode = info->errorCode;

  switch (getPackageLibraryRequest()) {
    case PKR_REQUEST_WAIT:
      // The request is not cleared, so the library hears 2 on each call until another request
      // replaces it. Phase 4 alone is handled as a normal report.
      if (phase != 4) return 2;
      break;
    case PKR_REQUEST_GO_ON:
      // Cleared before answering, so one request gives one answer; left in place, it would be
      // repeated on the next report.
      setPackageLibraryRequest(PKR_REQUEST_NONE);
      syncWorkflowData();
      return 3;
    case PKR_REQUEST_QUIT:
      // In phase 4 the quit is not answered but stays pending, ready for a later report in another
      // phase.
      if (phase == 4) break;
      setPackageLibraryRequest(PKR_REQUEST_NONE);
      syncWorkflowData();
      return 4;
    case PKR_REQUEST_RETRY_DOWNLOAD:
      setPackageLibraryRequest(PKR_REQUEST_NONE);
      // Only 212 brings fresh proxy credentials; after other errors the retry leaves info as it
      // came. They are kept in members because info holds bare pointers that the library reads
      // after this function has returned, when locals would be gone.
      if (errorCode == 212) {
        ApplicationContext::getInstance()->getProxyCredentials(callbackProxyUser_,
                                                               callbackProxyPassword_);
        info->proxyUserName = callbackProxyUser_.c_str();
        info->proxyPassword = callbackProxyPassword_.c_str();
      }
      syncWorkflowData();
      return 5;
    default:
      break;
  }

  InterfaceLayer* layer = interfaceLayer();
  const std::string value = std::to_string(copyProgressData().progress);
  const std::string installType = layer ? layer->getInstallTypeName() : std::string();
  Params params;
  // Phases 1 to 3 (download started, ended, failed) report and return at once. Phase 5 (install
  // started) and the others go on to the error and progress handling below.
  switch (phase) {
    case 1:
      setPackageLibraryRequest(PKR_REQUEST_DOWNLOAD_STARTED);
      // Set before any event goes out; phases 2 and 3 and the total time are measured from it.
      downloadStartTime = now();
      syncWorkflowData();
      if (layer) {
        layer->sendDownloadStartEvent();
        layer->sendIngestEvent("ZQZK_BOOTSTRAP_DL_START", installType, "download", "start", value, {});
        // The end and error events of the download are sent only after this mark, so neither
        // appears without a start.
        layer->setIngestDownloadStarted();
      }
      return 0;
    case 2:
      setPackageLibraryRequest(PKR_REQUEST_DOWNLOAD_ENDED);
      syncWorkflowData();
      params["trn.product"] = "download";
      params["trn.quantity"] = getElapsedTime("", true);
      if (layer) {
        layer->sendDownloadEndEvent();
        if (layer->isIngestDownloadStarted())
          layer->sendIngestEvent("ZQZK_BOOTSTRAP_DL_END", installType, "download", "end", value, params);
      }
      return 0;
    case 3: {
      // A failed download also counts as ended. This phase only feeds analytics: the error is not
      // passed to handleWorkflowError here. Code 215 is reported as a cancel, the others as an
      // error.
      setPackageLibraryRequest(PKR_REQUEST_DOWNLOAD_ENDED);
      syncWorkflowData();
      const std::string codeName = getPKRErrorCodeString(errorCode);
      const std::string subName = getPKRErrorCodeString(info->subStatus);
      params["event.value"] = value;
      params["trn.product"] = "download";
      params["trn.quantity"] = getElapsedTime("", true);
      if (layer) {
        layer->sendDownloadErrorEvent(codeName, subName, errorCode == 215);
        if (layer->isIngestDownloadStarted())
          layer->sendIngestErrorEvent("ZQZK_BOOTSTRAP_DL_FATAL_ERROR", installType,
                                      errorCode == 215 ? "cancel" : "error", errorCode, "download",
                                      codeName, info->subStatus, params);
      }
      return 0;
    }
    case 5:
      if (layer) layer->sendInstallStartEvent();
      // The start for the install time that runInstallWorkflow reports at the end.
      installStartTime = now();
      if (layer) {
        layer->sendIngestEvent("ZQZK_BOOTSTRAP_INSTALL_START", installType, "install", "start", value, {});
        layer->setIngestInstallStarted();
      }
      // No return here, so an error or percentage carried by the same report is still handled.
      break;
    default:
      break;
  }

  if (errorCode != 0) {
    const bool recoverable = info->recoverable != 0;
    int32_t result = 4;
    if (recoverable) {
      // Set before the error is handled: a choice made while handling it replaces the wait. In the
      // opposite order, the wait would overwrite that choice.
      setPackageLibraryRequest(PKR_REQUEST_WAIT);
      result = 2;
    }
    handleWorkflowError(errorCode, recoverable);
    return result;
  }
  {
    // A report without an error clears the code of an earlier one, such as a failure that a retry
    // has got past.
    Lock lock(recordLock);
    workflowData.errorCode = 0;
  }
  syncWorkflowData();
  // Squeezes 0 to 100 into 5 to 100, as the first 5 stand for getting the library. 0 gives 5, 40
  // gives 43, 50 gives 52.5 and is cut to 52, 100 stays 100.
  setProgress(static_cast<int>(info->progressPercentage * 95.0f / 100.0f + 5.0f));
  return 0;
}

// Without an interface layer the number itself is the name, so 215 gives "215".
std::string WorkflowManager::getPKRErrorCodeString(int32_t code) {
  if (InterfaceLayer* layer = interfaceLayer()) return layer->getPkrStatusName(code);
  return std::to_string(code);
}

// Empty when the start was never set, lies in the current second or is later than now, so callers
// never send zero or negative times. Milliseconds are whole seconds times 1000: 7 seconds give
// "7000".
std::string WorkflowManager::getElapsedTime(const std::string& eventName, bool inMilliseconds) {
  const int64_t start = eventName == kInstallEndEvent ? installStartTime.load() : downloadStartTime.load();
  const int64_t current = now();
  if (start <= 0 || start >= current) return "";
  const int64_t seconds = current - start;
  return std::to_string(inMilliseconds ? seconds * 1000 : seconds);
}

void WorkflowManager::updateInstallWeightage(uint64_t zqzSize) {
  wxmLog(kiva::INFO, kComponent, "", "Inside updateInstallWeightage, ZQZ Size : %ld",
         static_cast<long>(zqzSize));
  ApplicationContext* context = ApplicationContext::getInstance();
  // The default gives the whole progress bar to the desktop app. It is sent when this is no in-app
  // installer and async install is not supported.
  uint64_t zqzWeight = 100, asyncWeight = 0, productWeight = 0;
  if (context->configXml.isInAppInstaller()) {
    const uint64_t productSize = static_cast<uint64_t>(context->configXml.getProductSize());
    wxmLog(kiva::INFO, kComponent, "", "Inside updateInstallWeightage, productSize : %ld",
           static_cast<long>(productSize));
    // The fixed 145000000 stands in for the async part's size and also keeps the divisor above
    // zero when both sizes are 0.
    const uint64_t total = zqzSize + productSize + 145000000ull;
    zqzWeight = zqzSize * 100 / total;
    // The numerator is the same 145000000 times 100. With a desktop app of 1000000000 and a
    // product of 855000000 the total is 2000000000: the shares are 50, 7 (7.25 cut) and 43. The
    // product takes the remainder, so the three still add up to 100 after rounding down.
    asyncWeight = 14500000000ull / total;
    productWeight = 100 - zqzWeight - asyncWeight;
    wxmLog(kiva::INFO, kComponent, "",
           "Inside updateInstallWeightage, zqzInstallWeightage : %llu , asyncInstallWeightage : %llu ,productWeightage : %llu",
           static_cast<unsigned long long>(zqzWeight), static_cast<unsigned long long>(asyncWeight),
           static_cast<unsigned long long>(productWeight));
  } else if (context->asyncProductInstallManager &&
             context->asyncProductInstallManager->isAsyncInstallSupported()) {
    // Returns without a message, so the page is told no new weights.
    wxmLog(kiva::INFO, kComponent, "", "Inside updateInstallWeightage, installWeightage is default");
    return;
  }
  Json::Value weights(Json::objectValue);
  weights["zqzWeightage"] = Json::UInt64(zqzWeight);
  weights["asyncWeightage"] = Json::UInt64(asyncWeight);
  weights["productWeightage"] = Json::UInt64(productWeight);
  Json::StreamWriterBuilder builder;
  // No indentation keeps the JSON on one line; the line break added below ends it.
  builder["indentation"] = "";
  const std::string json = Json::writeString(builder, weights) + "\n";
  if (InterfaceLayer* layer = interfaceLayer()) layer->sendMessageToView("updateInstallWeightage", json);
}

}  // namespace webinstaller
