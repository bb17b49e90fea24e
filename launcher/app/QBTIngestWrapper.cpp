/*
 * Builds the launcher's analytics events and hands them to bridge_. init configures the bridge,
 * reads the system's details and starts a thread that looks up the processor name; the setters
 * store values that later events pick up. The download, install and error senders fill a map with
 * what is specific to them, then sendIngestEvent adds the values describing the run and passes the
 * map on. The senders and most setters share eventMutex_, while instanceMutex guards the
 * singleton. setOrnEnvironment has to come before init, and finalize comes last.
 */
#include "launcher/app/QBTIngestWrapper.h"

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/utilities/zorOSUtilities.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility/FileUtils.h"
#include "utility/LocalizationUtils.h"
#include "utility/OSUtils.h"
#include "utility/XMLParser2.h"

#ifndef LUMORA_LAUNCHER_INGEST_API_KEY
// Applies only when the build does not define the key itself.
#define LUMORA_LAUNCHER_INGEST_API_KEY "vrn-tux-harbour"
#endif

using KIVAUtils::MeridotIngest::MeridotConfigData;
using KIVAUtils::MeridotIngest::MeridotConfigEnvironment;

namespace {
std::mutex instanceMutex;
QBTIngestWrapper* instance = nullptr;

constexpr const char* kProductionGuid = "c20c7fa2-56c8-8d2c-a4f0-3e791a699fe6";
constexpr const char* kStageGuid = "e48e673b-ede9-38d2-fd80-532ec110589d";
constexpr const char* kProject = "qzd-mac-service";

std::time_t now() { return std::time(nullptr); }
}  // namespace

// One id for the whole process: the first call makes it, and later calls return the same text. If
// no UUID can be made, the fixed fallback is stored and kept in the same way. Both forms carry
// braces, which are removed before the id enters an event.
std::string SessionUtilsIngest::getSessionID() {
  static std::mutex m;
  static std::string id;
  std::lock_guard<std::mutex> lock(m);
  if (id.empty()) {
    std::string uuid;
    if (zorOSUtilities::utilGetUUIDString(uuid) && !uuid.empty())
      id = "{" + uuid + "}";
    else
      id = "{SDEFAULT-D7CA-4F31-B4C0-15DB86C98250}";
  }
  return id;
}

QBTIngestWrapper::QBTIngestWrapper()
    : logger_(std::make_unique<kiva::Logger>("QBT", "", "Download", "QBT", "Ingest")) {}

QBTIngestWrapper::~QBTIngestWrapper() = default;

QBTIngestWrapper* QBTIngestWrapper::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (!instance) instance = new QBTIngestWrapper();
  return instance;
}

// Waits for the hardware thread before deleting, since that thread writes into the instance
// through a bare pointer. Pointers obtained earlier from getInstance are invalid afterwards, and a
// later getInstance would create a new object that has not been through init.
bool QBTIngestWrapper::finalize() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (instance) {
    if (instance->hardwareThreadStarted_) instance->hardwareThread_.waitForFinish();
    delete instance;
    instance = nullptr;
  }
  return true;
}

// Only the exact text "STG" selects stage; any other value, an empty one included, selects
// production.
MeridotConfigEnvironment QBTIngestWrapper::getIngestEnvironmentConfig(std::string& guid) const {
  if (ornEnvironment_ == "STG") {
    guid = kStageGuid;
    return KIVAUtils::MeridotIngest::MERIDOT_ENV_STAGE;
  }
  guid = kProductionGuid;
  return KIVAUtils::MeridotIngest::MERIDOT_ENV_PROD;
}

bool QBTIngestWrapper::init(QBTSessionProxy*) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  std::string guid;
  MeridotConfigEnvironment environment = getIngestEnvironmentConfig(guid);
  MeridotConfigData config(guid, environment, kProject, LUMORA_LAUNCHER_INGEST_API_KEY,
                           KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
  // A refused configuration is logged but does not stop init, which still gathers the system
  // details and returns true.
  if (!bridge_.setMeridotConfigData(config, true)) {
    logger_->info("Failed to setMeridotConfigData");
    logger_->warn("", "Failed to setMeridotConfigData");
  }

  KIVAUtils::OSUtils::OSBitness bitness = KIVAUtils::OSUtils::OS_BITNESS_64;
  if (KIVAUtils::OSUtils::GetCurrentOSBitness(bitness))
    logger_->info("os bitness Received is  %d", static_cast<int>(bitness));
  else
    logger_->warn("", "Error getting the OS Bitness.");
  // Holds the enum's number as text; events append it to the OS version after a colon.
  osBitness_ = std::to_string(static_cast<int>(bitness));

  KIVAUtils::LocalizationUtils::GetOSLocale(osLocale_);

  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  osMajor_ = version.major;
  osMinor_ = version.minor;
  osVersion_ = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
               std::to_string(version.patch);
  logger_->info("osVersion Received is  %s", osVersion_.c_str());

  // Has to follow GetOSLocale, because the common attributes take their language from osLocale_.
  addCommonParameters();

  // A repeated init does not start a second thread. If creation fails the flag stays false, so
  // finalize has nothing to wait for and another init may try again.
  if (!hardwareThreadStarted_)
    hardwareThreadStarted_ = hardwareThread_.createNativeThread(&getHardwareDetails, this);

  // The total time counts from here. Zero in the other two means "not started", for which
  // getTimeTaken returns an empty text.
  initTime_ = now();
  downloadStartTime_ = 0;
  installStartTime_ = 0;
  return true;
}

void QBTIngestWrapper::addCommonParameters() {
  Map common = {
      {"event.category", "DESKTOP"},
      {"event.language", osLocale_},
      {"event.workflow", "Bootstrap"},
      {"content.id", "KQZK"},
      {"content.name", "Zarvo Lumora"},
      {"consumer.client_id", "KQZK"},
      {"consumer.name", "Zarvo Lumora"},
      {"source.name", "Lumora Desktop"},
      {"source.platform", KIVAUtils::AnalyticsUtils::GetSourcePlatform()},
  };
  bridge_.addCommonAttributes(common);
}

void QBTIngestWrapper::getHardwareDetails(void* client) {
  auto* self = static_cast<QBTIngestWrapper*>(client);
  std::map<std::string, std::string> details;
  if (KIVAUtils::HardwareUtils::CPUUtils::GetCPUDetails(details) && details.count("name")) {
    self->cpuName_ = details["name"];
    // Set after cpuName_ is written. The release store pairs with the acquire load in
    // addDynamicParameters, so an event that sees the flag also sees the whole name, without this
    // thread taking eventMutex_. Until then events go out without source.device.
    self->hardwareDetailsReady_.store(true, std::memory_order_release);
  }
}

void QBTIngestWrapper::setCountryCode(const std::string& code) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  countryCode_ = code;
}

// init reads this value when it configures the bridge, so a later change has no effect until init
// runs again.
void QBTIngestWrapper::setOrnEnvironment(const std::string& environment) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  ornEnvironment_ = environment;
}

void QBTIngestWrapper::setZQZKVersions(const std::string& installed, const std::string& downloaded) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  installedVersion_ = installed;
  downloadedVersion_ = downloaded;
}

// Kept until replaced and parsed anew for each event that reports package results, so it must be
// set before that event is sent.
void QBTIngestWrapper::setPKRInstallStatusXml(const std::string& xml) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  pkrInstallStatusXml_ = xml;
}

void QBTIngestWrapper::setProxy(const std::string& user, const std::string& password) {
  bridge_.setProxyAuthentication(user, password);
}

std::string QBTIngestWrapper::getStringWithoutBraces(const std::string& text) {
  // Drops the first and last characters when the text opens with a brace: "{abc}" has size 5, so
  // substr(1, 3) gives "abc". The last character is not checked, and "{}" comes back unchanged
  // because its size is not above 2.
  if (text.size() > 2 && text[0] == '{') return text.substr(1, text.size() - 2);
  return text;
}

std::string QBTIngestWrapper::getHTTPUserAgentForFQC() const {
  return "Lumora/5.9.0.373/Mac-" + std::to_string(osMajor_) + "." + std::to_string(osMinor_);
}

std::string QBTIngestWrapper::getUIViewType(QBTSessionProxy* session) {
  if (!session) return "ui";
  // In mode 3 closeWindow decides and silent is ignored; in other modes it is the reverse.
  if (session->installationMode == 3) return session->closeWindow ? "headless" : "ui";
  return session->silent ? "cli" : "ui";
}

bool QBTIngestWrapper::isQZDPathExist() const {
  using KIVAUtils::FileUtils;
  const std::pair<FileUtils::PathType, const char*> folders[] = {
      {FileUtils::PATH_TYPE_LUMORA_UTILITIES, "zqzPath is  %s"},
      {FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, "zdcPath is  %s"},
      {FileUtils::PATH_TYPE_ZOR_UTILITIES, "zorPath is  %s"},
      {FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, "zqz64Path is  %s"},
      {FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2, "zdc64Path is  %s"},
  };
  bool found = false;
  // The loop goes on after a hit so that each folder that resolves is logged; `found` merely saves
  // further existence checks. The second member of each pair is used as a log format, so it needs
  // exactly one %s.
  for (const auto& [type, line] : folders) {
    std::string path;
    if (!FileUtils::GetDirectoryPath(type, path)) continue;
    logger_->info(line, path.c_str());
    if (!found && !path.empty() && FileUtils::PathExists(path)) found = true;
  }
  return found;
}

std::string QBTIngestWrapper::getTimeTaken(const std::string& kind) const {
  std::time_t start;
  if (kind == "total")
    start = initTime_;
  else if (kind == "download")
    start = downloadStartTime_;
  else if (kind == "install")
    start = installStartTime_;
  else
    return "";
  std::time_t current = now();
  // Whole seconds as text: start 100 and current 160 give "60". An unset start, an event within
  // the same second or a clock set back gives an empty text, not zero or a negative number.
  if (start > 0 && start < current) return std::to_string(current - start);
  return "";
}

// Copies each param of the install result into the event under "qzd." plus its name, replacing a
// value already there under that key. An empty or unparsable text adds nothing, and the event is
// still sent.
void QBTIngestWrapper::setPKRparameters(Map& values) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  logger_->info("the value of pkrInstallstatusXml is  %s", pkrInstallStatusXml_.c_str());
  if (pkrInstallStatusXml_.empty()) return;
  KIVAUtils::XMLParser2 xml;
  if (!xml.initWithXMLString(pkrInstallStatusXml_)) return;
  int count = 0;
  std::vector<KIVAUtils::ZDNode> nodes =
      xml.getNodeListForXQuery("//install_result/evq_params/param", &count);
  for (int32_t i = 0; i < static_cast<int32_t>(nodes.size()); ++i) {
    auto attrs = xml.getAttrsMapOfNode(nodes[i]);
    std::string key = "qzd." + attrs["name"];
    std::string value;
    xml.getNodeValueAtIndexFromNodeList(nodes, i, value);
    values[key] = value;
    // An empty list gets an extra marker key, so that it can be told from a param that was not
    // reported.
    if (key == "qzd.LockedFilesWithProcesses" && value.empty())
      values["qzd.LockedFilesWithProcesses_EMPTY_LIST"] = "PARSING_FAILURE";
  }
}

// Runs last before sending, so its values replace those a caller put under the same keys. The
// session may be null: the mode then counts as 0, and the user id stays empty.
void QBTIngestWrapper::addDynamicParameters(Map& values, QBTSessionProxy* session) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  using KIVAUtils::AnalyticsUtils;
  const bool updated = session && session->commandLine.hasArgument("zqzkUpdated");
  const int mode = session ? session->installationMode : 0;

  values["event.user_agent"] = getHTTPUserAgentForFQC();
  values["event.device_guid"] =
      getStringWithoutBraces(AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP, false));
  logger_->info("ZQZK version on machine  %s", installedVersion_.c_str());
  logger_->info("ZQZK version downloading  %s", downloadedVersion_.c_str());
  values["qzd.current_version"] = installedVersion_;
  values["source.version"] = downloadedVersion_;
  values["consumer.version"] = downloadedVersion_;
  if (hardwareDetailsReady_.load(std::memory_order_acquire) && !cpuName_.empty())
    values["source.device"] = cpuName_;
  if (!countryCode_.empty()) values["qzd.countryCode"] = countryCode_;
  std::string context = session ? session->launcherWorkflowId : std::string();
  // The launcher's own workflow id has precedence; the install workflow id stands in when there is
  // no session or its id is empty.
  if (context.empty())
    context = AnalyticsUtils::GetWorkflowID(AnalyticsUtils::WORKFLOW_ID_INSTALL, false);
  values["event.context_guid"] = getStringWithoutBraces(context);
  values["event.session_guid"] = getStringWithoutBraces(SessionUtilsIngest::getSessionID());
  values["source.os_version"] = osVersion_ + ":" + osBitness_;
  values["event.user_guid"] = session ? session->userGuid : std::string();

  // Decided at the first event and then kept, so that folders created during the installation
  // cannot turn "fresh" into "QBT-update". The order matters: repair wins over an update, and the
  // folders are checked only when neither applies. By contrast, event.subcategory below is worked
  // out for each event.
  if (launchKind_.empty()) {
    launchKind_ = "fresh";
    if (session && session->repair)
      launchKind_ = "repair";
    else if (updated || mode == 3)
      launchKind_ = session && session->autoUpdate ? "auto-update" : "user-update";
    else if (isQZDPathExist())
      launchKind_ = "QBT-update";
    logger_->info("QBT mode is  %s", launchKind_.c_str());
  }
  values["env.fw.name"] = launchKind_;
  values["qzd.headless_mode"] = session && session->closeWindow ? "True" : "False";
  values["event.subcategory"] = (updated || mode == 3 || isQZDPathExist()) ? "QZD Update" : "Install";
  values["ui.view_type"] = getUIViewType(session);

  // Later checks override earlier ones: "QZD" is the default, a "packages" directory in the app
  // folder makes it "ESD", and the eqtWorkFlow argument makes it "EQT" even if that directory
  // exists. A plain file named "packages" does not count.
  std::string envComp = "QZD";
  std::string bundleParent;
  if (KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_APP_FOLDER,
                                             bundleParent)) {
    std::string packages = bundleParent;
    bool isFolder = false;
    if (KIVAUtils::FileUtils::AppendPath(packages, "packages") &&
        KIVAUtils::FileUtils::PathExists(packages, isFolder) && isFolder) {
      envComp = "ESD";
      logger_->info("isPackageDirectoryPresent and envComp value at this time  %s", envComp.c_str());
    }
  }
  if (session && session->commandLine.hasArgument("eqtWorkFlow")) envComp = "EQT";
  logger_->info("final value of envComp  %s", envComp.c_str());
  values["env.com.name"] = envComp;
}

// Adds to the caller's map in place. The public senders ignore the result, so a failed send is
// visible only in the log.
bool QBTIngestWrapper::sendIngestEvent(QBTSessionProxy* session, Map& values) {
  addDynamicParameters(values, session);
  if (!bridge_.sendIngestEvent(values, true)) {
    logger_->warn("", "Error in sending parameter to ingest event.");
    return false;
  }
  return true;
}

bool QBTIngestWrapper::sendQBTDownloadEvent(const std::string& subtype, QBTSessionProxy* session,
                                            Map values) {
  // Held through the whole send. The mutex must be recursive, because setPKRparameters and
  // addDynamicParameters lock it again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  if (subtype == "start") {
    downloadStarted_ = true;
    downloadStartTime_ = now();
  } else if (subtype == "retry") {
    // A retry counts only between the start of the download and the start of the installation.
    // Outside that span it is dropped, yet the result is true, as it is for an end, error or
    // cancel without a start.
    if (!downloadStarted_ || installStarted_) return true;
  } else if (subtype == "end" || subtype == "error" || subtype == "cancel") {
    if (!downloadStarted_) return true;
    values["qzd.downloadTime"] = getTimeTaken("download");
  }
  // Retry and cancel are reported as type "error" too; event.subtype keeps them apart. Start and
  // end stay type "download".
  if (subtype == "retry" || subtype == "error" || subtype == "cancel") {
    values["event.type"] = "error";
    values["event.error_type"] = "download";
  } else {
    values["event.type"] = "download";
  }
  values["event.subtype"] = subtype;
  values["qzd.totalTime"] = getTimeTaken("total");
  if (subtype == "error") setPKRparameters(values);
  logger_->info("sending download event from ingest with subtype  %s", subtype.c_str());
  sendIngestEvent(session, values);
  return true;
}

bool QBTIngestWrapper::sendQBTInstallEvent(const std::string& subtype, QBTSessionProxy* session,
                                           Map values) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  if (subtype == "start") {
    // From here on sendQBTDownloadEvent drops retries as well. A second start would restart the
    // install time.
    installStarted_ = true;
    installStartTime_ = now();
  } else if (subtype == "end" || subtype == "error") {
    if (!installStarted_) return true;
    values["qzd.installTime"] = getTimeTaken("install");
  }
  if (subtype == "error") {
    values["event.type"] = "error";
    values["event.error_type"] = "install";
  } else {
    values["event.type"] = "install";
  }
  values["event.subtype"] = subtype;
  values["qzd.totalTime"] = getTimeTaken("total");
  // Package results go with a successful end too, whereas the download event adds them for errors
  // only.
  if (subtype == "error" || subtype == "end") setPKRparameters(values);
  logger_->info("sending install event from ingest with subtype  %s", subtype.c_str());
  sendIngestEvent(session, values);
  return true;
}

// Needs no earlier start event, so it can report a failure before any download or installation
// began. It carries no times, just the code and the values sendIngestEvent adds.
void QBTIngestWrapper::sendQBTErrorEvent(QBTSessionProxy* session, const std::string& code) {
  std::lock_guard<std::recursive_mutex> lock(eventMutex_);
  logger_->info("sending QBT error event for errorCode %s", code.c_str());
  Map values = {{"event.type", "error"},
                {"event.error_type", "pkr"},
                {"event.subtype", "error"},
                {"event.error_code", code}};
  sendIngestEvent(session, values);
}
