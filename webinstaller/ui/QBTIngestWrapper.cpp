/*
 * Builds the installer's analytics events and hands them to the ingest client. init configures
 * that client, collects system details and registers the attributes common to the whole run, so
 * whatever those attributes read has to be set before it. Values that change during the run live
 * in dynamicFields, guarded by dynamicFieldsLock_ because the hardware thread and the setters
 * write them too. sendEvent, sendErrorEvent and sendQuitClickEvent assemble a map of their own and
 * end in sendIngestEvent, which merges it with a copy of dynamicFields and submits the result.
 */
#include "webinstaller/ui/QBTIngestWrapper.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/guard/Guarded.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility/OSUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {

using KIVAUtils::MeridotIngest::MeridotConfigData;

namespace {

QBTIngestWrapper* instance = nullptr;

constexpr const char* kProject = "qzinstaller-service";

// A shown error code's letter and the error type it stands for; a code whose
// rest is not a non-zero number keeps its whole text as "wxm".
void splitShownErrorCode(const std::string& shown, std::string& code, std::string& type) {
  // The defaults are set first, so each early return leaves the whole text with type "wxm". "P12"
  // gives 12 and "pkr", "C007" gives 007 and "qzim" with its zeros kept, while "P0", "P1a", "X5"
  // and a lone "P" stay whole.
  code = shown;
  type = "wxm";
  if (shown.size() < 2) return;
  const char letter = shown[0];
  const char* kind = letter == 'P' ? "pkr" : letter == 'C' ? "qzim" : letter == 'K' ? "wxm" : nullptr;
  if (!kind) return;
  const std::string rest = shown.substr(1);
  bool digits = true;
  bool nonZero = false;
  for (char c : rest) {
    // The cast matters: std::isdigit has undefined behaviour for a negative value, which a plain
    // char above 127 can be.
    if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
    if (c != '0') nonZero = true;
  }
  if (!digits || !nonZero) return;
  code = rest;
  type = kind;
}

}  // namespace

QBTIngestWrapper* QBTIngestWrapper::getInstance() {
  // Made during pre-initialisation, before other threads start.
  if (!instance) instance = new QBTIngestWrapper();
  return instance;
}

// Deleting waits for the hardware thread through the destructor. Pointers obtained earlier from
// getInstance are dangling afterwards, and a later getInstance makes a new object that has not
// been through init.
bool QBTIngestWrapper::finalize() {
  delete instance;
  instance = nullptr;
  return true;
}

QBTIngestWrapper::QBTIngestWrapper() = default;

QBTIngestWrapper::~QBTIngestWrapper() {
  // The thread writes into this object: it ends before the fields go.
  if (hardwareThread_.joinable()) hardwareThread_.join();
}

// Failures in here are logged, not returned: the result is true even when the ingest client
// rejects its configuration or the hardware thread cannot start.
bool QBTIngestWrapper::init(bool isESD) {
  ApplicationContext* context = ApplicationContext::getInstance();
  // The configuration GUID and the environment constant are chosen by the same flag, so they stay
  // a matching pair.
  const bool stage = context->configXml.isNonProductionEnvironment();
  MeridotConfigData config(
      webInstallerSetting(stage ? kSettingIngestConfigGuidStage : kSettingIngestConfigGuidProduction),
      stage ? KIVAUtils::MeridotIngest::MERIDOT_ENV_STAGE : KIVAUtils::MeridotIngest::MERIDOT_ENV_PROD,
      kProject, webInstallerSetting(kSettingIngestApiKey),
      KIVAUtils::MeridotIngest::MERIDOT_CONSENT_DEFAULT);
  if (!ingest.setMeridotConfigData(config, true))
    wxmLog(kiva::ERROR, "IngestWrapper", "", "Failed to initialize Ingest framework");

  KIVAUtils::OSUtils::OSBitness bitness = KIVAUtils::OSUtils::OS_BITNESS_64;
  if (KIVAUtils::OSUtils::GetCurrentOSBitness(bitness)) {
    wxmLog(kiva::TRACE, "Ingest", "", "os bitness Received is  %d", static_cast<int>(bitness));
    osBitness = std::to_string(static_cast<int>(bitness));
  } else {
    wxmLog(kiva::WARN, "Ingest", "", "Error getting the OS Bitness");
  }

  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  osVersion[0] = version.major;
  osVersion[1] = version.minor;
  osVersion[2] = version.patch;
  // Only major and minor go into the user agent, while osVersionText has the patch too: 14.5.1
  // gives "Mac-14.5" here and "14.5.1" there.
  userAgent = std::string("Lumora/") + kWebInstallerVersion + "/" + "Mac" + "-" +
              std::to_string(version.major) + "." + std::to_string(version.minor);
  osVersionText = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                  std::to_string(version.patch);

  // Guards a second init: assigning to a std::thread that is still joinable terminates the
  // process. The thread is joined only in the destructor, so it is started at most once per object
  // unless an attempt fails.
  if (!hardwareThread_.joinable()) {
    try {
      hardwareThread_ = std::thread(lumora::guarded("hardware details", [this] { getHardwareDetails(this); },
                                                    [](const std::string& line) {
                                                      wxmLog(kiva::WARN, "Ingest", "", "%s", line.c_str());
                                                    }));
    } catch (const std::system_error&) {
      wxmLog(kiva::WARN, "Ingest", "", "Failed to get hardware CPU parameters from the machine");
    }
  }

  // Has to come after the system queries, because addCommonParameters reads userAgent,
  // osVersionText and osBitness. It does not wait for the hardware thread, which stores its result
  // in dynamicFields instead.
  ingest.addCommonAttributes(addCommonParameters(isESD));
  return true;
}

// Runs on hardwareThread_. The CPU query is made before the lock is taken, so senders are not held
// up by it. Events submitted before it finishes go out without source.device, and if the query
// fails or reports no name the field stays absent.
void QBTIngestWrapper::getHardwareDetails(QBTIngestWrapper* self) {
  std::map<std::string, std::string> details;
  if (!KIVAUtils::HardwareUtils::CPUUtils::GetCPUDetails(details)) {
    wxmLog(kiva::WARN, "Ingest", "", "Failed to get hardware CPU parameters from the machine");
    return;
  }
  auto name = details.find("name");
  if (name == details.end()) return;
  std::lock_guard<std::mutex> lock(self->dynamicFieldsLock_);
  self->dynamicFields["source.device"] = name->second;
}

// Takes a snapshot for the whole run: a later change to the locale, isUpdate, the profile's client
// id or the configuration does not reach these attributes.
QBTIngestWrapper::Map QBTIngestWrapper::addCommonParameters(bool isESD) {
  ApplicationContext* context = ApplicationContext::getInstance();
  ConfigXml& config = context->configXml;
  Map common;
  common["event.category"] = "DESKTOP";
  common["event.offline"] = "false";
  common["event.language"] = context->locale;
  common["event.user_agent"] = userAgent;
  common["event.device_guid"] = KIVAUtils::AnalyticsUtils::GetWorkflowID(
      KIVAUtils::AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP, false);
  if (const std::string visitor = config.getVisitorGuid(); !visitor.empty())
    common["event.visitor_guid"] = visitor;
  const Map contextParams = config.getContextParamsMap();
  if (auto referrer = contextParams.find("lumora-referrer");
      referrer != contextParams.end() && !referrer->second.empty())
    common["event.referrer"] = referrer->second;

  // The later assignment wins. A component name from the context beats everything, then "ESD",
  // then the configured component, and "QZ Installer" is left when none of them applies.
  std::string comName = "QZ Installer";
  if (isESD)
    comName = "ESD";
  else if (const std::string component = config.getComponent(); !component.empty())
    comName = component;
  if (const std::string contextComName = config.getContextComName(); !contextComName.empty())
    comName = contextComName;
  common["env.com.name"] = comName;

  common["env.fw.name"] = isUpdate ? "update" : "fresh";
  if (const std::string campaign = config.getCampaignId(); !campaign.empty())
    common["exp.campaign_id"] = campaign;
  if (const std::string variation = config.getVariationId(); !variation.empty())
    common["exp.variation_id"] = variation;
  // A configured service name comes first. Without one the key is added only in stub mode, so in
  // other runs it is absent, not empty.
  if (const std::string service = config.getContextSvcName(); !service.empty())
    common["env.svc.name"] = service;
  else if (context->stubMode)
    common["env.svc.name"] = isUpdate ? "QZD" : "NO-QZD";
  common["content.id"] = config.getQrpCode();
  common["content.name"] = config.getProductName();
  common["consumer.client_id"] = "KQZK";
  common["consumer.name"] = "Zarvo Lumora";
  common["source.name"] = "QZ Installer";
  common["source.platform"] = KIVAUtils::AnalyticsUtils::GetSourcePlatform();
  common["source.version"] = kWebInstallerVersion;
  common["source.client_id"] = context->userProfile ? context->userProfile->clientId : "";
  common["source.os_version"] = osVersionText + ":" + osBitness;
  std::string generated;
  // getContextGuid reports through its argument, so this call must stay ahead of the next line,
  // which reads the flag. Anything but the exact text "true" becomes "false".
  common["context.guid"] = config.getContextGuid(generated);
  common["context.init"] = generated == "true" ? "true" : "false";
  common["context.params"] = config.getContextParamsValue();
  common["ui.view_type"] = context->silentMode ? "cli" : "ui";
  return common;
}

void QBTIngestWrapper::setProxy(const std::string& user, const std::string& password) {
  ingest.setProxyAuthentication(user, password);
}

// The caller must hold dynamicFieldsLock_; this method does not take it. An empty value is
// ignored, so a known value is not wiped by a source that has nothing yet, and a field cannot be
// cleared this way.
void QBTIngestWrapper::setFieldLocked(const std::string& key, const std::string& value) {
  if (!value.empty()) dynamicFields[key] = value;
}

// The value set here lasts until a send finds a non-empty user id in the profile, which then
// overwrites it. The service level, service code and country code setters work the same way.
void QBTIngestWrapper::setUserGuid(const std::string& value) {
  std::lock_guard<std::mutex> lock(dynamicFieldsLock_);
  setFieldLocked("event.user_guid", value);
}

void QBTIngestWrapper::setUserServiceLevel(const std::string& value) {
  std::lock_guard<std::mutex> lock(dynamicFieldsLock_);
  setFieldLocked("user.service_level", value);
}

void QBTIngestWrapper::setUserServiceCode(const std::string& value) {
  std::lock_guard<std::mutex> lock(dynamicFieldsLock_);
  setFieldLocked("user.service_code", value);
}

void QBTIngestWrapper::setCountryCode(const std::string& value) {
  std::lock_guard<std::mutex> lock(dynamicFieldsLock_);
  setFieldLocked("qzi.countryCode", value);
}

// Runs without dynamicFieldsLock_. If there is no profile yet, its strings stay empty and
// setFieldLocked later skips them, which leaves earlier values in place.
QBTIngestWrapper::DynamicInputs QBTIngestWrapper::readDynamicInputs() {
  ApplicationContext* context = ApplicationContext::getInstance();
  DynamicInputs in;
  if (UserProfile* profile = context->userProfile.get()) {
    in.orgIds = profile->copyOf(&UserProfile::orgIds);
    in.authId = profile->copyOf(&UserProfile::authId);
    in.accountType = profile->copyOf(&UserProfile::accountType);
    in.userId = profile->copyOf(&UserProfile::userId);
    in.serviceLevel = profile->copyOf(&UserProfile::serviceLevel);
    in.serviceCode = profile->copyOf(&UserProfile::serviceCode);
    in.countryCode = profile->copyOf(&UserProfile::countryCode);
  }
  in.webContext = context->configXml.getContextParams();
  in.sessionId = context->getSessionId();
  in.eqtWorkflow = context->getEqtWorkflow() == "true";
  in.zqzVersion = context->getZqzVersion();
  return in;
}

// Call with dynamicFieldsLock_ held. It updates the shared map itself, so values stored for one
// event remain for the following ones until a newer non-empty value replaces them.
void QBTIngestWrapper::addDynamicParameters(const DynamicInputs& in) {
  dynamicFields["event.workflow"] = "Bootstrap";
  setFieldLocked("event.org_guid", in.orgIds);
  setFieldLocked("qzi.authGuid", in.authId);
  setFieldLocked("qzi.account_type", in.accountType);
  setFieldLocked("qzi.webContext", in.webContext);
  setFieldLocked("event.user_guid", in.userId);
  setFieldLocked("user.service_level", in.serviceLevel);
  setFieldLocked("user.service_code", in.serviceCode);
  setFieldLocked("event.session_guid", in.sessionId);
  if (in.eqtWorkflow) {
    auto comName = dynamicFields.find("env.com.name");
    if (comName == dynamicFields.end() || comName->second != "ESD")
      dynamicFields["env.com.name"] = "EQT";
  }
  // One version feeds three fields, so they change together; an empty version leaves all three as
  // they were.
  if (!in.zqzVersion.empty()) {
    dynamicFields["env.com.version"] = in.zqzVersion;
    dynamicFields["consumer.version"] = in.zqzVersion;
    dynamicFields["content.author"] = in.zqzVersion;
  }
  setFieldLocked("qzi.countryCode", in.countryCode);
  setFieldLocked("qzi.current_version", currentVersion);
}

bool QBTIngestWrapper::sendIngestEvent(const Map& event) {
  // The context's values are read before the fields' lock is taken: the
  // gateway's reader sets these fields while it holds the context's lock.
  const DynamicInputs inputs = readDynamicInputs();
  // The event is completed on a copy. The lock is held just long enough to refresh and copy the
  // fields, so the setters need not wait for the submission, and keys of one event do not leak
  // into the next.
  Map submitted;
  {
    std::lock_guard<std::mutex> lock(dynamicFieldsLock_);
    addDynamicParameters(inputs);
    submitted = dynamicFields;
  }
  // emplace does not replace an existing key, so a dynamic field beats the event's own value. If
  // both carry event.user_guid, the dynamic one is sent.
  for (const auto& [key, value] : event) submitted.emplace(key, value);
  // The one exception to that precedence. addDynamicParameters has just put "Bootstrap" there, so
  // an event with its own workflow must overwrite it, and does so in the copy only.
  if (auto workflow = event.find("event.workflow"); workflow != event.end())
    submitted["event.workflow"] = workflow->second;
  if (!ingest.sendIngestEvent(submitted, true)) {
    wxmLog(kiva::WARN, "IngestWrapper", "", "Error in ingest event");
    return false;
  }
  return true;
}

bool QBTIngestWrapper::sendEvent(const std::string& contextGuid, const std::string& subcategory,
                                 const std::string& type, const std::string& subtype,
                                 const std::string& value, const Map& extra) {
  Map event;
  if (!contextGuid.empty()) event["event.context_guid"] = contextGuid;
  event["event.subcategory"] = subcategory;
  event["event.type"] = type;
  event["event.subtype"] = subtype;
  if (!value.empty()) event["event.value"] = value;
  // Named arguments win over extra, because emplace skips keys already present. An empty value was
  // not stored above, which lets extra supply event.value; sendQuitClickEvent relies on this for
  // the progress time.
  for (const auto& [key, text] : extra) event.emplace(key, text);
  return sendIngestEvent(event);
}

bool QBTIngestWrapper::sendErrorEvent(const std::string& contextGuid,
                                      const std::string& subcategory, const std::string& subtype,
                                      int errorCode, const std::string& errorType,
                                      const std::string& errorDescription, int subErrorCode,
                                      const Map& extra) {
  Map event;
  if (!contextGuid.empty()) event["event.context_guid"] = contextGuid;
  event["event.subcategory"] = subcategory;
  event["event.type"] = "error";
  event["event.subtype"] = subtype;
  // A sub code is sent only along with a main code: 42 with 0 sends just the main code, 0 with 5
  // sends neither. When the main code is 0, extra can still bring its own event.error_code.
  if (errorCode != 0) {
    event["event.error_code"] = std::to_string(errorCode);
    if (subErrorCode != 0) event["qzi.sub_error_code"] = std::to_string(subErrorCode);
  }
  event["event.error_type"] = errorType;
  event["event.error_desc"] = errorDescription;
  for (const auto& [key, text] : extra) event.emplace(key, text);
  return sendIngestEvent(event);
}

std::string QBTIngestWrapper::getInstallTypeName() const {
  return isUpdate ? "QZI Update" : "QZI Install";
}

// Maps the current screen to the name of the phase the user is in. Screens not listed are told
// apart by the view mediator, and without one the answer is "PAVO". sendQuitClickEvent compares
// against that exact text, so change both together.
std::string QBTIngestWrapper::getCurrentSubcategory() {
  ApplicationContext* context = ApplicationContext::getInstance();
  const int32_t screen =
      context->workflowManager ? context->workflowManager->copyWorkflowData().screen : 0;
  switch (screen) {
    case WorkflowManager::NO_SCREEN:
      return "Boot Strap";
    case WorkflowManager::SPINNER_BEFORE_WELCOME_SCREEN:
    case WorkflowManager::WELCOME_SCREEN:
      return "Elevation+SSO";
    case WorkflowManager::GDPR_SCREEN:
      return "PII";
    case WorkflowManager::MAIN_SCREEN:
    case WorkflowManager::LAUNCH_SCREEN:
      return getInstallTypeName();
    default:
      return context->viewMediator && context->viewMediator->showSSOInfo ? "SSO" : "PAVO";
  }
}

void QBTIngestWrapper::addProgressParameters(const WorkflowManager::ProgressData& progress,
                                             Map& event) {
  // Converts the lower estimate from minutes to milliseconds, so 3 minutes become 180000. The cast
  // makes the multiplication 64-bit; in 32 bits it would overflow from 35792 minutes on. The upper
  // estimate below stays in minutes.
  event["event.value"] = std::to_string(static_cast<int64_t>(progress.minutesLeftMin) * 60000);
  event["qzi.minutes_left_max"] = std::to_string(progress.minutesLeftMax);
  event["event.count"] = std::to_string(progress.progress);
}

// Writes only what the record has, so a record without an error adds no keys. A shown code "C17"
// becomes error code 17 with type "qzim".
void QBTIngestWrapper::addErrorParameters(const WorkflowManager::WorkflowData& record, Map& event) {
  // The field is a fixed-size array. strnlen stops at its end, so a text that fills it without a
  // terminator is not read past.
  const std::string shown(record.shownErrorCode,
                          strnlen(record.shownErrorCode, sizeof record.shownErrorCode));
  if (!shown.empty()) {
    std::string code;
    std::string type;
    splitShownErrorCode(shown, code, type);
    event["event.error_code"] = code;
    event["event.error_type"] = type;
  }
  const std::string errorText(record.errorText, strnlen(record.errorText, sizeof record.errorText));
  if (!errorText.empty()) event["qzi.sub_error_code"] = errorText;
  if (!record.errorDescription.empty()) event["event.error_desc"] = record.errorDescription;
}

void QBTIngestWrapper::addScreenParameters(const WorkflowManager::WorkflowData& record, Map& event) {
  ApplicationContext* context = ApplicationContext::getInstance();
  WorkflowManager* workflow = context->workflowManager.get();
  event["event.pagename"] = workflow ? workflow->getScreenName(record.screen) : "";
  // Whole seconds since the screen was shown, taken from the wall clock, so a clock change while
  // the screen is up shows in the figure.
  event["qzi.screen_time_elapsed"] =
      std::to_string(static_cast<int64_t>(std::time(nullptr)) - context->screenShownTime);
  // Without a workflow manager the page name and the sequence are sent as empty strings, not left
  // out.
  event["ui.sequence"] = workflow ? workflow->getStateName(record.state) : "";
}

// The value is filled only for the "PAVO" phase. On the main screen it stays empty, so the
// remaining time from addProgressParameters becomes event.value. Without a workflow manager the
// event still goes out, with no progress, error or screen details.
bool QBTIngestWrapper::sendQuitClickEvent() {
  ApplicationContext* context = ApplicationContext::getInstance();
  const std::string subcategory = getCurrentSubcategory();
  std::string value;
  if (subcategory == "PAVO")
    value = context->viewMediator && context->viewMediator->socialSignInStarted ? "social-pavo"
                                                                                : "pavo";
  Map extra;
  if (WorkflowManager* workflow = context->workflowManager.get()) {
    // One copy of the record serves both the error and the screen parameters, so they describe the
    // same moment even if the workflow moves on meanwhile.
    const WorkflowManager::WorkflowData record = workflow->copyWorkflowData();
    if (record.screen == WorkflowManager::MAIN_SCREEN)
      addProgressParameters(workflow->copyProgressData(), extra);
    addErrorParameters(record, extra);
    addScreenParameters(record, extra);
  }
  return sendEvent("qbt-quit-clicked", subcategory, "click", "quit", value, extra);
}

// Turns each param element of an install result into an event key and a piece of readable text.
// Invalid XML returns false with text cleared and event untouched; a valid document without params
// returns true and adds nothing.
bool QBTIngestWrapper::addPKRStatusData(const std::string& statusXml, Map& event,
                                        std::string& text) {
  wxmLog(kiva::TRACE, "Ingest", "", "Inside addPKRStatusData | PKRStatusXML: %s",
         statusXml.c_str());
  text.clear();
  KIVAUtils::XMLParser1 parser(nullptr);
  if (!parser.initWithXMLString(statusXml)) {
    wxmLog(kiva::WARN, "Ingest", "", "Inside addPKRStatusData | Invalid XML");
    return false;
  }
  int count = 0;
  KIVAUtils::ZDNodeList list = parser.getNodeListForXQuery("//install_result/evq_params/param", &count);
  for (int i = 0; i < count; ++i) {
    KIVAUtils::ZDNode node = parser.getNodeAtIndexFromNodeList(list, i);
    if (!node) continue;
    const Map attributes = parser.getAttrsMapOfNode(node);
    auto name = attributes.find("name");
    std::string value;
    parser.getNodeValueAtIndexFromNodeList(list, i, value);
    // A param without a name attribute ends up under the bare key "qzi.".
    const std::string key = "qzi." + (name == attributes.end() ? std::string() : name->second);
    // Plain assignment, so a repeated name, or a key already in the event, takes the last value,
    // while text keeps every occurrence. Params a=1 and b=2 set qzi.a and qzi.b, and text reads
    // "qzi.a : 1 {{|}} qzi.b : 2 {{|}} ", with the separator after the last one too.
    event[key] = value;
    text += key + " : " + value + " {{|}} ";
  }
  return true;
}

}  // namespace webinstaller
