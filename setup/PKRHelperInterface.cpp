/*
 * Loads the install library at run time and drives one operation through it from the command line.
 * loadEngineLibrary fills the function slots; runCommandLine then opens a session, takes the
 * driver XML from a file or builds it from arguments, screens its payload folders and starts the
 * operation. Reports come back through engineCallback, which reaches the helper through
 * AppContext; in command-line mode they end the run, in pipe mode they are sent to the client. The
 * library handle, the slots and the session pointer are shared by these steps, so loading comes
 * before a session and unloading after it.
 */
#include "setup/PKRHelperInterface.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/guard/Guarded.h"
#include "platform/processes/Processes.h"
#include "platform/root/PayloadTrust.h"
#include "setup/AppContext.h"
#include "setup/SetupLogger.h"
#include "utility-services/installshared/DriverXmlPaths.h"
#include "utility/FileUtils.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

namespace setup {

namespace {

constexpr const char* kComponent = "PKRHelperInterface";

// A slot already filled is kept, so a repeated load looks up only the names still missing.
// unloadEngine empties the slots, which makes the next load bind afresh.
template <typename Fn>
void bindEntryPoint(KIVAUtils::NativeLibrary& library, const char* name, Fn& slot) {
  if (!slot) slot = reinterpret_cast<Fn>(library.getMethodHandle(name));
}

void writeConsole(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The progress text has no newline, so a line-buffered stdout would hold it back without this
  // flush.
  std::fflush(stdout);
}

}  // namespace

bool payloadsAllowed(const std::string& driverXml) {
  if (::geteuid() != 0) return true;
  const std::vector<std::string> folders = installshared::payloadFolders(driverXml);
  const uid_t requester = lumora::platform::processes::requesterUid();
  for (const std::string& folder : folders) {
    // An empty entry names no folder and is passed over. The first refused folder ends the loop,
    // so one bad folder among several refuses the whole driver, while a driver that yields no
    // folders is allowed.
    if (folder.empty()) continue;
    std::string real, why;
    if (lumora::platform::payloadFolderIsTrusted(folder, {"/"}, requester, real, &why)) continue;
    setupLog(kiva::FATAL, kComponent, "Refused the payload folder %s: %s",
             lumora::platform::loggableText(folder).c_str(), why.c_str());
    return false;
  }
  return true;
}

PKRHelperInterface::PKRHelperInterface() { properties_.setIgnoreCase(true); }

PKRHelperInterface::~PKRHelperInterface() { unloadEngine(); }

// Makes up to four attempts, the first and three retries with no pause between them. A missing
// name returns false but leaves the library loaded and the earlier slots filled, which is why
// callers test the slot they need as well as isLoaded.
bool PKRHelperInterface::loadEngineLibrary(const std::string& path) {
  if (!library_.loadLibraryWithPath(path)) {
    setupLog(kiva::INFO, kComponent, "Failed to load VXPKR dll from path: %s. Error: %d",
             path.c_str(), loadError_);
    bool loaded = false;
    for (int attempt = 1; attempt <= 3 && !loaded; ++attempt) {
      loaded = library_.loadLibraryWithPath(path);
      if (loaded)
        setupLog(kiva::INFO, kComponent, "Loaded VXPKR dll successfully.");
      else
        setupLog(kiva::INFO, kComponent,
                 "Retry %d failed to load VXPKR dll from path: %s. Error: %d.", attempt,
                 path.c_str(), loadError_);
    }
    if (!loaded) return false;
  }
  // In order; the first missing name stops the binding.
  bindEntryPoint(library_, "vxpkrCreateSession", vxpkrCreateSession_);
  if (!vxpkrCreateSession_) return false;
  bindEntryPoint(library_, "vxpkrInstallProduct", vxpkrInstallProduct_);
  if (!vxpkrInstallProduct_) return false;
  bindEntryPoint(library_, "vxpkrDownloadProduct", vxpkrDownloadProduct_);
  if (!vxpkrDownloadProduct_) return false;
  bindEntryPoint(library_, "vxpkrUnInstallProduct", vxpkrUnInstallProduct_);
  if (!vxpkrUnInstallProduct_) return false;
  bindEntryPoint(library_, "vxpkrInstallUpdate", vxpkrInstallUpdate_);
  if (!vxpkrInstallUpdate_) return false;
  bindEntryPoint(library_, "vxpkrRepairProduct", vxpkrRepairProduct_);
  if (!vxpkrRepairProduct_) return false;
  bindEntryPoint(library_, "vxpkrControlProgress", vxpkrControlProgress_);
  if (!vxpkrControlProgress_) return false;
  bindEntryPoint(library_, "vxpkrTerminateSession", vxpkrTerminateSession_);
  if (!vxpkrTerminateSession_) return false;
  bindEntryPoint(library_, "vxpkrSetLogger", vxpkrSetLogger_);
  return vxpkrSetLogger_ != nullptr;
}

// The session is ended first, because the function that ends it lives in the library. After the
// unload the slots may point at code that is gone, so they are all cleared. A second call finds
// nothing left to do, which lets the destructor follow an explicit unload.
void PKRHelperInterface::unloadEngine() {
  if (sessionId_ && vxpkrTerminateSession_ && library_.isLoaded())
    vxpkrTerminateSession_(sessionId_);
  sessionId_ = nullptr;
  if (library_.isLoaded()) library_.unloadLibrary();
  vxpkrCreateSession_ = nullptr;
  vxpkrInstallProduct_ = nullptr;
  vxpkrDownloadProduct_ = nullptr;
  vxpkrUnInstallProduct_ = nullptr;
  vxpkrInstallUpdate_ = nullptr;
  vxpkrRepairProduct_ = nullptr;
  vxpkrControlProgress_ = nullptr;
  vxpkrTerminateSession_ = nullptr;
  vxpkrSetLogger_ = nullptr;
}

// The match is exact, including case. VXPKR_DO_RETRY gives 3, the value controlProgress tests for;
// unknown text, or the empty string of a request without an action, gives 1, the same as
// VXPKR_DO_UNKNOWN.
int PKRHelperInterface::getProgressAction(const std::string& text) {
  static const std::map<std::string, int> actions = {
      {"VXPKR_DO_UNKNOWN", 1}, {"VXPKR_DO_CANCEL", 2}, {"VXPKR_DO_RETRY", 3},
      {"VXPKR_DO_PAUSE", 4},   {"VXPKR_DO_RESUME", 5}, {"VXPKR_DO_EXECUTE_ON_PRIORITY", 6}};
  const auto found = actions.find(text);
  return found == actions.end() ? 1 : found->second;
}

// The logger slot is bound last, so testing it amounts to testing the whole binding: a library
// that lacks one of the names opens no session.
bool PKRHelperInterface::canOpenSession() const {
  return library_.isLoaded() && vxpkrCreateSession_ && vxpkrSetLogger_;
}

// Returns the library's own result, or 196 without calling it when the binding is incomplete. The
// library writes the session pointer straight into sessionId_, where the operation, the cancel
// request and unloadEngine pick it up.
int PKRHelperInterface::openCommandLineSession() {
  if (!canOpenSession()) return kLibraryMissing;
  const int result = vxpkrCreateSession_(&sessionId_, setupLogCallback, 0);
  vxpkrSetLogger_(getSetupLogger());
  return result;
}

void PKRHelperInterface::rewriteRelativePaths(const std::string& driverPath,
                                              std::string& driverXml) {
  // Beside the driver file's real path, joined as given, without normalising.
  installshared::modifyRelativePathsInDriverXML(
      driverPath, driverXml, false, [](const std::string& base, std::string& path) {
        setupLog(kiva::INFO, kComponent, "Path not found: %s", path.c_str());
        std::string folder;
        // A base that does not resolve is taken as written (the lookup gives it back).
        (void)KIVAUtils::FileUtils::getAbsoluteFilePath(base, folder);
        // If either step fails, the path becomes empty rather than half built. With a base of
        // /opt/job/driver.xml and a path of pkg/a, the parent is /opt/job and the result
        // /opt/job/pkg/a.
        if (!KIVAUtils::FileUtils::GetParentDirectory(folder) ||
            !KIVAUtils::FileUtils::AppendPath(folder, path))
          folder.clear();
        path = folder;
        setupLog(kiva::INFO, kComponent, "Converted to: %s", path.c_str());
      });
}

// A failure here sets the exit code and signals the finish at once. When the operation returns 0
// neither is done here: the end of the run is left to the reports that reach progressCallback.
void PKRHelperInterface::runCommandLine() {
  AppContext& context = AppContext::getInstance();
  const auto fail = [&context](int code) {
    context.setExitCode(code);
    context.signalFinished();
  };
  // The session comes before the arguments are looked at, so a missing library ends in 196 even
  // when the arguments are wrong as well.
  if (const int result = openCommandLineSession(); result != 0) return fail(result);

  properties_.mergeProperties(context.parser().getArguments());

  std::string driverXml;
  const std::string driverPath = properties_.getProperty("driverXML");
  if (!driverPath.empty()) {
    // Only a regular file within the document limit is read: a device, a
    // FIFO or a huge file is refused like a missing one.
    errno = 0;
    if (!KIVAUtils::FileUtils::PathExists(driverPath) ||
        !KIVAUtils::FileUtils::LoadContentOfFileAtPath(driverPath, driverXml)) {
      // Copied at once, since the logging below may change errno. It was cleared before the read,
      // so 0 means that no reason is known and the messages go without one.
      const int error = errno;
      setupLog(kiva::FATAL, kComponent,
               "Invalid driverXML '%s' parameter specified. Please check the path is valid and "
               "correct permissions are applied.",
               driverPath.c_str());
      // The reason goes in at INFO: the summary counts the one fatal line.
      if (error)
        setupLog(kiva::INFO, kComponent, "driverXML '%s' not read: %s", driverPath.c_str(),
                 lumora::platform::fileio::describeReadFailure(error).c_str());
      printUsage(("the driver file " + driverPath + " cannot be read" +
                  (error ? ": " + lumora::platform::fileio::describeReadFailure(error) : ""))
                     .c_str());
      return fail(kBadCommandLine);
    }
    // Only a driver read from a file has a folder to resolve relative paths against; the one built
    // from arguments contains no paths.
    rewriteRelativePaths(driverPath, driverXml);
  } else if (const int built = buildDriverXMLFromArguments(driverXml); built != 0) {
    return fail(built);
  }

  // Only the exact value 1 counts: --install=true selects nothing and, with no other flag set,
  // ends in 103.
  const auto flag = [this](const char* name) { return properties_.getProperty(name) == "1"; };
  vxpkrOperationFn operation = nullptr;
  int result = 0;
  // The order of the tests settles what happens when several flags are set: --uninstall=1 with
  // --install=1 uninstalls, and --download=1 with --update=1 is refused.
  if (flag("uninstall")) {
    operation = vxpkrUnInstallProduct_;
  } else if (flag("partialRepair")) {
    operation = vxpkrRepairProduct_;
  } else if (flag("install")) {
    operation = vxpkrInstallProduct_;
  } else if (flag("download")) {
    setupLog(kiva::FATAL, kComponent, "Download from command line is not allowed");
    printUsage("--download is not allowed from the command line");
    result = kBadCommandLine;
  } else if (flag("update")) {
    operation = vxpkrInstallUpdate_;
  } else {
    setupLog(kiva::FATAL, kComponent,
             "No valid mode has been specified. Please refer documentation for more help.");
    printUsage("no operation given: --install=1, --uninstall=1, --partialRepair=1 or --update=1");
    result = kBadCommandLine;
  }
  // This runs after the relative paths were rewritten, so the check sees the same text the library
  // will receive. An uninstall is exempt, as it is in runOperation.
  if (result == 0 && operation != vxpkrUnInstallProduct_ && !payloadsAllowed(driverXml))
    result = kRefusedPayload;
  if (result == 0) {
    result = library_.isLoaded() && operation
                 ? operation(sessionId_, driverXml.c_str(), engineCallback)
                 : kLibraryMissing;
  }
  if (result != 0) return fail(result);
  // The line is left open because each later report begins with a carriage return and redraws it.
  writeConsole("Progress: 0%");
}

// The text is filled only when 0 is returned; 101 and 103 leave it untouched. A code of ABC, a
// product version of 2.0 and a platform of mac give ProductInfo with QrpCode, Platform and
// TabulaVersion, followed by RequestInfo with deleteUserPreferences set to false.
int PKRHelperInterface::buildDriverXMLFromArguments(std::string& text) {
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString("<DriverInfo></DriverInfo>")) {
    setupLog(kiva::FATAL, kComponent, "Failed to initialize xml string");
    return kDriverBuildFailed;
  }
  KIVAUtils::ZDNode root = nullptr;
  if (!doc.getRootNode(root) || !root) {
    setupLog(kiva::FATAL, kComponent, "Failed to get root not of xml");
    return kDriverBuildFailed;
  }
  const std::string code = properties_.getProperty("qrpCode");
  const std::string version = properties_.getProperty("productVersion");
  const std::string baseVersion = properties_.getProperty("baseVersion");
  const std::string platform = properties_.getProperty("platform");
  // Either version is enough, and each one given gets its own element, so --baseVersion alone
  // passes and leaves TabulaVersion out.
  if (code.empty() || (version.empty() && baseVersion.empty())) {
    setupLog(kiva::FATAL, kComponent,
             "Both qrpcode and productVersion(or baseVersion) should be specified when driverXML "
             "is not specified");
    printUsage("without --driverXML, --qrpCode and --productVersion (or --baseVersion) are needed");
    return kBadCommandLine;
  }
  if (platform.empty()) {
    setupLog(kiva::FATAL, kComponent,
             "platform should be specified when driverXML is not specified");
    printUsage("without --driverXML, --platform is needed");
    return kBadCommandLine;
  }
  KIVAUtils::ZDNode product = nullptr;
  KIVAUtils::ZDNode request = nullptr;
  doc.addChildToNode("ProductInfo", "", root, product);
  doc.addChildToNode("QrpCode", code, product);
  doc.addChildToNode("Platform", platform, product);
  if (!version.empty()) doc.addChildToNode("TabulaVersion", version, product);
  if (!baseVersion.empty()) doc.addChildToNode("BaseVersion", baseVersion, product);
  doc.addChildToNode("RequestInfo", "", root, request);
  std::string deletePreferences = properties_.getProperty("deleteUserPreferences");
  if (deletePreferences.empty()) deletePreferences = "false";
  doc.addChildToNode("deleteUserPreferences", deletePreferences, request);
  doc.getXMLString(text);
  return 0;
}

namespace {

// An elevated run writes the error file only inside the root's tmp: its
// command line is not trusted with a path to write.
bool errorFileAllowed(const std::string& path) {
  if (geteuid() != 0) return true;
  std::string tmp;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_TMP, tmp)) return false;
  // Both folders are compared as real paths, with symbolic links and dot components resolved.
  // realpath returns null for a folder that does not exist; that becomes an empty string below and
  // so a refusal.
  char* realTmp = realpath(tmp.c_str(), nullptr);
  std::string folder = path;
  if (!KIVAUtils::FileUtils::GetParentDirectory(folder)) folder.clear();
  char* realFolder = realpath(folder.c_str(), nullptr);
  const std::string canonicalTmp = realTmp ? realTmp : "";
  const std::string canonicalFolder = realFolder ? realFolder : "";
  std::free(realTmp);
  std::free(realFolder);
  std::string name;
  KIVAUtils::FileUtils::GetFileNameFromPath(path, name);
  // realpath covered only the parent, so a last component that is empty, "." or ".." is turned
  // away by name. The added slash keeps out siblings: with a tmp of /root/tmp, the folder
  // /root/tmp/a passes, but /root/tmpfiles fails because its tenth character is not a slash.
  return !canonicalTmp.empty() && !canonicalFolder.empty() && name != "." && name != ".." &&
         !name.empty() &&
         (canonicalFolder == canonicalTmp ||
          canonicalFolder.compare(0, canonicalTmp.size() + 1, canonicalTmp + "/") == 0);
}

}  // namespace

// No failure here reaches the caller: progressCallback has already stored the exit code, and it
// goes on to cancel the operation whether or not the file was written.
void PKRHelperInterface::writeErrorInfoFile(const std::string& path,
                                            const VXPKRProgressRecord& record) {
  if (!errorFileAllowed(path)) {
    setupLog(kiva::WARN, kComponent,
             "The error information file must lie in the temporary folder: %s refused",
             path.c_str());
    return;
  }
  const std::string message =
      record.genericProgressMessage ? record.genericProgressMessage : "";
  // An XML message goes in as its root element, taken over as text so the
  // two documents never share nodes.
  std::string messageXml;
  KIVAUtils::XMLParser1 messageDoc;
  KIVAUtils::ZDNode messageRoot = nullptr;
  if (!message.empty() && messageDoc.initWithXMLString(message) &&
      messageDoc.getRootNode(messageRoot) && messageRoot)
    messageDoc.getXMLStringOfNode(messageRoot, messageXml);
  KIVAUtils::XMLParser1 doc;
  KIVAUtils::ZDNode root = nullptr;
  if (!doc.initWithXMLString("<VXErrorInfo><Code/><Description>" + messageXml +
                             "</Description></VXErrorInfo>") ||
      !doc.getRootNode(root))
    return;
  doc.setValueForXQuery("/VXErrorInfo/Code", std::to_string(record.errorCode));
  // Text that is not XML is wrapped in errorData and Error_Subcode_Details. An empty message takes
  // this branch too and leaves the inner element empty.
  if (messageXml.empty()) {
    KIVAUtils::ZDNode description = doc.getNodeForXQuery("/VXErrorInfo/Description");
    KIVAUtils::ZDNode errorData = nullptr;
    doc.addChildToNode("errorData", "", description, errorData);
    doc.addChildToNode("Error_Subcode_Details", message, errorData);
  }
  std::string text;
  doc.getXMLString(text);
  if (!KIVAUtils::FileUtils::CreateFileWithContentAtPath(path, text, nullptr, false))
    setupLog(kiva::WARN, kComponent, "Failed to write the error information file %s",
             path.c_str());
}

void PKRHelperInterface::progressCallback(VXPKRProgressRecord* record) {
  AppContext& context = AppContext::getInstance();
  const std::string message = buildProgressMessage(*record);
  setupLog(kiva::TRACE, kComponent, "Sending progress message : %s", message.c_str());
  // The percentage is cut, not rounded: 99.9 shows as 99.
  writeConsole("\rProgress: " + std::to_string(static_cast<int>(record->overallPercentage)) +
               "%");
  const int type = record->progressType;
  // 26 is 2 + 8 + 16, so types 2, 8 and 16 store the exit code. Type 4 does not, since 4 & 26 is
  // 0, although it ends a command-line run below.
  if ((type & 0xFF) & 26) {
    context.setExitCode(record->errorCode);
    context.logExitCode();
    if (!context.isCommandLineMode()) context.writeSummaryFile(clientWorkingDirectory_);
  }
  if (!context.isCommandLineMode()) {
    context.sendMessage(message);
    return;
  }
  // Types 8 and 16 do not end the run themselves. They send action 2, VXPKR_DO_CANCEL, and the
  // finish is signalled only by a later report of type 2 or 4; a 4 leaves the exit code stored
  // here in place.
  if (type == 8 || type == 16) {
    std::string errorFile;
    context.parser().getValueForArgument("outErrorInfoFile", errorFile);
    if (!errorFile.empty()) writeErrorInfoFile(errorFile, *record);
    if (vxpkrControlProgress_) vxpkrControlProgress_(sessionId_, 2, "");
  } else if (type == 2 || type == 4) {
    writeConsole("\r");
    context.signalFinished();
  }
}

// Called by the library's C code: an exception is logged and the run goes on.
int engineCallback(VXPKRProgressRecord* record) {
  if (!record) return 1;
  lumora::runGuarded("engine callback", [record] {
    PKRHelperInterface& helper = AppContext::getInstance().pkrHelper();
    // Type 32 carries an analytics event, so it is diverted before progressCallback would draw
    // console progress or send a progress message for it.
    if (record->progressType == 32)
      helper.analyticsCallback(*record);
    else
      helper.progressCallback(record);
  }, [](const std::string& line) { setupLog(kiva::ERROR, kComponent, "%s", line.c_str()); });
  return 1;
}

}  // namespace setup
