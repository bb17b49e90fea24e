/*
 * Carries an installer run from its command line to its exit code, as one process-wide object.
 * initialize picks the mode from the arguments and from files near the program, runs the start-up
 * checks and opens the message gateway; startWorkflow then reads the configuration and starts the
 * workflow, with a view in the parent process. Uninstall and update runs first start a copy of
 * themselves in the temp folder and quit. Workflow, view and helper process talk through
 * handleMessage. The static callbacks find their state through `instance`, so teardown order
 * matters: finalize comes first, then deleteInstance.
 */
#include "installengine/app/ApplicationContext.h"

#include <filesystem>

#include <json/json.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/JSONUtils.h"
#include "installengine/core/VXBSException.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/core/VXCommonUtils.h"
#include "installengine/core/VXPKRDBHelper.h"
#include "installengine/core/WorkFlowHelper.h"
#include "installengine/core/WorkflowManager.h"
#include "installengine/core/zorLocaleUtilities.h"
#include "installengine/db/DatabaseHealth.h"
#include "installengine/db/PKRDBCommunicator.h"
#include "installengine/ui/AnalyticsManager.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/AppController.h"
#include "installengine/ui/InterfaceParts.h"
#include "installengine/ui/ViewMediatorSilent.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility-services/logging/Logger.h"
#include "utility-services/logging/LoggingCore.h"
#include "utility/FileUtils.h"
#include "utility/JsonReading.h"
#include "utility/LocalizationUtils.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/LogTargetDefault.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "platform/root/SystemRoot.h"
#include "platform/windows/Windows.h"

using installengine::WorkflowManager;

using installengine::ApplicationContext;

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;

namespace {

constexpr const char* kComponent = "ApplicationContext";
constexpr const char* kDamagedInstaller =
    "The installation cannot continue as the installer file may be damaged. Download the "
    "installer file again.";
constexpr const char* kCorruptInstaller =
    "Installer is corrupt. Please re-download the installer and try again.";
// The oldest system version accepted; an equal version passes checkSystemRequirements.
constexpr const char* kMinimumOS = "10.12.0";
// setAppLocale looks a locale up by searching this text, so entries need the exact
// language_COUNTRY spelling.
constexpr const char* kSupportedLocales =
    "cs_CZ,da_DK,de_DE,en_US,es_ES,es_MX,fi_FI,fr_CA,fr_FR,it_IT,ja_JP,ko_KR,nb_NO,nl_NL,pl_PL,"
    "pt_BR,ru_RU,sv_SE,tr_TR,zh_CN,zh_TW";
// The relaunch never repeats these on a command line, where every local user can read them.
const char* const kCredentialKeys[] = {"proxyUserName", "proxyPassword"};

void showDialog(bool silent, const std::string& message) { showNativeDialog(silent, message, ""); }

template <typename... Args>
void log(int level, const char* subText, const char* format, Args... args) {
  // The format and its arguments go on unchanged, so callers with a text from outside must pass it
  // as an argument of "%s".
  installengine::engineLog(level, kComponent, subText, format, args...);
}
// A call with a text and no arguments picks this overload, since a non-template wins over an
// equally good template. The text goes in as data of "%s", so a percent sign in an exception
// message or a path is logged literally.
void log(int level, const char* subText, const char* text) {
  installengine::engineLog(level, kComponent, subText, "%s", text);
}

// The container key's hex text as bytes (new[]; the caller owns them).
unsigned char* hexBytes(const std::string& hex, uint32_t& length) {
  // Two hex digits make one byte: "0aff" gives length 2 and the bytes 10 and 255. An odd last
  // digit is dropped.
  length = static_cast<uint32_t>(hex.size() / 2);
  // An empty text still gets an array of one byte while `length` says 0, so the caller can
  // delete[] the result in every case.
  unsigned char* bytes = new unsigned char[length ? length : 1];
  for (uint32_t i = 0; i < length; ++i)
    bytes[i] = static_cast<unsigned char>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
  return bytes;
}

// Destroys what `owner` holds while `owner` still names it, then clears it.
// The pipe listener and the workflow's threads route messages through the
// context while a destructor joins them: a child's answer to a cancel must
// still reach the workflow that waits for it.
template <typename T>
void destroyThenClear(std::unique_ptr<T>& owner) {
  // unique_ptr's own reset would clear the pointer before it runs the destructor. Deleting through
  // get() keeps the member readable meanwhile, and release() then drops the dead pointer without a
  // second delete. An empty owner passes through unharmed.
  std::default_delete<T>()(owner.get());
  static_cast<void>(owner.release());
}

}  // namespace

// Null until the constructor has returned and again after deleteInstance. logMessage and
// handleMessage check it, because they can be called outside that span.
ApplicationContext* ApplicationContext::instance = nullptr;

// There is no lock around the creation, so the first call has to be made before other threads use
// the context. While the constructor runs `instance` is still null, and lines sent to logMessage
// in that time are dropped.
ApplicationContext* ApplicationContext::getInstance() {
  if (!instance) instance = new ApplicationContext();
  return instance;
}

// The pointer is cleared after the delete and not before, so messages and log lines that arrive
// while the destructor joins threads still find the context. A later getInstance would build a new
// one.
void ApplicationContext::deleteInstance() {
  delete instance;
  instance = nullptr;
}

// The logger comes before the objects that may want to log, and the settings before the metadata,
// which keeps a pointer to them.
ApplicationContext::ApplicationContext() {
  installInterfaceParts();
  initializeLogger();
  messageGateway = std::make_unique<MessageGateway>();
  configXml = std::make_unique<ConfigXml>();
  metaData = std::make_unique<ESDMetaData>(configXml.get());
}

ApplicationContext::~ApplicationContext() {
  // Not the members' reverse order but the run's: the workflow first, whose
  // destructor joins its threads while everything they use still exists;
  // then the metadata, the settings and the gateway with its pipe listener;
  // the mediator; the analytics last, and the logger after all of them.
  destroyThenClear(workflow);
  destroyThenClear(metaData);
  destroyThenClear(configXml);
  destroyThenClear(messageGateway);
  destroyThenClear(viewMediator);
  destroyThenClear(analyticsManager);
  finalizeLogger();
}

// Sets up the log file and then points the engine's and the KIVAUtils library's log hooks at
// logMessage. If the user's log folder cannot be found, the folder text stays empty and the log
// still opens.
void ApplicationContext::initializeLogger() {
  std::string folder;
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, folder)) {
    folder = FileUtils::JoinedPath(folder, {"Lumora", "ZQZ", "ZarvoDownload"});
    // Without its folder the log goes to the log target's default one.
    if (!FileUtils::CreateDirectoryAtPath(folder, false)) folder.clear();
  }
  logTarget = std::make_unique<kiva::LogTargetDefault>("Bootstrapper_Logs");
  logTarget->setLogFile("VXInstaller.log", folder.c_str());
  // The logging core is given a bare pointer, so the target has to live until finalizeLogger has
  // unregistered it.
  kiva::LoggingCore::getInstance()->registerTarget(logTarget.get());
  logger.reset(new kiva::Logger("Bootstrapper_Logs", "", "Bootstrapper", "Set-up", kComponent));
  logger->setSessionId(kiva::LoggingCore::generateSessionId().c_str());
  logger->info("*********************** Workflow start. Version: %s **************************",
               kEngineVersion);
  // The hooks come last, when the logger behind them is ready.
  kLogMessageFnPtr = &ApplicationContext::logMessage;
  KIVAUtils::SetLogger(kLogMessageFnPtr, nullptr);
}

// Takes the same lock as logv, so a line being written is finished first and a thread that logs
// afterwards finds no logger and returns. The closing line is written before the hooks and the
// target go, and the target is unregistered before it is destroyed.
void ApplicationContext::finalizeLogger() {
  std::lock_guard<std::mutex> hold(logMutex);
  if (logger)
    logger->info("*********************** Workflow end. Version: %s **************************",
                 kEngineVersion);
  KIVAUtils::SetLogger(nullptr, nullptr);
  if (logTarget) {
    kiva::LoggingCore::getInstance()->unregisterTarget(logTarget.get());
    logTarget.reset();
  }
  logger.reset();
}

// The one place where lines from the hooks reach the logger. Null texts are turned into empty
// ones, as callers may leave out module, component or subtext.
void ApplicationContext::logv(int32_t level, const char* module, const char* component,
                              const char* subText, const char* format, va_list args) {
  // The shared logger's texts and the line they name are one step: threads
  // log at once (workflow, pipe listener, worker jobs).
  std::lock_guard<std::mutex> hold(logMutex);
  // Tested under the lock, because finalizeLogger may have removed the logger while this thread
  // waited.
  if (!logger) return;
  logger->setSubDomain(module ? module : "");
  logger->setComponent(component ? component : "");
  logger->logit(level, subText ? subText : "", module ? module : "", format, args);
}

// Static, because the log hooks hold a plain function pointer; the context is found through
// `instance`. Without a context, a logger or a format the line is dropped. The variable arguments
// are handed on as a va_list, which stays valid until va_end.
void ApplicationContext::logMessage(int32_t level, const char* module, const char* component,
                                    const char* /*extra*/, const char* subText, const char* format,
                                    ...) {
  ApplicationContext* context = instance;
  if (!context || !context->logger || !format) return;
  va_list args;
  va_start(args, format);
  context->logv(level, module, component, subText, format, args);
  va_end(args);
}

// Returns false when the run must not go on. True with quitNow set means that a copy in the temp
// folder has taken over and this process should end; true alone means startWorkflow may follow.
// Some failures leave as exceptions instead: an unknown program folder, a failed metadata check,
// or a product database that cannot be opened.
bool ApplicationContext::initialize(int argc, char** argv, bool& quitNow) {
  configXml->setCmdLineArguments(CmdLineArgs{argc, argv});
  commandLineParser.parseCommandLineArguments(argc, argv);
  std::string argumentsXml;
  commandLineParser.getArgumentsXML(argumentsXml);
  log(kiva::INFO, "", "Command line arguments as XML: %s", argumentsXml.c_str());

  std::string silent;
  commandLineParser.getValueForArgument("silent", silent);
  // Only the exact text "1" counts: --silent=true leaves the run with its screens.
  isSilent = silent == "1";
  configXml->setValueForKey("isSilent", isSilent ? "true" : "false");

  setApplicationMode();
  if (!chooseInterface()) return false;
  // Comes after the arguments were logged above, so credentials taken from the relaunch file are
  // not part of that line.
  takeRelaunchCredentials();
  if (!checkForSanity()) {
    log(kiva::ERROR, "InitError", "Basic sanity check failed.");
    return false;
  }
  // Must follow the sanity check, which fills in missing product arguments; the copy receives the
  // completed set on its command line.
  if (runSelfFromTemp()) {
    quitNow = true;
    return true;
  }
  // runSelfFromTemp also returns false when no copy is needed or when copying fails, and then the
  // run goes on from where it is. Lack of space is the one outcome that ends it, and this flag
  // tells it apart.
  if (tmpSpaceRefused) {
    log(kiva::ERROR, "InitError", "Basic sanity check failed.");
    return false;
  }

  // The lookups below share `value`, which is emptied between them so that a language can never be
  // taken for a folder.
  std::string pipeName, value;
  commandLineParser.getValueForArgument("pipename", pipeName);
  if (commandLineParser.getValueForArgument("installLanguage", value) && !value.empty())
    configXml->setProductInstallLanguage(value);
  value.clear();
  if (commandLineParser.getValueForArgument("installDir", value) && !value.empty())
    configXml->setProductInstallLocation(value);
  value.clear();
  // A missing or empty downloadDir falls back to the user's downloads folder. If that is unknown
  // as well, an empty location is set and the run goes on.
  if ((!commandLineParser.getValueForArgument("downloadDir", value) || value.empty()) &&
      !FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_DOWNLOADS, value)) {
    log(kiva::WARN, "", "Failed to get the user's downloads folder; no download location is set");
    value.clear();
  }
  configXml->setPackageDownloadLocation(value);

  // Only a parent process has analytics; in a helper the pointer stays null.
  if (isParentProcess)
    analyticsManager = std::make_unique<AnalyticsManager>(applicationMode, logger.get(), configXml.get(),
                                                          metaData.get(), nullptr);
  // Left to the end because messages may arrive from here on. The workflow and the view don't
  // exist yet, which handleMessage allows for.
  if (messageGateway->initialize(pipeName, &ApplicationContext::handleMessage)) {
    log(kiva::DEBUG, "", "Message gateway initialized");
    return true;
  }
  log(kiva::ERROR, "InitError", "Failed to initialize message gateway.");
  return false;
}

// The first match wins, in this order: pipename, uninstall, update, data embedded in the bundle,
// the embeddedData argument, then what lies in the products folder. A command line with both
// uninstall and update therefore uninstalls.
void ApplicationContext::setApplicationMode() {
  log(kiva::INFO, "", "Setting application Mode");
  std::string value;
  // True for an argument that is present and not empty. It also leaves the text in `value`, which
  // the embeddedData branch below uses as a path.
  auto given = [&](const char* key) {
    value.clear();
    return commandLineParser.getValueForArgument(key, value) && !value.empty();
  };
  // Every mode runs as a parent but the helper, which is recognised by its pipe name.
  isParentProcess = true;
  if (given("pipename")) {
    log(kiva::INFO, "", "ESD Helper mode set.");
    applicationMode = ApplicationMode::EsdHelper;
    isParentProcess = false;
    // The program's own launches name the parent's folder --sourceFolder.
    std::string source;
    if (!commandLineParser.getValueForArgument("sourcePath", source) || source.empty())
      commandLineParser.getValueForArgument("sourceFolder", source);
    // A child that may run as root trusts no path of its command line: the
    // folder is taken only in its canonical form, as the media folder whose
    // libraries are checked before they are loaded.
    if (!source.empty()) {
      // realpath resolves links and ".." and returns null for a path that doesn't exist. It
      // allocates its result, hence the free below, which accepts null too.
      char* real = realpath(source.c_str(), nullptr);
      struct stat st;
      const bool folder = real && stat(real, &st) == 0 && S_ISDIR(st.st_mode);
      if (!folder) log(kiva::WARN, "", "sourcePath %s is no folder; not used", source.c_str());
      // A source that is no folder becomes empty, and the setting is written all the same, so
      // later readers find an empty value and not the refused path.
      source = folder ? real : "";
      free(real);
    }
    configXml->setValueForKey("esdSourcePath", source);
    log(kiva::INFO, "", "sourcePath for parent ESD %s", source.c_str());
    return;
  }
  if (given("uninstall")) {
    log(kiva::INFO, "", "ESD Uninstall mode set.");
    applicationMode = ApplicationMode::EsdUninstall;
    return;
  }
  if (given("update")) {
    log(kiva::INFO, "", "ESD Update mode set.");
    applicationMode = ApplicationMode::EsdUpdate;
    return;
  }
  // Data embedded in the bundle takes precedence over the embeddedData argument, which is looked
  // at only when the bundle has none.
  std::string bundle, embedded;
  if (getAppSelfPath(bundle) && getKelpPackageDownloadMetaData(bundle, embedded) &&
      !embedded.empty()) {
    kelpPackageData = embedded;
    log(kiva::INFO, "", "KELP Package Download mode is set.");
    applicationMode = ApplicationMode::KelpPackageDownload;
    return;
  }
  if (given("embeddedData")) {
    log(kiva::INFO, "", "KELP Package Download mode is set via command line %s", value.c_str());
    // The argument names a file, not the data itself. If it cannot be read the mode is still
    // chosen, with empty data.
    if (!FileUtils::LoadContentOfFileAtPath(value, kelpPackageData)) kelpPackageData.clear();
    applicationMode = ApplicationMode::KelpPackageDownload;
    return;
  }
  std::string folder;
  if (!getAppSelfDirectory(folder)) {
    log(kiva::ERROR, "", "Failed to get current application directory path.");
    // Without the program's folder no mode can be told, so the exception leaves initialize instead
    // of a false result.
    throw std::exception();
  }
  const std::string products = FileUtils::JoinedPath(folder, {"products"});
  std::string found;
  // The suite file is looked for first, so media that hold both files count as a suite. Upper and
  // lower case don't matter in either name.
  if (findFileIgnoringCase(products, "SuiteInfo.xml", found)) {
    log(kiva::INFO, "", "ESD Suite mode set.");
    applicationMode = ApplicationMode::EsdSuite;
  } else if (findFileIgnoringCase(products, "Driver.xml", found)) {
    log(kiva::INFO, "", "ESD Product mode set.");
    applicationMode = ApplicationMode::EsdProduct;
  } else {
    log(kiva::INFO, "", "WXM Install mode set.");
    applicationMode = ApplicationMode::WXMInstall;
  }
}

// A run with screens needs a window, or a scripted page on the headless
// backend; with neither nothing could ever answer the screens and the run
// would wait for ever. Nor may it go on without them: nobody would have
// agreed to the install. It ends and says how to install without screens.
// Chosen before the start-up checks, so that their alerts show in the
// window layer the run uses.
bool ApplicationContext::chooseInterface() {
  namespace lw = lumora::platform::windows;
  // A silent run and a helper show no screens, so neither needs a window.
  if (isSilent || !isParentProcess) return true;
  if (lw::backend() == lw::Backend::kGtk) return true;
#if defined(LUMORA_TEST_BUILD)
  const char* page = std::getenv("LUMORA_WEBVIEW_SCENARIO");
  if (page && *page) return true;
#endif
  const char* ui = std::getenv("LUMORA_UI");
  const char* display = std::getenv("DISPLAY");
  // Names the first condition that failed. With LUMORA_UI set to "gtk" and DISPLAY empty the text
  // says that no display is set; with both set, that the display could not be opened.
  std::string why;
  if (!ui || std::strcmp(ui, "gtk") != 0)
    why = "no window was asked for (LUMORA_UI is not \"gtk\")";
  else if (!display || !*display)
    why = "no display is set (DISPLAY is empty)";
  else
    why = std::string("the display \"") + display + "\" could not be opened";
  const std::string text = "No window can be shown: " + why + "; run with --silent=1 to install without screens.";
  log(kiva::ERROR, "InitError", "%s", text.c_str());
  // Printed to the console as well as logged, since there is no window to show the reason in.
  printToConsoleError(text);
  return false;
}

// The copy started by runSelfFromTemp finds the proxy credentials in a file
// beside its bundle, takes them into its arguments and deletes the file.
void ApplicationContext::takeRelaunchCredentials() {
  std::string bundle;
  // The file is looked for only when this process is the copy in temp; a normal start keeps the
  // credentials of its own command line.
  if (!getAppSelfPath(bundle) || !isSelfCopyInTemp(bundle)) return;
  std::string file = bundle;
  if (!FileUtils::GetParentDirectory(file) || !FileUtils::AppendPath(file, kCredentialsFileName)) return;
  std::string text;
  if (!FileUtils::LoadContentOfFileAtPath(file, text)) return;
  // Deleted before the text is parsed, so malformed content doesn't stay on disk either. A failed
  // deletion is logged and the credentials are still used.
  if (!FileUtils::DeleteFileAtPath(file))
    log(kiva::WARN, "", "Could not delete the relaunch credentials file %s", file.c_str());
  Json::Value root;
  if (!KIVAUtils::parseJsonText(text, root) || !root.isObject()) return;
  // Just the known keys are taken, and of those only text values. From here on they count as
  // ordinary arguments, and parseProductConfig copies them into the settings.
  for (const char* key : kCredentialKeys)
    if (root[key].isString()) commandLineParser.setValueForArgument(key, root[key].asString());
}

// Writes the file that takeRelaunchCredentials reads in the copy. With no credentials there is
// nothing to write and the result is true; false makes the caller give up the relaunch.
bool ApplicationContext::writeRelaunchCredentials(const std::string& folder) {
  Json::Value root(Json::objectValue);
  bool any = false;
  for (const char* key : kCredentialKeys) {
    std::string value;
    if (commandLineParser.getValueForArgument(key, value) && !value.empty()) {
      root[key] = value;
      any = true;
    }
  }
  if (!any) return true;
  std::string file = folder;
  if (!FileUtils::AppendPath(file, kCredentialsFileName)) return false;
  // The mask is set before the file exists, so it is never open to other users, not even for a
  // moment: a creation mode of 0666 becomes 0600. It applies to the whole process and is put back
  // right after the write.
  const mode_t old = umask(077);
  Json::StreamWriterBuilder writer;
  const bool written = FileUtils::CreateFileWithContentAtPath(file, Json::writeString(writer, root));
  umask(old);
  // The mask can only take permissions away, so chmod sets the exact mode, also for a file that
  // was there before.
  return written && chmod(file.c_str(), 0600) == 0;
}

namespace {

// The bytes of the regular files below `folder`, links not followed.
bool bundleSize(const std::string& folder, uint64_t& bytes) {
  // Uses the error-code forms, so an unreadable folder ends the walk with false instead of an
  // exception, and `bytes` then holds the sum reached so far.
  bytes = 0;
  std::error_code error;
  // is_regular_file looks through a link at its target, so the separate symlink test is needed to
  // leave linked files out of the sum.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error)) bytes += it->file_size(error);
  return !error;
}

}  // namespace

// True means that a copy is running and this process has to quit. The bundle is copied to a new
// folder in tmp, the credentials are put beside it, and the copy gets the remaining arguments. In
// the copy the same method sees where it is and returns false, which ends the chain.
bool ApplicationContext::runSelfFromTemp() {
  if (applicationMode != ApplicationMode::EsdUninstall &&
      applicationMode != ApplicationMode::EsdUpdate)
    return false;
  std::string bundle, tmp;
  if (!getAppSelfPath(bundle) || !FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, tmp))
    return false;
  // Only the program's own GUID folder directly in tmp counts, not any path
  // that happens to contain "/tmp".
  if (isSelfCopyInTemp(bundle)) {
    log(kiva::INFO, "", "App already running from temp location");
    // Tells finalize that this process has a temp folder of its own to delete.
    isRunningFromTemp = true;
    return false;
  }
  // The copy runs with the same check: it must still find the space the
  // check asks for once the copy is made.
  uint64_t bundleBytes = 0, available = 0;
  (void)bundleSize(bundle, bundleBytes);
  if (!hasRequiredTmpSpace(bundleBytes, available)) {
    log(kiva::WARN, "", "Insufficient disk space to load. Total disk available is %llu",
        static_cast<unsigned long long>(available));
    showDialog(isSilent, kInsufficientDiskSpaceText);
    // Sets this false apart from the others, so that initialize ends the run.
    tmpSpaceRefused = true;
    return false;
  }
  std::string guid, name;
  // A new GUID for each run keeps the copies of two runs apart. It also gives the bundle the place
  // directly in tmp that isSelfCopyInTemp looks for.
  StringUtils::GUIDString(guid);
  FileUtils::GetFileNameFromPath(bundle, name);
  const std::string folder = FileUtils::JoinedPath(tmp, {guid});
  const std::string copy = FileUtils::JoinedPath(folder, {name});
  // The conditions are tried in order, so no credentials are written when the copy has failed.
  if (folder.empty() || copy.empty() || !FileUtils::CopyFileFromSourceToDestination(bundle, copy, true) ||
      !writeRelaunchCredentials(folder)) {
    log(kiva::WARN, "", "Failed to copy self to temp location.");
    return false;
  }
  std::vector<std::string> args;
  // Rebuilds the command line from the parser's map, so values filled in by checkProductArguments
  // go along: a baseVersion found in the database is passed as "--baseVersion=...". The credential
  // keys are skipped, as they travel in the file.
  for (const auto& [key, value] : commandLineParser.getArguments()) {
    bool secret = false;
    for (const char* k : kCredentialKeys) secret = secret || key == k;
    if (!secret) args.push_back("--" + key + "=" + value);
  }
  unsigned long error = 0, status = 0;
  if (KIVAUtils::ProcessUtils::LaunchProcess(FileUtils::JoinedPath(copy, {"Contents/MacOS/installengine"}), args,
                                             error, false, status)) {
    log(kiva::INFO, "", "Copied and launched self to run from temp location.");
    return true;
  }
  log(kiva::WARN, "", "Failed to launch process from temp location.");
  return false;
}

// A helper starts its child workflow and other modes the parent one. A failure shows a dialog here
// and is then thrown on, so the caller still learns of it.
void ApplicationContext::startWorkflow() {
  const int mode = static_cast<int>(applicationMode);
  if (mode > 6) return;
  try {
    if (applicationMode == ApplicationMode::EsdHelper)
      startChildWorkFlow();
    else
      startParentWorkFlow();
  } catch (const VXBSException& e) {
    // This exception type brings a text meant for the user, such as the one for a corrupt
    // installer.
    showDialog(isSilent, e.message);
    throw VXBSException(e.code, e.message);
  } catch (...) {
    // Other exceptions carry no such text. The plain std::exception thrown by the configuration
    // code ends up here and is shown as a damaged installer.
    showDialog(isSilent, kDamagedInstaller);
    throw;
  }
}

// The order matters: the workflow is given the metadata and settings that parseConfiguration
// fills, and the component check has to pass before it is created. The workflow starts before the
// view exists.
void ApplicationContext::startParentWorkFlow() {
  parseConfiguration();
  checkSanityForQZDComponents();
  workflow = std::make_unique<WorkflowManager>(configXml.get(), applicationMode, messageGateway.get(),
                                               analyticsManager.get(), metaData.get());
  workflow->startWorkflow(true);
  loadAndWaitOnUIView();
}

void ApplicationContext::loadAndWaitOnUIView() {
  try {
    // In a silent run loadUI returns and control goes back to the caller. With screens, the
    // handler installed below ends the process instead.
    if (isSilent)
      viewMediator = std::make_unique<ViewMediatorSilent>(messageGateway.get(), configXml.get(),
                                                          applicationMode, analyticsManager.get(),
                                                          metaData.get());
    else {
      // A run with a user interface ends inside the application's
      // termination; main does not regain control.
      AppController::setWillTerminateHandler([this] {
        // Read before the teardown, because the exit code lives in the view mediator, which
        // deleteInstance destroys.
        const int code = getExitCode();
        finalize();
        // This deletes the object that the lambda's `this` points to, so nothing after it may use
        // a member; the exit code is a local copy for that reason.
        deleteInstance();
        std::fflush(stdout);
        std::exit(code);
      });
      // The termination handler is already in place at this point, as the run may end while loadUI
      // is still active.
      viewMediator = std::make_unique<ViewMediatorUI>(messageGateway.get(), configXml.get(),
                                                      applicationMode, analyticsManager.get(),
                                                      metaData.get());
    }
    viewMediator->loadUI();
  } catch (...) {
  }
}

// A helper reads no configuration and has neither view nor analytics. It acts on messages that
// reach it through the gateway.
void ApplicationContext::startChildWorkFlow() {
  workflow = std::make_unique<WorkFlowHelper>(configXml.get(), applicationMode, messageGateway.get());
  workflow->startWorkflow(false);
}

// The gateway's callback for each message, whatever its target. The name and data are read from
// the XML envelope: a MsgName of "quit" with an empty MsgData gives "quit" and "". Another process
// is sent the whole text, while the workflow and the view get the two parts.
void ApplicationContext::handleMessage(MessageTarget target, const std::string& message) {
  KIVAUtils::XMLParser1 parser;
  // A text that is not XML has no name to route by, so it is logged and thrown back as an
  // exception with code 1.
  if (!parser.initWithXMLString(message)) {
    log(kiva::ERROR, "", "Failed to initialize the XMLParser for xml: '%s'", message.c_str());
    throw VXBSException(1, "");
  }
  std::string name, data;
  parser.stringValueForXQuery("/BootStrapMsg/MsgName", name);
  parser.stringValueForXQuery("/BootStrapMsg/MsgData", data);
  // Null once deleteInstance is done; a message that arrives then is dropped silently.
  ApplicationContext* context = instance;
  if (!context) return;
  switch (target) {
    case MessageTarget::OtherProcess: {
      // A result of 0 means the message was sent. Another value is reported under the message's
      // name, so that a lost request does not go unnoticed.
      const int sent = context->messageGateway->sendIPCMessage(message);
      // The closing "quit" may find the channel gone already.
      if (sent != 0 && name != "quit") context->messageGateway->reportFailedSend(name, sent);
      break;
    }
    case MessageTarget::Workflow:
      // The gateway opens in initialize but the workflow is made in startWorkflow, so a message
      // can arrive too early. It is dropped with a warning.
      if (context->workflow)
        context->workflow->handleMessage(name, data);
      else
        log(kiva::WARN, "", "No workflow yet for message %s; dropped", name.c_str());
      break;
    case MessageTarget::View:
      // Null in a helper, and in a parent until the view is built, which happens after the
      // workflow has started.
      if (context->viewMediator)
        context->viewMediator->handleMessage(name, data);
      else
        log(kiva::WARN, "", "No view for message %s; dropped", name.c_str());
      break;
  }
}

// The other process must be told to quit while the channel is still open, so the gateway is closed
// after that message. The temp folder goes last, when the run no longer needs it.
void ApplicationContext::finalize() {
  if (isParentProcess) messageGateway->sendMessage(MessageTarget::OtherProcess, "quit", "");
  messageGateway->finalize();
  if (isRunningFromTemp) {
    if (deleteSelfDirInTemp())
      log(kiva::DEBUG, "", "Successfully deleted self from temp.");
    else
      log(kiva::WARN, "", "Failed to delete self.");
  }
}

// Without a view, as in a helper, there is no result to ask for and the code is 0.
int ApplicationContext::getExitCode() const { return viewMediator ? viewMediator->getExitCode() : 0; }

// ---- Start-up checks ----

bool ApplicationContext::checkForSanity() {
  // The program's own signature is checked before anything else is examined. The checks below stop
  // at the first failure, each with its own text for the user.
  if (!checkBinariesSigning()) {
    log(kiva::WARN, "", "Binaries code signing failed.");
    showDialog(isSilent, kDamagedInstaller);
    return false;
  }
  uint64_t available = 0;
  // Asks with 0 extra bytes. runSelfFromTemp asks again with the size of the bundle when a copy
  // has to be made.
  if (!hasRequiredTmpSpace(0, available)) {
    log(kiva::WARN, "", "Insufficient disk space to load. Total disk available is %llu",
        static_cast<unsigned long long>(available));
    showDialog(isSilent, kInsufficientDiskSpaceText);
    return false;
  }
  isTempAccessible();
  std::string errorText;
  if (!checkSystemRequirements(errorText)) {
    log(kiva::WARN, "", "System Requirements check failed.");
    showDialog(isSilent, errorText);
    return false;
  }
  // Shows its own dialog naming the database, so none is added here.
  if (!checkInstallDatabase()) return false;
  // Only a single product is tested for its driver file here. A suite has already been recognised
  // by its SuiteInfo.xml.
  if (applicationMode == ApplicationMode::EsdProduct && !checkInstallerValidity()) {
    log(kiva::WARN, "", "ESD Installer is corrupt.");
    showDialog(isSilent, "An error occurred during installation. Please quit the installer and start over.");
    return false;
  }
  if ((applicationMode == ApplicationMode::EsdProduct || applicationMode == ApplicationMode::EsdSuite) &&
      !verifyMetadataFileSignature()) {
    showDialog(isSilent, kCorruptInstaller);
    log(kiva::ERROR, "", kCorruptInstaller);
    // Thrown and not returned as false, so the caller gets code 162 instead of the general
    // failure.
    throw VXBSException(162, "");
  }
  // Uninstall and update name their product on the command line, so those arguments are checked
  // against the install database here. The other modes need none of them.
  if (isParentProcess && (applicationMode == ApplicationMode::EsdUninstall ||
                          applicationMode == ApplicationMode::EsdUpdate))
    return checkProductArguments();
  return true;
}

// False also when the bundle's own path cannot be found: what cannot be checked does not pass.
bool ApplicationContext::checkBinariesSigning() {
  std::string bundle;
  if (getAppSelfPath(bundle) && checkBinaryCodeSign(bundle)) return true;
  log(kiva::INFO, "", "Installer code sign validation failed");
  return false;
}

// Fills errorText for the dialog when it returns false; on success the text is left as it was.
bool ApplicationContext::checkSystemRequirements(std::string& errorText) {
  KIVAUtils::OSUtils::OSVersion current, minimum;
  KIVAUtils::OSUtils::GetCurrentOSVersion(current);
  KIVAUtils::OSUtils::GetOSVersionFromOSVersionString(kMinimumOS, minimum);
  // Negative means older than the minimum: 10.11.6 is refused, 10.12.0 and later pass.
  if (KIVAUtils::OSUtils::CompareOSVersion(current, minimum) < 0) {
    log(kiva::ERROR, "", "you are running an incompatible os version");
    std::string name;
    // Given the minimum version, so the name in the message is that of the system the user needs
    // and not of the one running.
    KIVAUtils::OSUtils::GetCurrentOSName(minimum, name);
    errorText = "OS does not meet the minimum system requirements for this installer. " + name +
                " is the minimum required for installation.";
    return false;
  }
  // The "root folder" is the system root.
  const std::string root = lumora::platform::systemRoot();
  std::string kiva;
  bool rootSensitive = false, userSensitive = false;
  const bool rootKnown = utilIsDriveCaseSensitive(root, rootSensitive);
  const bool userKnown = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_KIVA, kiva) &&
                         utilIsDriveCaseSensitive(kiva, userSensitive);
  // Refuses only on a definite answer for both volumes. If either could not be examined the run
  // goes on, since a failed query says nothing about case.
  if (rootKnown && userKnown && (rootSensitive || userSensitive)) {
    log(kiva::ERROR, "", rootSensitive ? "Drive is Case sensitive. Cannot Install."
                                       : "User folder is Case sensitive. Cannot Install.");
    errorText =
        "Installation on case-sensitive volumes is not supported.Please choose a different volume "
        "for installation.";
    return false;
  }
  return true;
}

// The product install database holds the records of every product on the
// machine, which nothing can rebuild: a damaged one is kept as it is, and the
// run stops before it lays out files it could not record, saying which file
// and how to recover.
bool ApplicationContext::checkInstallDatabase() {
  std::string path, problem;
  // With no database path there is nothing to examine and the check passes. Otherwise `problem`
  // receives the reason that is quoted in the message.
  if (!PKRWrapper::PKRDBCommunicator::buildDatabasePath(path) ||
      PKRWrapper::databaseIsSound(path, problem))
    return true;
  const std::string text = "The product install database " + path + " is damaged (" + problem +
                           "). It holds the records of the products installed on this computer, "
                           "so it is kept as it is. Restore it from a backup, or move it aside "
                           "and reinstall your products, then run the installer again.";
  log(kiva::ERROR, "", "%s", text.c_str());
  showDialog(isSilent, text);
  return false;
}

bool ApplicationContext::checkInstallerValidity() {
  std::string folder, driver;
  if (!getAppSelfDirectory(folder)) {
    log(kiva::ERROR, "", "Failed to get current app directory.");
    return false;
  }
  // Only asks whether the driver file is there, in whatever case its name is written. Its content
  // is verified and read later.
  if (findFileIgnoringCase(FileUtils::JoinedPath(folder, {"products"}), "driver.xml", driver)) return true;
  log(kiva::ERROR, "", kCorruptInstaller);
  return false;
}

// AppInfo.json lists the media's files with a signed hash for each. All entries go into
// metadataFileHashes, and the files that matter for the mode are then verified against them. The
// map is kept, because checkSanityForQZDComponents looks up one more file in it.
bool ApplicationContext::verifyMetadataFileSignature() {
  std::string folder;
  if (!getAppSelfDirectory(folder)) {
    log(kiva::ERROR, "", "Failed to get Path of the App Running.");
    return false;
  }
  try {
    std::string text;
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    if (!FileUtils::LoadContentOfFileAtPath(FileUtils::JoinedPath(folder, {"resources", "AppInfo.json"}), text) ||
        !KIVAUtils::parseJsonText(builder, text, root))
      throw VXBSException(0, "The AppInfo.json file is missing");
    const Json::Value& members = JSONUtils::getJsonValueFromPath(root, "MemberGUIDS");
    if (members.isArray())
      for (const Json::Value& member : members) {
        // An entry of the wrong shape is skipped. If it was meant for a required file, the lookup
        // below misses that file and fails.
        if (!member.isObject()) continue;
        const std::string path = member.get("MemberPath", "").asString();
        // The first of two equal paths stays.
        metadataFileHashes.emplace(FileUtils::JoinedPath(folder, {path}), member.get("MemberGUID", "").asString());
      }
    std::string key;
    VXCommonUtils::getPublicKey(key);
    // The public key is the installer's own and is not taken from the media, so a changed file
    // cannot be matched by simply writing a new hash into the list.
    SecureHashUtils hashes(key, false);
    std::vector<std::string> files;
    getFilePathsToBeVerified(applicationMode, files);
    for (const std::string& file : files) {
      // The keys are complete paths built from the program's folder, so a file matches only if its
      // path is spelled the same way here. A required file without an entry fails the check.
      const auto entry = metadataFileHashes.find(file);
      if (entry == metadataFileHashes.end())
        throw VXBSException(0, "Metadata file does not exist at path " + file);
      if (!hashes.verifyEncryptedHash(file, entry->second))
        throw VXBSException(0, "Verification failed for file " + file);
    }
  } catch (const VXBSException& e) {
    log(kiva::FATAL, "", e.message.c_str());
    return false;
  } catch (const std::exception&) {
    // Catches what the JSON library throws as well, for instance when a MemberPath is an object
    // and cannot be turned into text.
    log(kiva::FATAL, "", "The AppInfo.json file is missing");
    return false;
  }
  return true;
}

// Makes sure that an uninstall or update names an installed product, and fills in what the caller
// left out. Values found in the database are written back to the parser, from where the relaunched
// copy and initWithCommandLine receive them.
bool ApplicationContext::checkProductArguments() {
  std::string qrpCode, tabulaVersion, platform, name, baseVersion, nonQZ;
  commandLineParser.getValueForArgument("qrpCode", qrpCode);
  commandLineParser.getValueForArgument("tabulaVersion", tabulaVersion);
  commandLineParser.getValueForArgument("productPlatform", platform);
  commandLineParser.getValueForArgument("productName", name);
  commandLineParser.getValueForArgument("baseVersion", baseVersion);
  commandLineParser.getValueForArgument("isNonQZProduct", nonQZ);
  // Always returns false, so a check can report and leave in one statement.
  auto missing = [&](const char* what) {
    const std::string text = std::string("Mandatory argument ") + what + " is empty/not-specified";
    log(kiva::ERROR, "", text.c_str());
    showDialog(isSilent, text + ". Please quit the installer and start over.");
    return false;
  };
  if (qrpCode.empty()) return missing("qrpCode");
  // One of the two versions is enough, as the other can be looked up from it.
  if (tabulaVersion.empty() && baseVersion.empty()) return missing("tabulaVersion/baseVersion");
  if (platform.empty()) return missing("platform");

  // A session that cannot open throws, which ends the run with exit code 1.
  VX::VXPKRDBHelper db(kDBOpenModeReadOnly, true);
  std::string value;
  // At most one of these two lookups runs, because both versions cannot be empty here. Given only
  // baseVersion, the latest installed version recorded for it becomes tabulaVersion; given only
  // tabulaVersion, its base version is read.
  if (tabulaVersion.empty() &&
      db.getProductMetaInfo(qrpCode, baseVersion, platform, kMetaLatestInstalledVersion, value, false)) {
    tabulaVersion = value;
    commandLineParser.setValueForArgument("tabulaVersion", tabulaVersion);
  }
  if (baseVersion.empty() &&
      db.getProductMetaInfo(qrpCode, tabulaVersion, platform, kMetaBaseVersion, value, false)) {
    baseVersion = value;
    commandLineParser.setValueForArgument("baseVersion", baseVersion);
  }
  // Status 1 is the one that counts as installed; any other result ends in the refusal below.
  if (db.getProductInstallStatus(qrpCode, tabulaVersion, platform, true) == 1) {
    // A name or flag given on the command line is kept; the database only fills the gaps. A failed
    // lookup is no error here, the argument just stays empty.
    if (name.empty() && db.getProductMetaInfo(qrpCode, tabulaVersion, platform, kMetaName, value, false))
      commandLineParser.setValueForArgument("productName", value);
    if (nonQZ.empty() &&
        db.getProductMetaInfo(qrpCode, tabulaVersion, platform, "isNonQZProduct", value, false))
      commandLineParser.setValueForArgument("isNonQZProduct", value);
    return true;
  }
  log(kiva::ERROR, "", "Specified product is not installed on this machine. Cannot continue");
  showDialog(isSilent,
             "Specified product is not installed on this machine. Please quit the installer and "
             "start over.");
  return false;
}

// A second check just before the workflow is created, for the product and suite modes that bring
// their own components: first the application list against its signed hash, then the signature of
// the library.
void ApplicationContext::checkSanityForQZDComponents() {
  if (applicationMode != ApplicationMode::EsdProduct && applicationMode != ApplicationMode::EsdSuite)
    return;
  std::string folder, platform;
  if (!getAppSelfDirectory(folder)) {
    log(kiva::ERROR, "", "Failed to get current app directory.");
    throw std::exception();
  }
  getPlatformString(platform);
  const std::string path = FileUtils::JoinedPath(folder, {"common", platform, "packages", "ApplicationInfo.xml"});
  // The entry comes from verifyMetadataFileSignature, which must have run in initialize. Both
  // build their paths with JoinedPath from the program's folder, so the keys agree.
  const auto entry = metadataFileHashes.find(path);
  if (entry == metadataFileHashes.end()) {
    log(kiva::FATAL, "", "Metadata file does not exist at path %s", path.c_str());
    // Code 162 with its own text, so the user reads that the installer is corrupt. The plain
    // exceptions in this method show the general message for a damaged installer instead.
    throw VXBSException(162, kCorruptInstaller);
  }
  std::string key;
  VXCommonUtils::getPublicKey(key);
  SecureHashUtils hashes(key, false);
  if (!hashes.verifyEncryptedHash(path, entry->second)) {
    log(kiva::FATAL, "", "Verification failed for file %s", path.c_str());
    throw VXBSException(162, kCorruptInstaller);
  }
  std::string library;
  // The library's signature is tested here, before the workflow that follows is even created.
  if (!getPKRLibraryPath(library) || !checkBinaryCodeSign(library)) {
    log(kiva::INFO, "", "ZarvoPKR code sign validation failed");
    throw std::exception();
  }
}

// ---- Configuration ----

void ApplicationContext::parseConfiguration() {
  // The metadata has to come first: the UI configuration asks it for a path, and the default
  // install language is picked from its languages.
  parseProductConfig();
  parseUIConfig();
  parseZqzConfigXml();
  setAppLocale();
}

// Fills the metadata from the source that belongs to the mode: an XML file, the command line or
// embedded JSON. What was read then has to pass the common checks at the end. A source that is
// absent or unreadable throws, and startWorkflow shows the dialog.
void ApplicationContext::parseProductConfig() {
  std::string folder, path;
  auto fail = [] { throw std::exception(); };
  switch (applicationMode) {
    case ApplicationMode::EsdProduct:
    case ApplicationMode::EsdSuite: {
      const bool suite = applicationMode == ApplicationMode::EsdSuite;
      log(kiva::INFO, "", "Reading configuration from driver XML for ESD mode installation");
      if (!getAppSelfDirectory(folder)) {
        log(kiva::ERROR, "", "Failed to get current application directory path.");
        fail();
      }
      const std::string products = FileUtils::JoinedPath(folder, {"products"});
      const char* name = suite ? "SuiteInfo.xml" : "driver.xml";
      if (!findFileIgnoringCase(products, name, path)) {
        // The search found nothing, so this path is built just to tell the log where the file was
        // expected.
        path = FileUtils::JoinedPath(products, {name});
        log(kiva::WARN, "", suite ? "Suite XML does not exist at: '%s'" : "Driver XML does not exist at: '%s'",
            path.c_str());
        fail();
      }
      if (!(suite ? metaData->initWithSuiteInfoXML(path) : metaData->initWithDriverXML(path))) fail();
      log(kiva::INFO, "",
          suite ? "Install configuration read from suite xml at path: '%s'"
                : "Install configuration read from driver xml at path: '%s'",
          path.c_str());
      break;
    }
    case ApplicationMode::EsdUninstall:
    case ApplicationMode::EsdUpdate: {
      const bool uninstall = applicationMode == ApplicationMode::EsdUninstall;
      log(kiva::INFO, "", uninstall ? "Reading configuration from command line for ESD mode uninstallation"
                                    : "Reading configuration from command line for ESD update mode");
      if (!metaData->initWithCommandLine(commandLineParser)) {
        log(kiva::ERROR, "", "Failed to initialize with command line arguments.");
        fail();
      }
      std::string value;
      if (uninstall) {
        commandLineParser.getValueForArgument("deleteUserPreferences", value);
        // Stored even when the argument is absent, as an empty value. For an update,
        // skipUpdateInfo is set only when it was given.
        configXml->setValueForKey("deleteUserPreferences", value);
        log(kiva::INFO, "", "Uninstall configuration read from command line.");
      } else {
        if (commandLineParser.getValueForArgument("skipUpdateInfo", value))
          configXml->setValueForKey("skipUpdateInfo", value);
        log(kiva::INFO, "", "Update configuration read from command line.");
      }
      break;
    }
    case ApplicationMode::WXMInstall: {
      if (!getAppSelfPath(folder)) {
        log(kiva::ERROR, "", "Failed to get current application directory path.");
        fail();
      }
      // Here `folder` is the bundle itself and not the folder around it: in this mode the driver
      // file lies inside the program's own resources.
      const std::string resources = FileUtils::JoinedPath(folder, {"Contents", "Resources"});
      if (!findFileIgnoringCase(resources, "Driver.xml", path)) {
        log(kiva::WARN, "", "WXM Driver XML does not exist at: '%s'", FileUtils::JoinedPath(resources, {"Driver.xml"}).c_str());
        fail();
      }
      if (!metaData->initWithDriverXML(path)) fail();
      log(kiva::INFO, "", "WXM Install configuration read from driver xml at path: '%s'", path.c_str());
      break;
    }
    case ApplicationMode::KelpPackageDownload:
      // No result is tested at this point; the metadata's checkForSanity below decides whether the
      // data is usable.
      metaData->initWithEmbeddedDataJson(kelpPackageData);
      log(kiva::INFO, "", "KELP package download configuration read from embedded JSON : '%s'",
          kelpPackageData.c_str());
      break;
    // Not reached in practice, since a helper goes through startChildWorkFlow, which parses no
    // configuration.
    case ApplicationMode::EsdHelper:
      break;
  }
  if (applicationMode == ApplicationMode::EsdProduct || applicationMode == ApplicationMode::EsdSuite) {
    // Installer media carry their payload folders: one elsewhere (an
    // absolute "/etc", or "../.." out of it) would be copied into the product.
    std::string media, outside;
    if (!getAppSelfDirectory(media)) media.clear();
    for (SingleProductData* product : *metaData) {
      // The first product with a payload folder outside the media ends the run, and `outside` then
      // holds the folder to name in the log.
      if (VXCommonUtils::payloadFoldersLieInside(product->properties.getProperty("driverXMLData"),
                                                 media, outside))
        continue;
      log(kiva::ERROR, "", "Payload folder '%s' lies outside the installer media.", outside.c_str());
      fail();
    }
  }
  if (!metaData->checkForSanity(applicationMode)) {
    log(kiva::ERROR, "", "Sanity failed on configuration files.");
    fail();
  }
  // By now the arguments hold the credentials from either source, the command line or the relaunch
  // file. Absent ones are stored as empty values.
  for (const char* key : kCredentialKeys) {
    std::string value;
    commandLineParser.getValueForArgument(key, value);
    configXml->setValueForKey(key, value);
  }
}

// The UI configuration is optional: a missing, unreadable or malformed file leaves the settings as
// they are, with at most a warning.
void ApplicationContext::parseUIConfig() {
  const std::string path = metaData->getUIConfigPathForMode(applicationMode);
  if (path.empty() || !FileUtils::PathExists(path)) return;
  std::string text;
  if (!FileUtils::LoadContentOfFileAtPath(path, text)) {
    log(kiva::WARN, "", "Failed to load file content at: '%s'", path.c_str());
    return;
  }
  if (!configXml->initWithESDConfigXML(text)) {
    log(kiva::WARN, "", "Failed to initialize with config xml at: '%s'", path.c_str());
    return;
  }
  const std::string hide = configXml->getValueForKey("hideProductLaunch");
  // Applied to all products, and only when the configuration says something about it; otherwise
  // each product keeps its own setting.
  if (!hide.empty()) metaData->setShouldHideProductLaunchForAllProducts(hide);
}

// Optional settings from the shared utilities folder. Both the XML and its signature file must
// exist, and no property is read before the signature has been accepted, so a changed file has no
// effect on the run.
void ApplicationContext::parseZqzConfigXml() {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, folder)) return;
  const std::string xmlPath = FileUtils::JoinedPath(folder, {"R7Config.xml"});
  const std::string sigPath = FileUtils::JoinedPath(folder, {"R7Config.sig"});
  if (!FileUtils::PathExists(xmlPath) || !FileUtils::PathExists(sigPath)) return;
  KIVAUtils::XMLParser1 sig;
  if (!sig.initWithXMLPath(sigPath)) {
    log(kiva::WARN, "", "Could not initialize R7Config sig file as XML data");
    return;
  }
  std::string size, checksum;
  // The size is text in the signature file and becomes a number below, where its prefix decides
  // the base: "4096", "0x1000" and "010000" all mean 4096.
  sig.stringValueForXQuery("/Signature/FileSize", size);
  sig.stringValueForXQuery("/Signature/CheckSum", checksum);
  KIVAUtils::CryptUtils::CryptData data;
  data.hashMode = 0;
  data.filePath = xmlPath;
  // C prefix rules: decimal, "0x" hexadecimal, leading-zero octal.
  data.length = std::strtoull(size.c_str(), nullptr, 0);
  data.signature = checksum;
  // Both arrays come from new[] in hexBytes and belong to this method, not to `data`.
  data.key.modulus = hexBytes(LUMORA_ENGINE_CONTAINER_KEY_MODULUS, data.key.modulusLength);
  data.key.exponent = hexBytes(LUMORA_ENGINE_CONTAINER_KEY_EXPONENT, data.key.exponentLength);
  const unsigned int status = KIVAUtils::CryptUtils::CheckSignature(data);
  // Freed before the status is looked at, so the early return below leaks nothing. CheckSignature
  // has finished with the key by then.
  delete[] data.key.modulus;
  delete[] data.key.exponent;
  if (status != 0) {
    log(kiva::WARN, "", "Signature validation failed for R7Config file! VCE Return status : %lu",
        static_cast<unsigned long>(status));
    return;
  }
  KIVAUtils::XMLParser1 config;
  if (!config.initWithXMLPath(xmlPath)) {
    log(kiva::WARN, "", "Could not initialize R7Config xml");
    return;
  }
  int count = 0;
  // Takes the properties of the one namespace meant for this program; entries for others in the
  // same file are left alone.
  KIVAUtils::ZDNodeList list = config.getNodeListForXQuery(
      "/R7Config/config/namespace[@name='wxm.bootstrapper']/property", &count);
  // Just a warning: the loop below does not run for a count of 0, and the run keeps its other
  // settings.
  if (count <= 0) log(kiva::WARN, "", "No wxm property node found in R7Config xml");
  for (int i = 0; i < count; ++i) {
    KIVAUtils::ZDNode node = config.getNodeAtIndexFromNodeList(list, i);
    std::string value;
    config.getNodeXMLString(node, value);
    // The property's name attribute is the key. These values are set after the UI configuration
    // has been read.
    configXml->setValueForKey(config.getAttrsMapOfNode(node)["name"], value);
  }
  log(kiva::INFO, "", "R7Config properties read: %d; environment is '%s'", count,
      configXml->getEnvironment().c_str());
}

void ApplicationContext::setAppLocale() {
  // Also the answer if the system's locale cannot be read, as GetOSLocale then has nothing to put
  // in its place.
  std::string locale = "en_US";
  KIVAUtils::LocalizationUtils::GetOSLocale(locale);
  // A locale outside the list falls back to English: "de_DE" is kept, while "pt_PT" becomes
  // "en_US" although "pt_BR" is listed.
  if (std::string(kSupportedLocales).find(locale) == std::string::npos) locale = "en_US";
  configXml->setAppLocale(locale);
  // A language from --installLanguage was stored in initialize and wins. The default is worked out
  // only when none is set.
  if (configXml->getProductInstallLanguage().empty())
    configXml->setProductInstallLanguage(getDefaultInstallLanguage());
}

// Picks from the languages the product offers: the user's preferred one if there is a match, then
// en_US, then the first in the list.
std::string ApplicationContext::getDefaultInstallLanguage() {
  std::vector<std::string> languages = metaData->getSupportedLanguages();
  if (languages.empty()) return "en_US";
  // The sort function wants a C array that ends with a null pointer. The pointers lead into
  // `languages`, which must not change while the list is in use.
  std::vector<const char*> list;
  for (const std::string& l : languages) list.push_back(l.c_str());
  list.push_back(nullptr);
  // Sorts the pointers and leaves `languages` in its own order for the fallback below. A positive
  // result means a preferred language was matched and now stands first.
  if (zorLocaleUtilities::utilSortLocalesPerUserPreference(list.data()) > 0) return list[0];
  // Without a match, "de_DE" and "en_US" give en_US, while "fr_FR" and "it_IT" give fr_FR.
  for (const std::string& l : languages)
    if (l == "en_US") return l;
  return languages.front();
}
