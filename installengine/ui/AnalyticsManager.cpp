/*
 * Reports the progress of an install, update or uninstall run to two event clients, evq and
 * ingest, as one logical event sent to both. A caller gives an EventCode directly, or a state and
 * position that were mapped to one earlier. createDefaultEvent opens the pair of events and fills
 * in the common fields, the public method adds its own, and sendEvent hands both over. The open
 * events live in two member ids, so each createAndSend method holds eventLock from creation to
 * sending. The name table, chosen once from the mode, also decides which codes may be sent at all.
 */
#include "installengine/ui/AnalyticsManager.h"

#include <json/json.h>

#include "installengine/core/ConfigXml.h"
#include "installengine/db/Ingest.h"
#include "installengine/ui/BaseUserProfile.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/UserProfileWrapper.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility-services/events/EVQ.h"
#include "utility-services/logging/Logger.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"

namespace {

// Goes out in three places: the evq client descriptor, the source.version property pair and the
// user agent text.
constexpr const char* kVersion = "5.9.0.373";
constexpr const char* kSubCode = "NULL_SUB_CODE";
// The ingest client keeps the key's pointer and batches events that share it.
constexpr const char* kIngestProject = "vxbs";
constexpr const char* kIngestType = "meridot";

using Names = std::map<EventCode, std::string>;

// Builds the evq event names for one mode. The result also works as a filter: createDefaultEvent
// refuses a code that has no name here, so leaving out an entry switches that event off for the
// mode. The five sign-in and consent names are present in every mode.
Names namesFor(ApplicationMode mode) {
  using E = EventCode;
  Names names = {{E::SignInStart, "VXESD_SIGN_IN_START"},
                 {E::SignInFailedContinue, "SIGN_IN_FAILED_WORKFLOW_CONTINUE"},
                 {E::SignInComplete, "VXESD_SIGN_IN_COMPLETE"},
                 {E::ConsentAccepted, "DATA_COLLECTION_CONSENT_ACCEPTED"},
                 {E::ConsentAlreadyAccepted, "DATA_COLLECTION_CONSENT_ALREADY_ACCEPTED"}};
  const Names install = {
      {E::WorkflowStart, "VXESD_INSTALL_START"},
      {E::ZqzInstallStart, "VXESD_INSTALL_ZQZ_INSTALL_START"},
      {E::ZqzInstallError, "VXESD_INSTALL_ZQZ_INSTALL_ERROR"},
      {E::ZqzInstallEnd, "VXESD_INSTALL_ZQZ_INSTALL_END"},
      {E::ProductDownloadStart, "VXESD_INSTALL_PRODUCT_DOWNLOAD_START"},
      {E::ProductDownloadEnd, "VXESD_INSTALL_PRODUCT_DOWNLOAD_END"},
      {E::ProductInstallStart, "VXESD_INSTALL_PRODUCT_INSTALL_START"},
      {E::ProductInstallEnd, "VXESD_INSTALL_PRODUCT_INSTALL_END"},
      {E::WorkflowEnd, "VXESD_INSTALL_END"},
      {E::WorkflowError, "VXESD_INSTALL_ERROR"},
      {E::CancelClicked, "VXESD_INSTALL_CANCEL_CLICKED"},
      {E::OptionsContinueClicked, "VXESD_INSTALL_OPTIONS_CONTINUE_CLICKED"},
  };
  switch (mode) {
    case ApplicationMode::EsdProduct:
    case ApplicationMode::WXMInstall:
      names.insert(install.begin(), install.end());
      break;
    case ApplicationMode::EsdSuite:
      names.insert(install.begin(), install.end());
      // insert keeps an entry that is already there, so the suite's own three names are assigned
      // with operator[] to replace the install ones. The other nine install names stay as they
      // are.
      names[E::WorkflowStart] = "VXESD_SUITE_INSTALL_START";
      names[E::WorkflowEnd] = "VXESD_SUITE_INSTALL_END";
      names[E::OptionsContinueClicked] = "VXESD_SUITE_INSTALL_OPTIONS_CONTINUE_CLICKED";
      break;
    case ApplicationMode::EsdUninstall:
      // Uninstall names only these four codes besides the shared ones, so download, product
      // install and options events are refused in this mode.
      names[E::WorkflowStart] = "VXESD_UNINSTALL_START";
      names[E::WorkflowEnd] = "VXESD_UNINSTALL_END";
      names[E::WorkflowError] = "VXESD_UNINSTALL_ERROR";
      names[E::CancelClicked] = "VXESD_UNINSTALL_CANCEL_CLICKED";
      break;
    case ApplicationMode::EsdUpdate:
      // This is the one mode that names the three update check codes. It has no name for
      // OptionsContinueClicked, so that event is refused during an update.
      names.insert({{E::WorkflowStart, "VXESD_UPDATE_START"},
                    {E::ZqzInstallStart, "VXESD_UPDATE_ZQZ_UPDATE_START"},
                    {E::ZqzInstallError, "VXESD_UPDATE_ZQZ_UPDATE_ERROR"},
                    {E::ZqzInstallEnd, "VXESD_UPDATE_ZQZ_UPDATE_END"},
                    {E::ProductDownloadStart, "VXESD_UPDATE_PRODUCT_DOWNLOAD_START"},
                    {E::ProductDownloadEnd, "VXESD_UPDATE_PRODUCT_DOWNLOAD_END"},
                    {E::ProductInstallStart, "VXESD_UPDATE_PRODUCT_UPDATE_START"},
                    {E::ProductInstallEnd, "VXESD_UPDATE_PRODUCT_UPDATE_END"},
                    {E::WorkflowEnd, "VXESD_UPDATE_END"},
                    {E::WorkflowError, "VXESD_UPDATE_ERROR"},
                    {E::CancelClicked, "VXESD_UPDATE_CANCEL_CLICKED"},
                    {E::CheckForUpdateStart, "VXESD_CHECK_FOR_UPDATE_START"},
                    {E::UpdateAvailable, "VXESD_UPDATE_AVAILABLE"},
                    {E::NoUpdateAvailable, "VXESD_NO_UPDATE_AVAILABLE"}});
      break;
    default:  // the elevated child and package downloads: the shared names only
      break;
  }
  return names;
}

int codeOf(EventCode code) { return static_cast<int>(code); }

// Both JSON documents describe a product through this function, so a change to these keys alters
// the selection and the status document alike.
Json::Value productEntry(const SingleProductData& product) {
  Json::Value entry(Json::objectValue);
  entry["QrpCode"] = product.qrpCode;
  entry["Platform"] = product.platform;
  entry["TabulaVersion"] = product.tabulaVersion;
  return entry;
}

// One line in JsonCpp's compact form; an array nothing was added to stays null.
std::string compact(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
  // FastWriter ends its text with a line feed by default; the text becomes a property value, so it
  // must not carry one.
  writer.omitEndingLineFeed();
  return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace

AnalyticsManager::AnalyticsManager(ApplicationMode mode, kiva::Logger* logger, ConfigXml* configXml,
                                   ESDMetaData* metaData, UserProfileWrapper* userProfile)
    : configXml(configXml), metaData(metaData), userProfile(userProfile), mode(mode), logger(logger) {
  kiva::AbstractLogger* clientLogger = logger;
  evqInit(clientLogger, 7, nullptr, nullptr);
  // Fills clientDescriptorId, which sendEvent passes along with each evq event. It follows
  // evqInit, so keep the two in this order.
  evqCreateCAD(&clientDescriptorId, "VXESD_client", kVersion, "VXESD");
  ingestInit(clientLogger, 2, nullptr, nullptr);
  std::string uuid;
  KIVAUtils::StringUtils::GUIDString(uuid);
  // Made once per manager and attached to each event, so the events of one run can be grouped by
  // it.
  sessionId = "{" + uuid + "}";
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  osVersion = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.patch);
  osName = "mac";
  // Starts at 64 so that a query which leaves the variable untouched still reports "64"; only an
  // explicit 32-bit answer gives "32".
  KIVAUtils::OSUtils::OSBitness bitness = KIVAUtils::OSUtils::OS_BITNESS_64;
  KIVAUtils::OSUtils::GetCurrentOSBitness(bitness);
  osBitness = bitness == KIVAUtils::OSUtils::OS_BITNESS_32 ? "32" : "64";
  fillTables();
}

// Fills the tables but starts neither client and sets no session id or OS fields, which leaves the
// mappings and JSON documents usable by themselves.
AnalyticsManager::AnalyticsManager(NoClients, ApplicationMode mode, ConfigXml* configXml,
                                   ESDMetaData* metaData, UserProfileWrapper* userProfile)
    : configXml(configXml), metaData(metaData), userProfile(userProfile), mode(mode),
      logger(nullptr) {
  fillTables();
}

// Empties the tables under the lock and nothing more. The clients are not closed here; that takes
// a separate call to shutdown().
AnalyticsManager::~AnalyticsManager() {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  stateEventCodes.clear();
  eventNames.clear();
  ingestTypes.clear();
  ingestSubtypes.clear();
  extraEventParams.clear();
  extraIngestParams.clear();
}

void AnalyticsManager::fillTables() {
  using E = EventCode;
  eventNames = namesFor(mode);
  // Only uninstall gets its own ingest type. In update mode WorkflowStart is therefore
  // VXESD_UPDATE_START for evq, but type "install" with subtype "start" for ingest.
  const std::string run = mode == ApplicationMode::EsdUninstall ? "uninstall" : "install";
  // Filled the same way for every mode, since eventNames alone decides what may be sent. A new
  // EventCode needs a row here as well as a name in namesFor, or its ingest type and subtype go
  // out empty.
  const std::pair<E, std::pair<std::string, std::string>> table[] = {
      {E::WorkflowStart, {run, "start"}},
      {E::SignInStart, {"signin", "start"}},
      {E::SignInFailedContinue, {"signin", "continued-with-browser-signin-error"}},
      {E::SignInComplete, {"signin", "end"}},
      {E::ZqzInstallStart, {"installzqz", "start"}},
      {E::ZqzInstallError, {"error", "errorzqz"}},
      {E::ZqzInstallEnd, {"installzqz", "end"}},
      {E::ProductDownloadStart, {"download", "start"}},
      {E::ProductDownloadEnd, {"download", "end"}},
      {E::ProductInstallStart, {"installproduct", "start"}},
      {E::ProductInstallEnd, {"installproduct", "end"}},
      {E::WorkflowEnd, {run, "end"}},
      {E::WorkflowError, {"error", "errorproduct"}},
      {E::CancelClicked, {"error", "cancel"}},
      {E::CheckForUpdateStart, {"debug", "log"}},
      {E::UpdateAvailable, {"debug", "log"}},
      {E::NoUpdateAvailable, {"debug", "log"}},
      {E::OptionsContinueClicked, {"language", ""}},
      {E::ConsentAccepted, {"consent", "accept"}},
      {E::ConsentAlreadyAccepted, {"consent", "already-accepted"}},
  };
  for (const auto& [code, typeAndSubtype] : table) {
    ingestTypes[code] = typeAndSubtype.first;
    ingestSubtypes[code] = typeAndSubtype.second;
  }
}

// The profile is borrowed: nothing here deletes it, and later events read through it, so it must
// outlive them or be replaced first. Null is accepted and makes later events go out without
// profile fields.
void AnalyticsManager::setUserProfile(installengine::SignInProfile* profile) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  // Events carry the fields of the interface's own profile; any other kind
  // has none to give.
  userProfile = dynamic_cast<UserProfileWrapper*>(profile);
}

void AnalyticsManager::setProxy(const std::string& user, const std::string& password) {
  evqSetProxyAuthentication(user.c_str(), password.c_str());
  ingestSetProxyAuthentication(user.c_str(), password.c_str());
}

// While this is false, createDefaultEvent returns before it touches a client, so every
// createAndSend method returns false.
void AnalyticsManager::setAnalyticsStatus(bool enabled) { analyticsEnabled = enabled; }

void AnalyticsManager::addStateToEventCodeMapping(int32_t state,
                                                  BootstrapperStatePos position, EventCode code) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  // The state and position together form the key, so one state can report different codes at
  // different positions. Mapping the same pair again replaces the earlier code.
  stateEventCodes[{state, position}] = code;
}

// Returns false for a pair without a mapping, and also when the mapped code has no name in the
// current mode, so false does not by itself mean a client failed.
bool AnalyticsManager::trackBootstrapperState(int32_t state, BootstrapperStatePos position) {
  EventCode code;
  {
    std::lock_guard<std::recursive_mutex> hold(eventLock);
    auto found = stateEventCodes.find({state, position});
    if (found == stateEventCodes.end()) return false;
    code = found->second;
  }
  return createAndSendEvent(code);
}

// The value is remembered, not sent: it goes out with each later event while a configXml is set,
// until the same key is given a new value. An empty key is stored too, but setEventProperty skips
// it, which lets a caller address just one client.
void AnalyticsManager::addEventParamAnalytics(const std::string& evqKey, const std::string& ingestKey,
                                              const std::string& value) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  extraEventParams[evqKey] = value;
  extraIngestParams[ingestKey] = value;
}

// Writes to the events currently open, so it belongs between createDefaultEvent and sendEvent with
// eventLock held. An empty key leaves that client out, which is how a property is limited to one
// of them. Only the key is tested: an empty value is still sent, as with the blank subtype of
// OptionsContinueClicked.
void AnalyticsManager::setEventProperty(const std::string& evqKey, const std::string& ingestKey,
                                        const std::string& value) {
  if (!ingestKey.empty()) ingestSetEventProperty(ingestEventId, ingestKey.c_str(), value.c_str());
  if (!evqKey.empty()) evqSetEventProperty(evqEventId, evqKey.c_str(), value.c_str());
}

// The caller must hold eventLock, because the open events are kept in members. True means both
// events exist, carry the common fields and wait for sendEvent; on false the caller must add
// nothing and send nothing.
bool AnalyticsManager::createDefaultEvent(EventCode code) {
  if (!analyticsEnabled) return false;
  auto name = eventNames.find(code);
  if (name == eventNames.end()) return false;
  evqEventId = ingestEventId = nullptr;
  // Zero means success for both calls. The ingest event is attempted only after the evq one was
  // created, and no property is set unless both exist.
  if (evqCreateEvent(&evqEventId, name->second.c_str(), kSubCode, "", nullptr, nullptr, nullptr) != 0 ||
      ingestCreateEvent(&ingestEventId, kIngestProject, kIngestType) != 0)
    return false;
  // Null when there is no wrapper and also when the wrapper holds no profile yet, for instance
  // before sign-in; the access token and the profile fields are then skipped.
  BaseUserProfile* profile = userProfile ? userProfile->profile : nullptr;
  if (profile) ingestSetAccessToken(profile->accessToken.c_str());

  const int c = codeOf(code);
  setEventProperty("", "env.fw.name", mode == ApplicationMode::EsdUpdate ? "update" : "fresh");
  // A mode that is not listed sends no event.subcategory at all, rather than an empty or default
  // one.
  const std::map<ApplicationMode, const char*> subcategories = {
      {ApplicationMode::EsdProduct, "ESDInstall"},  {ApplicationMode::EsdUninstall, "Uninstall"},
      {ApplicationMode::EsdUpdate, "Update"},       {ApplicationMode::EsdSuite, "SuiteInstall"},
      {ApplicationMode::WXMInstall, "QBTInstall"}};
  if (auto sub = subcategories.find(mode); sub != subcategories.end())
    setEventProperty("", "event.subcategory", sub->second);
  // These tests use the numeric values of EventCode, so reordering the enum or inserting into it
  // changes which events match without a compile error. In update mode, code 15 gives the workflow
  // "Debug" and the value "update_available".
  const bool updateCheck = c >= 14 && c <= 16;
  setEventProperty("", "event.workflow",
                   mode == ApplicationMode::EsdUpdate && updateCheck ? "Debug"
                   : mode == ApplicationMode::WXMInstall           ? "Bootstrap"
                                                                   : "Apps");
  setEventProperty("", "event.type", ingestTypes[code]);
  setEventProperty("", "event.subtype", ingestSubtypes[code]);
  if (updateCheck)
    setEventProperty("", "event.value",
                     c == 14 ? "check_for_update_start" : c == 15 ? "update_available" : "no_update_available");

  if (configXml) {
    const bool suite = mode == ApplicationMode::EsdSuite;
    bool haveProduct = false;
    std::string id, version, productName;
    // In suite mode an event describes the suite itself, except for codes 7 to 10 and 12, which
    // fall through to the current product if there is one. Like the range above, this depends on
    // the enum's numbering.
    if (suite && metaData && c != 7 && c != 8 && c != 9 && c != 10 && c != 12) {
      // The suite's id is derived from its name by dropping spaces and hyphens: "Photo Suite-2"
      // becomes "PhotoSuite2".
      for (char ch : metaData->name)
        if (ch != ' ' && ch != '-') id.push_back(ch);
      version = metaData->version;
      productName = metaData->name;
      haveProduct = true;
    } else if (metaData && metaData->getCurrentProduct()) {
      const SingleProductData* product = metaData->getCurrentProduct();
      id = product->qrpCode;
      version = product->tabulaVersion;
      productName = product->name;
      haveProduct = true;
    }
    // With neither a suite nor a current product, the id, version and name are left out instead of
    // being sent blank.
    if (haveProduct) {
      setEventProperty("ProductID", "content.id", id);
      setEventProperty("ProductVersion", "content.version", version);
    }
    setEventProperty("ProductLanguage", "vxbs.product_install_language",
                     configXml->getProductInstallLanguage());
    if (haveProduct) setEventProperty("", "content.name", productName);
    setEventProperty("", "content.category", "DESKTOP");
    // Each client has its own map because the two use different key names; the blank key keeps a
    // value from reaching the other client.
    for (const auto& [key, value] : extraEventParams) setEventProperty(key, "", value);
    for (const auto& [key, value] : extraIngestParams) setEventProperty("", key, value);
    setEventProperty("Locale", "event.language", configXml->getAppLocale());
    setEventProperty("IsSuite", "vxbs.is_suite", suite ? "true" : "false");
    if (suite && metaData) {
      setEventProperty("SuiteName", "content.name", metaData->name);
      setEventProperty("SuiteVersion", "content.version", metaData->version);
    }
    setEventProperty("IsQBT", "vxbs.is_qbt", mode == ApplicationMode::WXMInstall ? "true" : "false");
    setEventProperty("IsNonQZ", "vxbs.is_non_QZ", metaData && metaData->isNonQZ ? "true" : "false");
    setEventProperty("", "ui.view_type",
                     configXml->getValueForKey("isSilent") == "true" ? "silent" : "ui");
  }
  // Does not depend on configXml, so a signed-in user's fields are sent even when the product and
  // language block above was skipped.
  if (profile) {
    setEventProperty("ZarvoID", "event.user_guid", profile->userId);
    setEventProperty("DeviceID", "event.device_guid", profile->deviceId);
    setEventProperty("", "vxbs.country_code", profile->countryCode);
    setEventProperty("", "vxbs.account_type", profile->accountType);
    setEventProperty("", "user.service_code", profile->serviceCode);
    setEventProperty("", "user.service_level", profile->serviceLevel);
    setEventProperty("", "user.service_status", profile->serviceStatus);
    setEventProperty("", "source.client_id", profile->clientId);
  }
  std::map<std::string, std::string> cpu;
  // operator[] yields an empty string when the details have no name, so a missing name and a blank
  // one both leave source.device out.
  if (KIVAUtils::HardwareUtils::CPUUtils::GetCPUDetails(cpu) && !cpu["name"].empty())
    setEventProperty("", "source.device", cpu["name"]);
  setEventProperty("VXESD_SKYRAIL_VERSION", "source.version", kVersion);
  setEventProperty("OS", "", osName);
  setEventProperty("OSBitness", "", osBitness);
  setEventProperty("", "source.platform", KIVAUtils::AnalyticsUtils::GetSourcePlatform());
  setEventProperty("OSVersion", "source.os_version", osVersion);
  setEventProperty("SessionID", "event.session_guid", sessionId);
  setEventProperty("", "source.name", "VX Bootstrapper");
  setEventProperty("", "event.user_agent", std::string("VXBS/") + kVersion + "/" + osName);
  setEventProperty("", "event.category", "DESKTOP");
  setEventProperty("", "event.context_sequence", "Unknown");
  return true;
}

// Needs a successful createDefaultEvent before it. The true result says that the event was handed
// to both clients, not that it was delivered. Clearing the ids keeps later code from writing to
// events that have already gone.
bool AnalyticsManager::sendEvent() {
  evqSendEvent(clientDescriptorId, evqEventId, 2);
  ingestSendEvent(kIngestProject, ingestEventId, 2);
  evqEventId = ingestEventId = nullptr;
  return true;
}

bool AnalyticsManager::createAndSendEvent(EventCode code) {
  // Held over both creation and sending. Were it released in between, another thread's event could
  // replace the two ids and the properties would end up on the wrong event.
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  return createDefaultEvent(code) && sendEvent();
}

bool AnalyticsManager::createAndSendEvent(EventCode code, const std::string& progress) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  // The methods below share this pattern: stop if the default event was refused, add the extra
  // properties, then send. Anything set after sendEvent would have no open event to go to.
  if (!createDefaultEvent(code)) return false;
  setEventProperty("CurrentProgress", "event.value", progress);
  return sendEvent();
}

// Reports the choices made on the options page; the product list is added only for a suite, where
// several products can be picked. With OptionsContinueClicked this returns false in update and
// uninstall modes, which have no name for it.
bool AnalyticsManager::createAndSendInstallOptionsContinueEvent(EventCode code) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  if (!createDefaultEvent(code)) return false;
  if (mode == ApplicationMode::EsdSuite)
    setEventProperty("ProductsSelected", "vxbs.suite_mode_products_selected", selectionDocument());
  // Without a configXml the location and language are still sent, as empty text.
  setEventProperty("LocationSelected", "vxbs.product_install_location",
                   configXml ? configXml->getProductInstallLocation() : "");
  setEventProperty("LanguageSelected", "vxbs.product_install_language",
                   configXml ? configXml->getProductInstallLanguage() : "");
  return sendEvent();
}

bool AnalyticsManager::createAndSendSuiteInstallCompleteEvent(EventCode code) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  if (!createDefaultEvent(code)) return false;
  int counts[4] = {0, 0, 0, 0};
  // statusDocument fills counts as it builds the text, so this call has to come before the four
  // count properties. The order is selected, succeeded, failed, unattempted.
  setEventProperty("ProductsStatus", "vxbs.suite_product_status", statusDocument(counts));
  setEventProperty("SelectedInstallCount", "vxbs.suite_selected_install_count", std::to_string(counts[0]));
  setEventProperty("SuccessInstallCount", "vxbs.suite_success_install_count", std::to_string(counts[1]));
  setEventProperty("FailedInstallCount", "vxbs.suite_failed_install_count", std::to_string(counts[2]));
  setEventProperty("UnattemptedInstallCount", "vxbs.suite_unattempted_install_count",
                   std::to_string(counts[3]));
  return sendEvent();
}

// The two consent codes have names in every mode, so with them the mode never causes a refusal.
bool AnalyticsManager::createAndSendPIIEvent(EventCode code, const std::string& consentButtonLabel) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  if (!createDefaultEvent(code)) return false;
  setEventProperty("ConsentButtonLabel", "vxbs.consent_button_label", consentButtonLabel);
  return sendEvent();
}

// The error details travel as properties. The constant kSubCode given when the evq event is
// created stays the same for errors, so the specific subcode is found in ErrorSubcode and, for
// ingest, in event.error_desc.
bool AnalyticsManager::createAndSendErrorEvent(EventCode code, const std::string& progress,
                                               const std::string& errorType,
                                               const std::string& errorCode,
                                               const std::string& errorSubcode, bool isRetryable) {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  if (!createDefaultEvent(code)) return false;
  setEventProperty("ErrorType", "event.error_type", errorType);
  setEventProperty("ErrorCode", "event.error_code", errorCode);
  setEventProperty("ErrorSubcode", "event.error_desc", errorSubcode);
  setEventProperty("IsErrorRetryable", "vxbs.is_error_retryable", isRetryable ? "true" : "false");
  setEventProperty("CurrentProgress", "event.value", progress);
  return sendEvent();
}

std::string AnalyticsManager::selectionDocument() const {
  Json::Value doc(Json::objectValue);
  // Taking the reference creates the key at once, so it appears even if nothing is selected or
  // metaData is null; the text is then {"SelectedProducts":null}.
  Json::Value& selected = doc["SelectedProducts"];
  if (metaData)
    for (SingleProductData* product : *metaData)
      if (product->isSelected == "true") selected.append(productEntry(*product));
  return compact(doc);
}

// Sorts the suite's products into four lists and returns their sizes through counts, which must
// have room for four ints. A selected product without an error counts as a success, so the figures
// are meaningful only after the installs have run.
std::string AnalyticsManager::statusDocument(int counts[4]) const {
  Json::Value doc(Json::objectValue);
  // Pointers to these members stay valid while the remaining keys are added, because JsonCpp keeps
  // object members in a std::map.
  Json::Value* lists[4] = {&doc["SelectedProducts"], &doc["SuccessInstalls"], &doc["FailedInstalls"],
                           &doc["UnattemptedInstalls"]};
  if (metaData) {
    for (SingleProductData* product : *metaData) {
      const bool selected = product->isSelected == "true";
      const bool failed = product->errorState.isSet;
      if (selected) lists[0]->append(productEntry(*product));
      // Failure is tested first, then selection, so each product lands in exactly one of the last
      // three lists. With A selected, B selected and failed, and C not selected, the lists are A
      // and B, A, B, C, and counts becomes 2, 1, 1, 1.
      lists[failed ? 2 : selected ? 1 : 3]->append(productEntry(*product));
    }
  }
  // size() is 0 for a value that is still null, so a list that received no product counts as zero.
  for (int i = 0; i < 4; ++i) counts[i] = static_cast<int>(lists[i]->size());
  return compact(doc);
}

// Taking the lock lets an event in progress on another thread finish before the clients are shut
// down. Nothing here changes what createDefaultEvent checks, so callers should stop tracking
// events before calling this.
void AnalyticsManager::shutdown() {
  std::lock_guard<std::recursive_mutex> hold(eventLock);
  evqShutDown();
  ingestShutDown();
}
