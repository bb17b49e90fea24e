/*
 * Drives product installs, updates, uninstalls, launches and update checks through the C library
 * VXIM.dylib, and runs third-party installers and programs as processes. The library steps need
 * loadVXIM first and read their input from requestData of the calling thread. Such a step starts a
 * workflow, passes one record that it fills in as it goes, and ends the workflow; cancel and retry
 * instead act on the workflow already running. Long operations block on vxInstallEvent until the
 * static callback, which finds the instance through gCurrent, gets the finished report. The same
 * callback relays progress and errors to the parent process.
 */
#include "installengine/core/WorkFlowHelperVXIM.h"

#include <vector>

#include "installengine/core/MediaTrust.h"
#include "installengine/log/EngineLog.h"
#include "platform/processes/Processes.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXCommonUtils.h"
#include "utility-services/installshared/VXProperty.h"
#include "platform/guard/Guarded.h"
#include "platform/root/PayloadTrust.h"
#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using KIVAUtils::EventUtils;
using KIVAUtils::FileUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;

// One copy per thread, so it must be set on the thread that runs the step. A callback on another
// thread would see a different copy, which is why the callback goes by currentOperation() instead.
thread_local std::string VXProductSteps::requestData;

namespace {

constexpr const char* kComponent = "WorkFlowHelper";

#define VXLOG(level, ...) installengine::engineLog(level, kComponent, "", __VA_ARGS__)

// The callback's record is not used to carry an instance, so the callback looks here. Atomic,
// because the callback may read it on another thread while an instance is built or destroyed.
std::atomic<VXProductSteps*> gCurrent{nullptr};

// The text goes in as an argument of "%s", so a percent sign inside it is not read as a format.
void reportCaught(const std::string& line) { VXLOG(kiva::ERROR, "%s", line.c_str()); }

// The library is C: an exception in the progress callback answers 0 (go on).
constexpr auto kProgressCallback =
    lumora::guardedCallback<&VXProductSteps::vxproductProgressCallbackProc, &reportCaught>;

// Being noreturn, it lets callers go on after a failed check without a return of their own.
[[noreturn]] void raise(int code, const std::string& message) { throw VXBSException(code, message); }

// The pointer belongs to the given string, so pass a named string that outlives the library call,
// never a temporary. Empty text becomes null, which leaves the record's field as if it had not
// been set.
const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The request's /messageData; raises 1 (logged) when it is not XML.
void parseRequest(XMLParser1& request, const std::string& text, bool withDot = true) {
  // withDot changes only the wording of the log line; both variants raise the same error.
  if (!request.initWithXMLString(text)) {
    if (withDot)
      VXLOG(kiva::ERROR, "Failed to parse XML: %s.", text.c_str());
    else
      VXLOG(kiva::ERROR, "Failed to parse XML: %s", text.c_str());
    raise(1, "Request data is not XML");
  }
}

std::string value(XMLParser1& request, const std::string& name) {
  // The query's own result is dropped: callers get only the text and test it with empty().
  std::string out;
  request.stringValueForXQuery("/messageData/" + name, out);
  return out;
}

// The driver document carried as the element's text.
std::string driverText(XMLParser1& request) { return value(request, "driverXMLData"); }

// The driver document carried as the element's first child that is no comment.
std::string driverElement(XMLParser1& request) {
  std::string out;
  // Without such a node the result is an empty string, not an error.
  if (ZDNode node = request.getNodeForXQuery("/messageData/driverXMLData"))
    request.getNodeXMLString(node, out);
  return out;
}

}  // namespace

// Backs the constructor that borrows nothing. The library is unloaded before the events are
// destroyed, because its callback signals installEvent.
struct VXProductSteps::Owned {
  Owned() : installEvent(EventUtils::CreateEvnt()), cancelEvent(EventUtils::CreateEvnt()) {}
  ~Owned() {
    library.unloadLibrary();
    EventUtils::DestroyEvent(installEvent);
    EventUtils::DestroyEvent(cancelEvent);
  }
  KIVAUtils::NativeLibrary library;
  KIVA_Event_t installEvent;
  KIVA_Event_t cancelEvent;
  std::atomic<bool> stopped{false};
};

// Library, events and stop flag are kept by reference or handle and are not released here, so
// their owner must outlive this object. Registering in gCurrent replaces an earlier instance as
// the callback's target.
VXProductSteps::VXProductSteps(WorkerMessages& messages, KIVAUtils::NativeLibrary& vximLibrary,
                               KIVA_Event_t installEvent, KIVA_Event_t cancelEvent,
                               std::atomic<bool>& stopped)
    : vxInstallEvent(installEvent),
      vxCancelEvent(cancelEvent),
      operationStopped(stopped),
      messages_(messages),
      vximLibrary_(vximLibrary) {
  gCurrent = this;
}

// The other members are initialised from owned_, so owned_ must stay declared ahead of them in the
// class: C++ initialises members in declaration order, not in the order of this list.
VXProductSteps::VXProductSteps(WorkerMessages& messages)
    : owned_(std::make_unique<Owned>()),
      vxInstallEvent(owned_->installEvent),
      vxCancelEvent(owned_->cancelEvent),
      operationStopped(owned_->stopped),
      messages_(messages),
      vximLibrary_(owned_->library) {
  gCurrent = this;
}

VXProductSteps::~VXProductSteps() {
  VXProductSteps* self = this;
  // Clears the pointer only if it still names this object. If a newer instance has registered
  // since, the exchange fails and that one stays the callback's target.
  gCurrent.compare_exchange_strong(self, nullptr);
}

// Returns a copy made under the lock, since the callback may ask while a job thread is setting the
// next operation.
std::string VXProductSteps::currentOperation() const {
  std::lock_guard<std::mutex> hold(operationLock_);
  return currentOperation_;
}

void VXProductSteps::setCurrentOperation(const std::string& operation) {
  std::lock_guard<std::mutex> hold(operationLock_);
  currentOperation_ = operation;
}

// Takes no lock: loadVXIM and the cancel and retry steps call it while holding libraryLock_, and a
// std::mutex must not be locked twice by one thread. The result is null when the name is missing.
void* VXProductSteps::bind(const char* name) { return vximLibrary_.getMethodHandle(name); }

// For entry points a step cannot do without. Steps call it before starting a workflow, so a
// missing name raises while there is nothing to end.
void* VXProductSteps::require(const char* name) {
  void* entry = bind(name);
  if (!entry) {
    VXLOG(kiva::ERROR, "Entry point %s missing in vxim.", name);
    raise(1, "Entry point missing in vxim");
  }
  return entry;
}

// The answer holds only for the moment of the call. Steps that need the library to stay loaded,
// such as cancel and retry, take libraryLock_ themselves and ask the library directly.
bool VXProductSteps::isVXIMLoaded() {
  std::lock_guard<std::mutex> hold(libraryLock_);
  return vximLibrary_.isLoaded();
}

// Loads <desktop common folder>/VXBox/VXIM.dylib. Loading twice is an error (501) rather than a
// no-op, so callers ask isVXIMLoaded or unload first.
void VXProductSteps::loadVXIM() {
  std::lock_guard<std::mutex> hold(libraryLock_);
  if (vximLibrary_.isLoaded()) {
    VXLOG(kiva::ERROR, "VXIM is already loaded.");
    raise(501, "VXIM is already loaded.");
  }
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path)) {
    VXLOG(kiva::ERROR, "Failed to get current zqz directory path.");
    raise(1, "Failed to get current zqz directory path.");
  }
  path = FileUtils::JoinedPath(path, {"VXBox", "VXIM.dylib"});
  if (!vximLibrary_.loadLibraryWithPath(path)) {
    VXLOG(kiva::ERROR, "Failed to load VXIM library at path: '%s'", path.c_str());
    raise(501, "Failed to load VXIM library");
  }
  // Only these two names are checked here; the steps look up the others through require. Unloading
  // on failure matters, as a later attempt would otherwise stop at "already loaded".
  if (!bind("qzim_startWorkflow") || !bind("qzim_UserAction")) {
    VXLOG(kiva::ERROR, "Failed to load startWorkflow/userAction function in vxim.");
    vximLibrary_.unloadLibrary();
    raise(1, "Failed to load startWorkflow/userAction function in vxim.");
  }
}

void VXProductSteps::unloadVXIM() {
  std::lock_guard<std::mutex> hold(libraryLock_);
  if (vximLibrary_.isLoaded()) vximLibrary_.unloadLibrary();
}

// Released by the callback's finished report; an error report alone does not end the wait. A
// failed wait is only logged and the caller carries on.
void VXProductSteps::waitForTheOperation() {
  const int32_t result = EventUtils::WaitforEvent(vxInstallEvent, -1);
  if (result != 0) VXLOG(kiva::ERROR, "WaitforEvent vxInstallEvent returned error = %d", result);
}

// Runs install, update or uninstall from start to end and returns once the wait is over. Errors
// the library reports on the way go to the parent through the callback; only a refused start or a
// refused action raises here.
void VXProductSteps::startVXProductOperation(const std::string& operation) {
  int32_t mode = operation == "update" ? 4 : 1;
  XMLParser1 request;
  parseRequest(request, requestData);
  // Only presence counts: an "install" with an empty wxmMode keeps mode 1, while one with whatever
  // text in it gets mode 4, as an "update" does.
  if (!value(request, "wxmMode").empty()) mode = 4;
  // An update's driver is the library's own answer, relayed by the parent:
  // its payload is held to the owner rules wherever it lies, as a web
  // install's is.
  if ((operation == "install" || operation == "update") &&
      !payloadsAreTrusted(driverText(request), operation == "update" || !value(request, "wxmMode").empty()))
    raise(kRefusedPath, "Payload folder refused");
  // Looked up after the payload check, so a refused folder raises before the library is called at
  // all.
  auto startWithMode = reinterpret_cast<QZIMStartWorkflowWithModeFn>(require("qzim_startWorkflowWithMode"));
  auto userAction = reinterpret_cast<QZIMUserActionFn>(require("qzim_UserAction"));
  auto endWorkflow = reinterpret_cast<QZIMEndWorkflowFn>(require("qzim_endWorkflow"));

  QZIMRequestInfo record{};
  record.progressCallback = kProgressCallback;
  // The record holds only the callback at this point; the request's fields are added to the same
  // record before the action.
  int result = startWithMode(&record, mode);
  if (result != 0) {
    VXLOG(kiva::ERROR, "Failed to start workflow. Return error code: %d", result);
    raise(result, "Failed to start workflow.");
  }
  // Set before the action, because reports may arrive during that call and the callback picks its
  // message name from this value.
  setCurrentOperation(operation);
  // Uninstall requests carry the driver as a child element, the others as text. These named
  // strings must live until the workflow ends, since the record keeps only raw pointers into them.
  const std::string driver = operation == "uninstall" ? driverElement(request) : driverText(request);
  const std::string location = value(request, "installLocation");
  const std::string language = value(request, "installLanguage");
  record.driverXML = driver.c_str();
  record.installLocation = orNull(location);
  record.operation = operation.c_str();
  record.installLanguage = orNull(language);
  result = userAction(&record);
  if (result != 0) {
    VXLOG(kiva::ERROR, "Failed to %s product. Return error code: %d", operation.c_str(), result);
    raise(result, "The product operation was refused");
  }
  waitForTheOperation();
  // A failure here is just a warning: the operation itself is already over.
  result = endWorkflow();
  if (result != 0) VXLOG(kiva::WARN, "Failed to end workflow. Return error code: %d", result);
}

void VXProductSteps::sendError(const char* name, int code, bool resumable, const std::string& link,
                               const std::string& detail) {
  std::string data;
  getMessageXMLForError(data, code, resumable, link, detail);
  messages_.sendToParent(name, data);
}

// Answers 0 in every case, including a null report or no live instance. A report is a finish, an
// error or, for the remaining types, progress.
long VXProductSteps::vxproductProgressCallbackProc(QZIMCallBackInfo* info) {
  VXProductSteps* self = gCurrent.load();
  if (!info || !self) return 0;
  const std::string operation = self->currentOperation();
  // The name comes from the running operation, not from the report: during "uninstall" an error
  // goes up as vxUninstallError, and operations not named here fall to vxInstallError.
  const char* errorName = operation == "getAvailableUpdates" ? "vxCheckForUpdateError"
                          : operation == "uninstall"         ? "vxUninstallError"
                                                             : "vxInstallError";
  VXLOG(kiva::TRACE, "Progress report: type %d, error code %d, progress %f", info->reportType,
        info->errorCode, static_cast<double>(info->progressPercentage));
  // Null texts of the report become empty strings, as building a std::string from null is
  // undefined.
  const std::string detail = info->detail ? info->detail : "";
  if (info->reportType == kQZIMReportFinished) {
    // Wakes the job thread in waitForTheOperation; no message goes to the parent for this report.
    EventUtils::SetEvnt(self->vxInstallEvent);
  } else if (info->reportType == kQZIMReportError) {
    const std::string link = info->moreInfoLink ? info->moreInfoLink : "";
    const std::string parameters = info->errorParameters ? info->errorParameters : "";
    VXLOG(kiva::WARN,
          "Error reported: code %d, resumable %d, sub-error '%s', more info '%s', parameters '%s'",
          info->errorCode, info->isResumable ? 1 : 0, detail.c_str(), link.c_str(),
          parameters.c_str());
    self->sendError(errorName, info->errorCode, info->isResumable, link, parameters);
  } else if (operation != "checkForUpdate") {
    std::string data;
    getMessageXMLForProgress(data, info->progressPercentage, detail);
    self->messages_.sendToParent("vxInstallProgress", data);
  }
  return 0;
}

// Unlike an install, this does not wait for a finished report: the workflow is ended as soon as
// the launch action returns.
void VXProductSteps::startVXProductLaunch() {
  auto startWithMode = reinterpret_cast<QZIMStartWorkflowWithModeFn>(require("qzim_startWorkflowWithMode"));
  auto userAction = reinterpret_cast<QZIMUserActionFn>(require("qzim_UserAction"));
  auto endWorkflow = reinterpret_cast<QZIMEndWorkflowFn>(require("qzim_endWorkflow"));
  QZIMRequestInfo record{};
  record.progressCallback = kProgressCallback;
  int result = startWithMode(&record, -1);
  if (result != 0) {
    VXLOG(kiva::ERROR, "Failed to start workflow. Return error code: %d", result);
    raise(result, "Failed to start workflow.");
  }
  XMLParser1 request;
  parseRequest(request, requestData, false);
  const std::string driver = driverText(request);
  record.driverXML = driver.c_str();
  record.operation = "launchApp";
  setCurrentOperation("launchApp");
  result = userAction(&record);
  if (result != 0) {
    VXLOG(kiva::ERROR, "Failed to launch product. Return error code: %d", result);
    raise(result, "Failed to launch product.");
  }
  result = endWorkflow();
  if (result != 0) VXLOG(kiva::WARN, "Failed to launch workflow. Return error code: %d", result);
}

// Meant for another thread than the operation's, which is blocked in its wait. The current
// operation is left unchanged, so later reports keep the name of the operation being cancelled.
void VXProductSteps::startVXProductCancel() {
  {
    // The lock spans the check and the call, so unloadVXIM cannot remove the library in between.
    // It is released before the wait below, which would otherwise block every other user of the
    // lock.
    std::lock_guard<std::mutex> hold(libraryLock_);
    if (!vximLibrary_.isLoaded()) return;
    auto userAction = reinterpret_cast<QZIMUserActionFn>(bind("qzim_UserAction"));
    QZIMRequestInfo record{};
    record.progressCallback = kProgressCallback;
    record.driverXML = "";
    record.operation = "cancel";
    const int result = userAction ? userAction(&record) : 1;
    if (result != 0) VXLOG(kiva::WARN, "Failed to cancel vx workflow. Return error code: %d", result);
  }
  // The callback signals vxInstallEvent, not this event; the cancel event has to be set by whoever
  // shares it.
  const int32_t result = EventUtils::WaitforEvent(vxCancelEvent, -1);
  if (result != 0) VXLOG(kiva::ERROR, "WaitforEvent vxCancelEvent returned error = %d", result);
}

// Resumes the running workflow with the driver of the new request. It does not wait: the thread
// that started the operation is still waiting for the finished report. Without a loaded library it
// returns quietly.
void VXProductSteps::startVXProductRetry() {
  std::lock_guard<std::mutex> hold(libraryLock_);
  if (!vximLibrary_.isLoaded()) return;
  XMLParser1 request;
  if (!request.initWithXMLString(requestData)) raise(1, "Request data is not XML");
  const std::string driver = driverText(request);
  // The driver comes with the retry request, so its folders are checked anew. A refusal is logged
  // by the check and ends the retry without raising.
  if (!payloadsAreTrusted(driver, false)) return;
  auto userAction = reinterpret_cast<QZIMUserActionFn>(bind("qzim_UserAction"));
  QZIMRequestInfo record{};
  record.progressCallback = kProgressCallback;
  record.driverXML = driver.c_str();
  record.operation = "retryv2";
  const int result = userAction ? userAction(&record) : 1;
  if (result != 0) VXLOG(kiva::WARN, "Failed to retry vx workflow. Return error code: %d", result);
}

// Asks whether updates are enabled, runs the check, waits, then fetches the result. updateDocument
// is written only when available becomes true.
void VXProductSteps::startCheckForUpdate(bool& available, std::string& updateDocument) {
  available = false;
  auto startWithMode = reinterpret_cast<QZIMStartWorkflowWithModeFn>(require("qzim_startWorkflowWithMode"));
  auto userAction = reinterpret_cast<QZIMUserActionFn>(require("qzim_UserAction"));
  auto getInformation = reinterpret_cast<QZIMGetInformationFn>(require("qzim_GetInformation"));
  auto endWorkflow = reinterpret_cast<QZIMEndWorkflowFn>(require("qzim_endWorkflow"));
  // Optional, hence bind and not require: a library without this entry point still works. Done
  // before the start so that the start can be logged too.
  if (auto setLogger = reinterpret_cast<VXIMSetLoggerFn>(bind("vximSetLoggerFnPtr")))
    setLogger(kLogMessageFnPtr);

  QZIMRequestInfo record{};
  record.progressCallback = kProgressCallback;
  int result = startWithMode(&record, 4);
  if (result != 0) {
    VXLOG(kiva::ERROR, "Failed to start workflow. Return error code: %d", result);
    raise(result, "Failed to start workflow.");
  }
  XMLParser1 request;
  parseRequest(request, requestData);
  const std::string driver = driverElement(request);
  const std::string language = value(request, "installLanguage");
  record.driverXML = driver.c_str();
  record.installLanguage = orNull(language);

  record.operation = "isProductUpdateEnabled";
  setCurrentOperation("isProductUpdateEnabled");
  char* answer = nullptr;
  getInformation(&record, &answer);
  // Only the exact text "false" stops here; null or another answer lets the check go on. This
  // early return must end the workflow itself.
  if (answer && std::string(answer) == "false") {
    endWorkflow();
    return;
  }
  record.operation = "checkForUpdate";
  setCurrentOperation("checkForUpdate");
  result = userAction(&record);
  if (result != 0) {
    VXLOG(kiva::ERROR, "Failed to %s product. Return error code: %d", "checkForUpdate", result);
    raise(result, "The update check was refused");
  }
  waitForTheOperation();
  // The wait can also end because the operation was stopped. Then no result is fetched, but the
  // workflow is still ended below.
  if (!operationStopped) {
    record.operation = "getAvailableUpdates";
    setCurrentOperation("getAvailableUpdates");
    // Cleared so that the earlier answer, for example "true", cannot be taken for an update
    // document if the library writes nothing.
    answer = nullptr;
    getInformation(&record, &answer);
    if (answer && *answer) {
      available = true;
      getMessageXMLForData(updateDocument, "updateInfo", answer);
    }
  }
  result = endWorkflow();
  if (result != 0) VXLOG(kiva::WARN, "Failed to end workflow. Return error code: %d", result);
}

// Uses only getInformation, which answers at once, so there is no action and no wait. A non-empty
// answer means conflicting processes are running.
void VXProductSteps::startConflictingProcessCheck(bool& running, std::string& processesText) {
  running = false;
  auto startWithMode = reinterpret_cast<QZIMStartWorkflowWithModeFn>(require("qzim_startWorkflowWithMode"));
  auto getInformation = reinterpret_cast<QZIMGetInformationFn>(require("qzim_GetInformation"));
  auto endWorkflow = reinterpret_cast<QZIMEndWorkflowFn>(require("qzim_endWorkflow"));
  if (auto setLogger = reinterpret_cast<VXIMSetLoggerFn>(bind("vximSetLoggerFnPtr")))
    setLogger(kLogMessageFnPtr);

  QZIMRequestInfo record{};
  record.progressCallback = kProgressCallback;
  int result = startWithMode(&record, 1);
  if (result != 0) {
    VXLOG(kiva::ERROR, "Failed to start workflow. Return error code: %d", result);
    raise(result, "Failed to start workflow.");
  }
  XMLParser1 request;
  parseRequest(request, requestData);
  // The library gets the whole request, not the driver inside it; the parse above only makes sure
  // it is XML. requestData must not be reassigned on this thread while the record is in use.
  record.driverXML = requestData.c_str();
  record.operation = "checkConflictingProcess";
  char* answer = nullptr;
  getInformation(&record, &answer);
  if (answer && *answer) {
    running = true;
    // Copied before endWorkflow, so the caller does not depend on the library's buffer.
    processesText = answer;
  }
  result = endWorkflow();
  if (result != 0) VXLOG(kiva::WARN, "Failed to end workflow. Return error code: %d", result);
}

// Gathers the payload folders of the product and its dependencies and accepts the driver only if
// each non-empty one passes. With fromTheWeb set, the root folder replaces the media folders as
// the permitted place, which leaves owners and modes as the test.
bool VXProductSteps::payloadsAreTrusted(const std::string& driver, bool fromTheWeb) {
  XMLParser1 document;
  // A driver that does not parse names no folder; the library refuses it.
  if (!document.initWithXMLString(driver)) return true;
  // A product with two dependencies, each naming one folder, gives three entries here.
  std::vector<std::string> folders;
  for (const char* query : {"/DriverInfo/ProductInfo/EsdDirectory",
                            "/DriverInfo/ProductInfo/Dependencies/Dependency/EsdDirectory"}) {
    int count = 0;
    std::vector<std::string> found;
    document.stringValueListForXQuery(query, found, &count);
    folders.insert(folders.end(), found.begin(), found.end());
  }
  // A web install's payload is no folder of the media (the bundle's signed
  // driver names where it lies): it is held to the same owners and modes.
  const std::vector<std::string> inside = fromTheWeb ? std::vector<std::string>{"/"} : mediaFolders_;
  const uid_t requester = lumora::platform::processes::requesterUid();
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string real, why;
    if (lumora::platform::payloadFolderIsTrusted(folder, inside, requester, real, &why)) continue;
    VXLOG(kiva::ERROR, "Refused to install from payload folder %s: %s",
          lumora::platform::loggableText(folder).c_str(), why.c_str());
    // The first refused folder decides; the ones after it are not looked at.
    return false;
  }
  return true;
}

void VXProductSteps::runThirdPartyInstaller() {
  XMLParser1 request;
  if (!request.initWithXMLString(requestData)) raise(1, "Request data is not XML");
  const std::string path = value(request, "path");
  std::vector<std::string> arguments;
  std::vector<std::string> successCodes;
  // Lists arrive as one string: "-a#@#-b" becomes the two arguments "-a" and "-b".
  StringUtils::SplitStrings(arguments, value(request, "arguments"), "#@#");
  StringUtils::SplitStrings(successCodes, value(request, "successExitCodes"), "#@#");
  std::string location = value(request, "installLocation");
  const std::string language = value(request, "installLanguage");

  VXProperty bag;
  bag.setIgnoreCase(true);
  bag.setProperty("installLanguage", language);
  // The location falls back from installLocation to defaultInstallDir to the program-files
  // property. The determined properties are loaded only on this path, so with a given location the
  // arguments can rely on just installLanguage and installDir.
  if (location.empty()) {
    VXCommonUtils::LoadDeterminedProperties(bag, false);
    location = value(request, "defaultInstallDir");
    if (location.empty()) location = "[ZarvoProgramFiles]";
    bag.expand(location);
  }
  // Set after the location is expanded and before the arguments are, so an argument that refers to
  // installDir receives the final path.
  bag.setProperty("installDir", location);
  for (std::string& argument : arguments) bag.expand(argument);

  lumora::platform::TrustedPayloadFile installer;
  std::string why;
  if (!installengine::takeMediaInstaller(path, mediaFolders_, lumora::platform::processes::requesterUid(), installer,
                                         why)) {
    VXLOG(kiva::ERROR, "Refused to run third party installer %s: %s",
          lumora::platform::loggableText(path).c_str(), why.c_str());
    raise(kRefusedPath, "Third party installer refused");
  }
  unsigned long launchError = 0;
  unsigned long exitStatus = 0;
  // Starts installer.path(), the file the check handed back, not the path from the request. False
  // means the launch failed, and then launchError is the code; exitStatus counts only after a
  // launch that worked.
  if (!KIVAUtils::ProcessUtils::LaunchProcess(installer.path(), arguments, launchError, true, exitStatus,
                                              false)) {
    VXLOG(kiva::ERROR, "Failed to execute third party installer %s with return code %lu",
          lumora::platform::loggableText(path).c_str(), launchError);
    raise(static_cast<int>(launchError), "Failed to execute third party installer");
  }
  // With no codes listed, whatever exit status comes back is a success. Once codes are listed,
  // status 0 is not accepted by itself.
  bool succeeded = successCodes.empty();
  for (const std::string& code : successCodes) {
    // The system keeps only the low byte of an exit status: a listed code
    // above 255 (3010, "restart needed") arrives as that byte.
    const int64_t listed = StringUtils::NativeStringToLong(code);
    const auto status = static_cast<int64_t>(exitStatus);
    // A listed 3010 matches status 194, since 3010 - 11 * 256 = 194. Codes up to 255 must match
    // exactly.
    succeeded = succeeded || listed == status || (listed > 255 && (listed & 0xFF) == status);
  }
  if (!succeeded) {
    VXLOG(kiva::ERROR, "Third party installer %s failed with exit code %lu",
          lumora::platform::loggableText(path).c_str(), exitStatus);
    raise(static_cast<int>(exitStatus), "Third party installer failed");
  }
}

// Arguments are passed on as split, without property expansion. Only a failed launch raises; the
// program's exit status is not examined.
void VXProductSteps::runThirdPartyProgram() {
  XMLParser1 request;
  if (!request.initWithXMLString(requestData)) raise(1, "Request data is not XML");
  const std::string path = value(request, "path");
  std::vector<std::string> arguments;
  StringUtils::SplitStrings(arguments, value(request, "arguments"), "#@#");
  // An installed product is no file of the media: its program may also lie
  // in the applications folder.
  std::vector<std::string> folders = mediaFolders_;
  // Added to a copy: mediaFolders_ must not grow, because the installer and payload checks are
  // held to it.
  folders.push_back(lumora::platform::sysPath("/Applications"));
  lumora::platform::TrustedPayloadFile program;
  std::string why;
  if (!installengine::takeProgram(path, folders, lumora::platform::processes::requesterUid(), program, why)) {
    VXLOG(kiva::ERROR, "Refused to launch third party product %s: %s",
          lumora::platform::loggableText(path).c_str(), why.c_str());
    raise(kRefusedPath, "Third party product refused");
  }
  unsigned long launchError = 0;
  unsigned long exitStatus = 0;
  // Goes through the de-elevated launch, unlike the installer above, and again with the path the
  // check handed back.
  if (!KIVAUtils::ProcessUtils::LaunchProcessDeElevated(program.path(), arguments, launchError, true,
                                                        exitStatus, false)) {
    VXLOG(kiva::ERROR, "Failed to launch third party product %s with return code %lu",
          lumora::platform::loggableText(path).c_str(), launchError);
    raise(static_cast<int>(launchError), "Failed to launch third party product");
  }
}
