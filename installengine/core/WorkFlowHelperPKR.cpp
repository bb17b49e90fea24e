/*
 * Installs and removes the desktop app by driving a separately loaded C library, whose entry
 * points are looked up by name. A media install loads that library from disk and points it at a
 * package folder; a download install fetches the application list, then downloads or copies the
 * library the list asks for; an uninstall loads a temporary copy and runs its cleaners. A load
 * step has to come before the step that uses the entry points, since both work on pkrLibrary.
 * Failures are raised as VXBSException with a code, and progress returns through a static callback
 * that finds its object in gCurrent.
 */
#include "installengine/core/WorkFlowHelperPKR.h"

#include <chrono>
#include <thread>
#include <vector>

#include "download/packages/AssetDownloadHandle.h"
#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installrecord/DesktopAppRecord.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "platform/guard/Guarded.h"
#include "platform/pauses/Pauses.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/PackageStatusNames.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using KIVAUtils::FileUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;
namespace pdm = zarvo::PackageDownloadManager;

// The wrappers in WorkFlowHelper fill it on the job's thread before each step. A thread that has
// not set it reads an empty string, so a step must not read it from a helper thread or a callback.
thread_local std::string ZQZJobSteps::requestData;

namespace {

constexpr const char* kComponent = "WorkFlowHelper";

#define PKRLOG(level, ...) installengine::engineLog(level, kComponent, "", __VA_ARGS__)

// The completion record goes before the package library starts and comes
// back once it reports the desktop app installed (or, with nothing to do,
// when it was whole before), so that a run cut short never counts.
class DesktopAppInstall {
 public:
  // Remembers whether the app was complete, because finished needs to know that after the record
  // is gone. A failure here is logged and does not stop the install.
  DesktopAppInstall() : folder_(lumora::installrecord::desktopAppFolder()) {
    std::string error;
    if (!lumora::installrecord::beginInstall(folder_, wasComplete_, error)) PKRLOG(kiva::ERROR, "%s", error.c_str());
  }
  // `whole`: the run installed every package of the desktop app.
  void finished(int result, bool whole, const std::string& applicationXml) {
    // Decides whether the record comes back. Result 0 with a whole run records it in any case; 0
    // without the whole run, or 6, does so only if the app was complete before. So 6 after an
    // incomplete state leaves no record, and neither does any other result.
    if (!((result == 0 && whole) || ((result == 0 || result == 6) && wasComplete_))) return;
    std::string error;
    if (!lumora::installrecord::recordComplete(folder_, lumora::installrecord::recordOfEntry(applicationXml), error))
      PKRLOG(kiva::ERROR, "%s; the next run installs the desktop app again", error.c_str());
  }

 private:
  std::string folder_;
  bool wasComplete_ = false;
};

// The static callback has no object of its own and takes it from here. Both constructors store
// themselves, so the object built last receives the reports.
std::atomic<ZQZJobSteps*> gCurrent{nullptr};

// The text goes through "%s", so a percent sign in an exception's message is not read as a format
// directive.
void reportCaught(const std::string& line) { PKRLOG(kiva::ERROR, "%s", line.c_str()); }

[[noreturn]] void raise(int code, const std::string& message) { throw VXBSException(code, message); }

// A folder named by a new GUID in the root's temporary folder (the path only).
std::string newTemporaryFolder() {
  std::string folder;
  std::string guid;
  // A failure of any of the three calls raises code 1, so a caller never receives a half-built
  // path.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, folder) ||
      !StringUtils::GUIDString(guid) || !FileUtils::AppendPath(folder, guid))
    raise(1, "No temporary folder");
  return folder;
}

// Polls every 100 ms until the download stopped on an error or completed.
pdm::PDMProgressStruct waitForTheEnd(pdm::AssetDownloadHandle& handle) {
  // The end state says that the download is over, not that it went well; callers ask
  // currentErrorType for that. The loop has no time limit and looks at no stop flag, so it must be
  // entered only after startWorkflow succeeded.
  pdm::PDMProgressStruct progress;
  lumora::platform::pauses::Poll poll(lumora::platform::pauses::kDownloadPoll);
  for (;;) {
    handle.getCurrentProgress(progress);
    pdm::PDMErrorStruct error;
    handle.getCurrentError(error);
    if (progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR ||
        progress.status == pdm::PDM_STATUS_FATAL_ERROR ||
        progress.status == pdm::PDM_STATUS_FINISHED) {
      poll.found();
      return progress;
    }
    poll.wait(std::chrono::milliseconds(100));
  }
}

int currentErrorType(pdm::AssetDownloadHandle& handle) {
  pdm::PDMErrorStruct error;
  handle.getCurrentError(error);
  return error.errorType;
}

// The result is the library file itself, not a folder: base "/m" and platform "p" give
// "/m/resources/p/ZarvoPKR.dylib".
std::string platformFolder(std::string base) {
  std::string platform;
  getPlatformString(platform);
  return FileUtils::JoinedPath(std::move(base), {"resources", platform, "ZarvoPKR.dylib"});
}

}  // namespace

// Gives the library and the progress counter a home when the object is built without a worker that
// supplies them.
struct ZQZJobSteps::Owned {
  KIVAUtils::NativeLibrary library;
  std::atomic<int32_t> progress{-1};
};

// The library and the counter belong to the caller and must outlive this object. WorkFlowHelper
// ensures that by declaring them before zqzSteps, so they are destroyed after it.
ZQZJobSteps::ZQZJobSteps(ConfigXml* settings, WorkerMessages& messages,
                         KIVAUtils::NativeLibrary& library, std::atomic<int32_t>& progress)
    : pkrLibrary(library), lastZQZProgress(progress), settings_(settings), messages_(messages) {
  gCurrent = this;
}

// The two references point into *owned_, so owned_ must be initialised before them. The
// declaration order in the class decides that, not the order written here.
ZQZJobSteps::ZQZJobSteps(ConfigXml* settings, WorkerMessages& messages)
    : owned_(std::make_unique<Owned>()),
      pkrLibrary(owned_->library),
      lastZQZProgress(owned_->progress),
      settings_(settings),
      messages_(messages) {
  gCurrent = this;
}

// Clears gCurrent only if it still names this object: after building A and then B, destroying A
// leaves B registered. A callback that has already fetched the pointer is not held up, so the
// library must be at rest by now.
ZQZJobSteps::~ZQZJobSteps() {
  ZQZJobSteps* self = this;
  gCurrent.compare_exchange_strong(self, nullptr);
}

int ZQZJobSteps::getPKRErrorCodeForPDMErrorCode(int errorType) {
  return pkrStatusForDownloadError(errorType);
}

// Only builds the path; whether a file is there is left to the caller, as copyAndLoadZarvoPKR does
// with PathExists.
bool ZQZJobSteps::installedLibraryPath(std::string& path) {
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) return false;
  path = FileUtils::JoinedPath(path, {"Core", "ZarvoPKR.dylib"});
  return true;
}

// Parses the request anew on each call. An unreadable request gives an empty value, which the
// callers' comparisons with "true" or "false" treat as neither.
std::string ZQZJobSteps::requestValue(const std::string& name) const {
  XMLParser1 request;
  std::string value;
  if (request.initWithXMLString(requestData))
    request.stringValueForXQuery("/messageData/" + name, value);
  return value;
}

void ZQZJobSteps::sendProgress(float percentage) {
  std::string data;
  getMessageXMLForProgress(data, percentage, "");
  messages_.sendToParent("zqzInstallProgress", data);
}

void ZQZJobSteps::loadZarvoPKR() {
  std::string path;
  // A first candidate that is missing or fails to load leads on to the source folder. One that
  // fails the signature check ends the step with 72, and the second place is not tried.
  if (getPKRLibraryPath(path) && FileUtils::PathExists(path)) {
    // Checked before the load, because loading a dynamic library already runs its initialisers.
    if (!checkBinaryCodeSign(path)) {
      PKRLOG(kiva::ERROR, "Sign-check failed for PKR at path: %s", path.c_str());
      raise(72, "Sign-check failed for PKR");
    }
    if (pkrLibrary.loadLibraryWithPath(path)) {
      PKRLOG(kiva::INFO, "Loaded PKR successfully from path: %s", path.c_str());
      return;
    }
  }
  // The last candidate: there is no existence test here, and each failure raises instead of moving
  // on.
  path = platformFolder(settings_ ? settings_->getValueForKey("esdSourcePath") : "");
  if (!checkBinaryCodeSign(path)) {
    PKRLOG(kiva::ERROR, "Sign-check failed for PKR at path: %s", path.c_str());
    raise(72, "Sign-check failed for PKR");
  }
  if (!pkrLibrary.loadLibraryWithPath(path)) {
    PKRLOG(kiva::ERROR, "Failed while loading PKR at path: %s", path.c_str());
    raise(1, "Failed while loading PKR");
  }
  PKRLOG(kiva::INFO, "Loaded PKR successfully from path: %s", path.c_str());
}

void ZQZJobSteps::installZQZ() {
  // Zeroed, so the fields this route does not fill, such as the application XML and the proxy
  // names, reach the library empty.
  PKRRequestInfo record{};
  record.kind = 1;
  // The library is C: an exception in the callback answers 0 (go on).
  record.progressCallback = lumora::guardedCallback<&ZQZJobSteps::zqzInstallProgressCallBack, &reportCaught>;
  void* out = nullptr;
  // Stands until an entry point overwrites it: a library that exports neither start function ends
  // in the failure branch below with code 1.
  int result = 1;
  auto withData = reinterpret_cast<PKRStartWorkflowWithDataFn>(
      pkrLibrary.getMethodHandle("pkr_startWorkflowWithData"));
  // The entry point with data is preferred, as only it can take the package folder and the skip
  // property. The plain one below runs without either.
  if (withData) {
    const std::string zorRequired = requestValue("IsZORRequired");
    std::string platform;
    getPlatformString(platform);
    std::string folder = FileUtils::JoinedPath(
        settings_ ? settings_->getValueForKey("esdSourcePath") : "", {"common", platform});
    // Packages in the source folder win. Without them the same subfolders next to the application
    // are used, and whether those exist is left for the library to find out.
    if (!FileUtils::PathExists(folder)) {
      if (!getAppSelfDirectory(folder) || folder.empty()) {
        PKRLOG(kiva::ERROR, "Failed to get current app directory path");
        raise(1, "Failed to get current app directory path");
      }
      folder = FileUtils::JoinedPath(folder, {"common", platform});
      if (folder.empty()) {
        PKRLOG(kiva::ERROR, "No platform name for the ZOR/QZD packages path");
        raise(1, "No platform name for the ZOR/QZD packages path");
      }
    }
    PKRLOG(kiva::INFO, "Path to ZOR/QZD packages: %s", folder.c_str());
    XMLParser1 data;
    ZDNode root = nullptr;
    data.initWithXMLString("<data/>");
    data.getRootNode(root);
    // Only the exact text "false" skips the part; a missing value leaves it in. The document then
    // reads
    // <data><properties><property>skipZSU</property></properties><sourcePath>...</sourcePath></data>,
    // and without the skip it holds sourcePath alone.
    if (zorRequired == "false") {
      ZDNode properties = nullptr;
      data.addChildToNode("properties", "", root, properties);
      data.addChildToNode("property", "skipZSU", properties);
    }
    data.addChildToNode("sourcePath", folder, root);
    std::string text;
    data.getXMLString(text);
    PKRLOG(kiva::INFO, "Inside InstallThreadProc. Passing dataXML to PKR: %s", text.c_str());
    // Built right before the call, because its constructor takes the completion record away. A
    // failure raised further up, such as a missing package folder, so leaves the record of a
    // complete app as it was.
    DesktopAppInstall install;
    result = withData(&record, text.c_str(), &out);
    install.finished(result, true, "");
  } else if (auto plain = reinterpret_cast<PKRStartWorkflowFn>(
                 pkrLibrary.getMethodHandle("pkr_startWorkflow"))) {
    DesktopAppInstall install;
    result = plain(&record, &out);
    install.finished(result, true, "");
  }
  // Only 0 is a success on this route, while downloadAndInstallZQZ also accepts 6. The library's
  // result becomes the exception's code and so reaches the parent.
  if (result != 0) {
    const auto& names = KIVAUtils::packageStatusNames();
    const auto name = names.find(result);
    PKRLOG(kiva::ERROR, "The package library failed the install with %d (%s)", result,
           name != names.end() ? name->second.c_str() : "no name");
    raise(result, "The package library failed the install");
  }
  // Sent directly, past the comparison with lastZQZProgress, so the parent receives 100 whatever
  // the library reported last.
  sendProgress(100);
}

void ZQZJobSteps::downloadApplicationXML(std::string& out) {
  const std::string folder = newTemporaryFolder();
  XMLParser1 request;
  if (!request.initWithXMLString(requestData)) raise(1, "Request data is not XML");
  std::string url, user, password;
  request.stringValueForXQuery("/messageData/packageServiceURL", url);
  request.stringValueForXQuery("/messageData/ProxyUserName", user);
  request.stringValueForXQuery("/messageData/ProxyPassword", password);

  pdm::PDMInputStruct input;
  // A plain file download: initiatorURL is the address to fetch, operationURL the local folder,
  // and fileName the name under which the file is read back below.
  input.assetInfo.workflowType = pdm::PDM_WORKFLOW_FILE_DOWNLOAD;
  input.assetInfo.initiatorURL = url;
  input.assetInfo.operationURL = folder;
  input.assetInfo.fileName = "applications.xml";
  input.assetInfo.validateSignature = false;
  input.preferences.proxyUserName = user;
  input.preferences.proxyPassword = password;
  input.preferences.singleStreamDownload = true;
  pdm::AssetDownloadHandle handle;
  // Checked, unlike the launcher: a download that never started would be
  // polled for ever.
  if (handle.initialize(input) != 0) {
    PKRLOG(kiva::ERROR, "Failed to initialize applications xml downloader");
    raise(1, "Failed to initialize applications xml downloader");
  }
  if (handle.startWorkflow() != 0) {
    PKRLOG(kiva::ERROR, "Failed to start applications xml download");
    raise(1, "Failed to start applications xml download");
  }
  waitForTheEnd(handle);
  // The error type decides, not the status the wait ended with: 0 is success, anything else is
  // translated to a package library code. The folder is removed before the raise, since its name
  // is lost afterwards.
  if (const int type = currentErrorType(handle); type != 0) {
    (void)FileUtils::DeleteDirectoryAtPath(folder, true);  // best effort: a temporary folder
    raise(getPKRErrorCodeForPDMErrorCode(type), "applications xml download failed");
  }
  out.clear();
  // An unreadable file leaves the list empty, which the caller's parse refuses.
  if (!FileUtils::LoadContentOfFileAtPath(folder + "/applications.xml", out))
    PKRLOG(kiva::ERROR, "Failed to read the downloaded applications xml");
  (void)FileUtils::DeleteDirectoryAtPath(folder, true);  // best effort: a temporary folder
}

void ZQZJobSteps::downloadAndLoadZarvoPKR(const std::string& applicationsXml) {
  // The parsed result stays in zqzApplicationInfo, where downloadAndInstallZQZ takes the
  // application XML from. That step therefore has to run after this one on the same object.
  if (!zqzApplicationInfo.parseApplicationInfoXML(applicationsXml))
    raise(1, "The applications list could not be parsed");
  const std::string folder = newTemporaryFolder();
  // The download or copy into it fails next, with its own code.
  if (!FileUtils::CreateDirectoryAtPath(folder))
    PKRLOG(kiva::ERROR, "Failed to create the folder %s", folder.c_str());

  std::string installed;
  // The result is not needed: without a usable path the version query below fails, which is
  // handled there.
  installedLibraryPath(installed);
  StringUtils::PackageVersion installedVersion{};
  if (!FileUtils::GetDynamicLibraryVersion(installed, installedVersion)) {
    PKRLOG(kiva::INFO, "Failed to get the PKR version from location: %s", installed.c_str());
    // An unreadable version counts as an empty one, which ranks below a real required version and
    // so leads to the download. The reset also drops anything the failed query may have filled in.
    installedVersion = StringUtils::PackageVersion{};
  }
  StringUtils::PackageVersion required{};
  StringUtils::GetPackageVersionFromPackageVersionString(zqzApplicationInfo.qzqbtVersion, required);

  std::string library = folder + "/ZarvoPKR.dylib";
  // Downloads only when the installed library is lower than the required one: 5.0 against 5.1 is
  // fetched, while 5.1 or 5.2 against 5.1 is copied from the machine.
  if (StringUtils::ComparePackageVersion(installedVersion, required) == -1) {
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = pdm::PDM_WORKFLOW_MANIFEST_DOWNLOAD;
    input.assetInfo.initiatorURL = zqzApplicationInfo.qzqbtManifestUrl;
    input.assetInfo.operationURL = folder;
    input.assetInfo.validateSignature = false;
    input.preferences.proxyUserName = requestValue("ProxyUserName");
    input.preferences.proxyPassword = requestValue("ProxyPassword");
    pdm::AssetDownloadHandle handle;
    if (handle.initialize(input) != 0) {
      PKRLOG(kiva::ERROR, "Failed to initialize QZQBT asset downloader");
      raise(1, "Failed to initialize QZQBT asset downloader");
    }
    if (handle.startWorkflow() != 0) {
      PKRLOG(kiva::ERROR, "Failed to start QZQBT asset download");
      raise(1, "Failed to start QZQBT asset download");
    }
    const pdm::PDMProgressStruct progress = waitForTheEnd(handle);
    const int type = currentErrorType(handle);
    // The status only chooses the wording of the log line. Whether the step fails depends on the
    // error type alone, tested after it.
    if (progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR)
      PKRLOG(kiva::ERROR, "PDM paused with error in downloading PKR with error %d", type);
    else if (progress.status == pdm::PDM_STATUS_FATAL_ERROR)
      PKRLOG(kiva::ERROR, "PDM stopped with fatal error in downloading PKR with error %d", type);
    else
      PKRLOG(kiva::INFO, "PDM completed with error in downloading PKR with error %d", type);
    if (type != 0) raise(getPKRErrorCodeForPDMErrorCode(type), "QZQBT download failed");
    // The library may lie in a subfolder, and a single .pkrx file marks which one: /t/g/a/x.pkrx
    // gives /t/g/a/ZarvoPKR.dylib. With no such file, or with several, the download folder itself
    // is used.
    std::vector<std::string> marks;
    FileUtils::GetFilePathsWithExtensionAtPath(folder, "pkrx", marks, true);
    std::string libraryFolder = folder;
    if (marks.size() == 1) {
      libraryFolder = marks[0];
      if (!FileUtils::GetParentDirectory(libraryFolder)) libraryFolder.clear();
    }
    library = FileUtils::JoinedPath(libraryFolder, {"ZarvoPKR.dylib"});
    if (!checkBinaryCodeSign(library)) {
      PKRLOG(kiva::ERROR, "Sign-check failed for PKR at path: %s", library.c_str());
      raise(72, "Sign-check failed for PKR");
    }
  } else {
    // The copy is what gets loaded, so the installed file is not the one in use while the library
    // runs. A failed copy has its own code, 43.
    if (!FileUtils::CopyFileFromSourceToDestination(installed, library)) {
      PKRLOG(kiva::INFO, "failed to copy pkr library from machine to %s", library.c_str());
      raise(43, "failed to copy pkr library from machine");
    }
    PKRLOG(kiva::INFO, "PKR dll is latest on machine");
  }
  if (!pkrLibrary.loadLibraryWithPath(library)) {
    PKRLOG(kiva::ERROR, "Failed while loading PKR at path: %s", library.c_str());
    raise(1, "Failed while loading PKR");
  }
}

void ZQZJobSteps::downloadAndInstallZQZ() {
  PKRLOG(kiva::INFO, "Installing latest ZQZ/ZIM");
  XMLParser1 request;
  if (!request.initWithXMLString(requestData)) raise(1, "Request data is not XML");
  std::string user, password, nonQZ, zorRequired, qzdRequired;
  request.stringValueForXQuery("/messageData/ProxyUserName", user);
  request.stringValueForXQuery("/messageData/ProxyPassword", password);
  request.stringValueForXQuery("/messageData/IsNonQZProduct", nonQZ);
  request.stringValueForXQuery("/messageData/IsZORRequired", zorRequired);
  request.stringValueForXQuery("/messageData/IsQZDRequired", qzdRequired);

  PKRRequestInfo record{};
  record.kind = 0;
  // The library is C: an exception in the callback answers 0 (go on).
  record.progressCallback = lumora::guardedCallback<&ZQZJobSteps::zqzInstallProgressCallBack, &reportCaught>;
  // The record holds bare pointers into these strings, so user, password and zqzApplicationInfo
  // must stay alive and unchanged until the library call returns.
  record.applicationXML = zqzApplicationInfo.lumoraApplicationXML.c_str();
  record.proxyUserName = user.c_str();
  record.proxyPassword = password.c_str();
  // This overrides the request's own flag: IsNonQZProduct "true" together with IsQZDRequired
  // "true" ends as "false". No skipZIM is sent then, and the run counts as whole when finished is
  // called.
  if (qzdRequired == "true") {
    PKRLOG(kiva::INFO,
           "Since QZD is required with the Non-QZ Product, we are not passing the SkipZIM flag.");
    nonQZ = "false";
  }
  // The first entry point found is used, in the order of what it can carry: the data form takes
  // both skip properties, the flags form only skipZIM, the plain form neither.
  auto withData = reinterpret_cast<PKRStartWorkflowWithDataFn>(
      pkrLibrary.getMethodHandle("pkr_startWorkflowWithData"));
  auto withFlags = reinterpret_cast<PKRStartWorkflowWithPropertyFlagsFn>(
      pkrLibrary.getMethodHandle("pkr_startWorkflowWithPropertyFlags"));
  auto plain = reinterpret_cast<PKRStartWorkflowFn>(pkrLibrary.getMethodHandle("pkr_startWorkflow"));
  void* out = nullptr;
  // Remains if the library has none of the three entry points, so that case is raised as a failure
  // with code 1.
  int result = 1;
  // Without the desktop app's own package (skipZIM) the run leaves it as it was.
  DesktopAppInstall install;
  if (withData) {
    XMLParser1 data;
    ZDNode root = nullptr;
    ZDNode properties = nullptr;
    data.initWithXMLString("<data/>");
    data.getRootNode(root);
    data.addChildToNode("properties", "", root, properties);
    if (nonQZ == "true") data.addChildToNode("property", "skipZIM", properties);
    if (zorRequired == "false") data.addChildToNode("property", "skipZSU", properties);
    std::string text;
    data.getXMLString(text);
    result = withData(&record, text.c_str(), &out);
  } else if (withFlags) {
    result = withFlags(&record, nonQZ == "true" ? "skipZIM" : "", &out);
  } else if (plain) {
    result = plain(&record, &out);
  }
  // Comes before the raise, so the record is settled for failed runs as well. With skipZIM the run
  // is not whole, and a result of 0 restores the record only if the app was complete before.
  install.finished(result, nonQZ != "true", zqzApplicationInfo.lumoraApplicationXML);
  if (result != 0 && result != 6) raise(result, "The package library failed the install");
  sendProgress(100);
}

// Uses only the atomic pointer, the atomic counter and the message sender, so it does not depend
// on which thread the library calls it from. It answers -1 without data or a registered object, 4
// after passing on an error, and 0 otherwise.
int ZQZJobSteps::zqzInstallProgressCallBack(CallBackInfo* info) {
  if (!info) return -1;
  ZQZJobSteps* self = gCurrent.load();
  if (!self) return -1;
  if (info->errorCode != 0) {
    std::string data;
    getMessageXMLForError(data, info->errorCode, false, "", "");
    self->messages_.sendToParent("zqzInstallError", data);
    return 4;
  }
  // The fraction is dropped for the comparison only: after 41.2 has been sent, 41.9 is held back
  // because both give 41, and 42.0 is the next to go out. The message carries the value with its
  // fraction.
  const int32_t whole = static_cast<int32_t>(info->progressPercentage);
  int32_t last = self->lastZQZProgress.load();
  // A failed exchange reloads last, so the test runs again against the newest value. If a thread
  // with 40 loses to one that stored 42, it leaves without sending and the counter never falls.
  // The weak form may also fail without a change, which the loop absorbs.
  while (whole > last) {
    if (self->lastZQZProgress.compare_exchange_weak(last, whole)) {
      self->sendProgress(info->progressPercentage);
      break;
    }
  }
  return 0;
}

void ZQZJobSteps::copyAndLoadZarvoPKR() {
  std::string installed;
  // The installed library is the only source here; there is no fallback to the media or a
  // download, so its absence ends the uninstall steps.
  if (!installedLibraryPath(installed) || !FileUtils::PathExists(installed)) {
    PKRLOG(kiva::ERROR, "Could not find Zarvo PKR DLL from path %s", installed.c_str());
    raise(1, "Could not find Zarvo PKR DLL");
  }
  // Working from a temporary copy keeps the loaded library out of the folder that the uninstall is
  // about to work on.
  const std::string folder = newTemporaryFolder();
  if (!FileUtils::CreateDirectoryAtPath(folder) || !FileUtils::CopyFileToDirectory(installed, folder)) {
    PKRLOG(kiva::ERROR, "Failed to copy Zarvo PKR DLL to %s", folder.c_str());
    raise(1, "Failed while loading PKR");
  }
  const std::string library = folder + "/ZarvoPKR.dylib";
  if (!pkrLibrary.loadLibraryWithPath(library)) {
    PKRLOG(kiva::ERROR, "Failed while loading PKR at path: %s", library.c_str());
    raise(1, "Failed while loading PKR");
  }
}

void ZQZJobSteps::killAllRelatedProcesses() {
  for (const FileUtils::PathType type :
       {FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2,
        FileUtils::PATH_TYPE_ZOR_UTILITIES}) {
    std::string folder;
    // An empty folder must be skipped: back() is undefined on an empty string, and a bare "/"
    // would be a prefix of every absolute path.
    if (!FileUtils::GetDirectoryPath(type, folder) || folder.empty()) continue;
    // With the separator the prefix match stays inside the folder: a
    // sibling such as "... Common Backup" is not matched.
    if (folder.back() != '/') folder += '/';
    // The name is empty, so the processes are selected by the folder they belong to. The outcome
    // is not looked at, and the uninstall goes on either way.
    KIVAUtils::ProcessUtils::KillAllProcessInstances("", folder, true, nullptr);
  }
}

void ZQZJobSteps::uninstallZQZ() {
  PKRLOG(kiva::INFO, "Starting ZQZ uninstall");
  // Gone first: an uninstall cut short leaves no desktop app that counts.
  {
    // The earlier state is asked for only because the call returns it; unlike in
    // DesktopAppInstall, nothing is put back later.
    bool was = false;
    std::string error;
    if (!lumora::installrecord::beginInstall(lumora::installrecord::desktopAppFolder(), was, error))
      PKRLOG(kiva::ERROR, "%s", error.c_str());
  }
  struct Step {
    const char* entryPoint;
    const char* name;
    const char* done;
  };
  const Step steps[] = {
      {"pkr_uninstallZDCUsingZDCCleanerTool", "ZDS", "Completed ZDS folder uninstall"},
      {"pkr_uninstallZDC64UsingZDCCleanerTool", "ZDS64", "Completed ZDS64 folder uninstall"},
      {"pkr_uninstallZORUsingZORCleanerTool", "ZOR", "Completed ZOR folder uninstall"},
  };
  PKRCleanerFn cleaners[3] = {};
  // All three entry points are looked up before the first one is called, so a library that lacks
  // one raises with nothing removed, instead of stopping half way through.
  for (int i = 0; i < 3; ++i) {
    cleaners[i] = reinterpret_cast<PKRCleanerFn>(pkrLibrary.getMethodHandle(steps[i].entryPoint));
    if (!cleaners[i]) {
      PKRLOG(kiva::ERROR, "Error in finding uninstall functions in pkr library");
      raise(1, "Error in finding uninstall functions in pkr library");
    }
  }
  for (int i = 0; i < 3; ++i) {
    int32_t out = 0;
    const int result = cleaners[i](&out);
    // Results 0 and 1 pass without a warning. Any other is logged and the loop goes on, so one
    // failed folder does not keep the next from being cleaned. The line after it appears in both
    // cases and says only that the cleaner has returned.
    if (result != 0 && result != 1)
      PKRLOG(kiva::WARN, "%s folder uninstall failed with error %d", steps[i].name, result);
    PKRLOG(kiva::INFO, "%s", steps[i].done);
  }
  PKRLOG(kiva::INFO, "Completed ZQZ uninstall");
}
