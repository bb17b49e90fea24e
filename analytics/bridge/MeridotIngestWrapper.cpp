/*
 * Connects a host to the analytics SDK: it registers the HTTP callbacks, sets the configuration,
 * starts an instance, goes online, and then turns flat text maps into JSON events. If one of the
 * setup steps fails, it builds a failure event and posts it through the HTTP handler without the
 * SDK. The wrappers of a process share an object count and an online flag; the last one to be
 * destroyed ends the SDK and then the handler. Both are plain statics without a lock, so wrappers
 * must not be created, configured or destroyed concurrently.
 */
#include "analytics/bridge/MeridotIngestWrapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <json/json.h>

#include "analytics/bridge/MeridotIngestHttpHandler.h"
#include "analytics/meridot-ingest/api/MeridotHttp.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "utility-services/events/AnalyticsUtils.h"
#include "utility/LogHooks.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"

namespace meridot {

// The SDK writes the handle into `instance`. There is no matching release here: destroying the
// object frees only the holder.
Ingest::Ingest(const std::string& configGuid, const std::string& commonData,
               void (*errorCallback)(meridot_error)) {
  const int result =
      meridot_ingest_start(configGuid.c_str(), commonData.c_str(), errorCallback, &instance);
  if (result != meridot_error_none) throw static_cast<meridot_error>(result);
}

}  // namespace meridot

namespace KIVAUtils::MeridotIngest {

namespace {

const char kModuleName[] = "KIVAUtils";
const char kWrapper[] = "MeridotIngestWrapper";
const char kCommon[] = "MeridotIngestCommonData";
constexpr size_t kWorkflowIdLength = 38;
// How long one post may still take once the teardown began.
constexpr std::chrono::milliseconds kTeardownBound{2000};

template <typename... Args>
void logAt(int level, const char* component, const char* format, Args... args) {
  if (kivaUtilsLogMessageFnPtr)
    kivaUtilsLogMessageFnPtr(level, kModuleName, component, "", "", format, args...);
}

// Given to the SDK as the start's error callback; whatever is reported through it is dropped.
void ignoreError(meridot_error) {}

std::string utf8(const std::string& text) { return StringUtils::NativeToUTF8(text); }

// Compact, keys in ascending order, ending with a line feed.
std::string writeCompact(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // FastWriter is deprecated in JsonCpp, hence the silenced warning around it. Its output has no
  // line breaks except the final one.
  Json::FastWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace

meridot_environment toMeridotEnvironment(MeridotConfigEnvironment environment) {
  // Any value other than PROD counts as stage, so an unexpected number never reaches production.
  return environment == MERIDOT_ENV_PROD ? meridot_environment_prod : meridot_environment_stage;
}

meridot_consent toMeridotConsent(MeridotConfigConsent consent) {
  // Only an explicit GIVEN becomes true. REFUSED and any value outside the enumeration become
  // false, so consent is never assumed.
  if (consent == MERIDOT_CONSENT_DEFAULT) return meridot_consent_default;
  if (consent == MERIDOT_CONSENT_GIVEN) return meridot_consent_true;
  return meridot_consent_false;
}

// Wrappers alive in the process, whether configured or not; reaching zero triggers the shutdown.
int MeridotIngestWrapper::s_iObjectCount = 0;
// Shared because going online concerns the SDK session and not one wrapper.
bool MeridotIngestWrapper::s_bIsMeridotOnline = false;

MeridotIngestWrapper::MeridotIngestWrapper() { ++s_iObjectCount; }

// Destructors are noexcept by default, so an exception leaving this one would end the process; the
// catch-all prevents that.
MeridotIngestWrapper::~MeridotIngestWrapper() {
  try {
    // The flush and the SDK's exit wait for the posts in flight: bounded, so
    // that a service gone silent never holds the program's end; what was not
    // sent stays stored for the next run.
    MeridotIngestHttpHandler::TeardownBound bound(kTeardownBound);
    if (m_pIngestObj) {
      // Flushes this wrapper's instance only, and before the handle is dropped.
      meridot_ingest_flush(m_pIngestObj->instance, nullptr, nullptr);
      m_pIngestObj.reset();
    }
    if (--s_iObjectCount == 0) {
      // The SDK ends first: requests of its shutdown still find the handler.
      meridot_exit();
      MeridotIngestHttpHandler::Finalize();
      // A later wrapper starts a new SDK session, which must go online again.
      s_bIsMeridotOnline = false;
    }
  } catch (...) {
  }
}

// Must run before the SDK first needs HTTP. Each wrapper sets the same four static functions, so a
// later wrapper changes nothing for an earlier one.
void MeridotIngestWrapper::registerMeridotCallbacks() {
  meridot_http_setNewSessionCallback(&MeridotIngestHttpHandler::newSessionCallback);
  meridot_http_setDeleteSessionCallback(&MeridotIngestHttpHandler::deleteSessionCallback);
  meridot_http_setSendRequestCallback(&MeridotIngestHttpHandler::sendRequestCallback);
  meridot_http_setCancelRequestCallback(&MeridotIngestHttpHandler::cancelRequestCallback);
}

// Runs the setup in a fixed order: callbacks, configuration, instance, online. The first failing
// step posts one failure event and returns false. On a wrapper that already has an instance the
// new configuration is ignored and the answer is true.
bool MeridotIngestWrapper::setMeridotConfigData(const MeridotConfigData& config,
                                                const bool& goOnline) {
  if (m_pIngestObj) {
    logAt(50, kWrapper,
          "Inside setMeridotConfigData, IngestObj is already initilized. Shouldn't be called again");
    return true;
  }
  registerMeridotCallbacks();
  // Always returns false, so that a failing step can report and leave in one statement. The event
  // is posted synchronously, so a failed setup may hold the caller until the service answers or
  // the connector's time-out passes.
  auto fail = [&](const char* apiName, const std::string& code) {
    sendMeridotInitFailureEvent(
        MeridotFailureInfo(config.environment, config.project, apiName, code, config.apiKey));
    return false;
  };
  int result = meridot_setIngestConfig(
      config.configGuid.c_str(), toMeridotEnvironment(config.environment), config.project.c_str(),
      config.apiKey.c_str(), meridot_source_type_host, meridot_source_category_desktop,
      toMeridotConsent(config.consent));
  if (result != meridot_error_none) {
    logAt(50, kWrapper, "Inside setMeridotConfigData, setIngestConfig failed %d", result);
    return fail("meridot_setIngestConfig", std::to_string(result));
  }
  try {
    // Assigned only when the start succeeds: after a throw the pointer stays null and a later call
    // may try again.
    m_pIngestObj = std::make_unique<meridot::Ingest>(config.configGuid, "{}", &ignoreError);
  } catch (meridot_error error) {
    logAt(50, kWrapper, "Inside setMeridotConfigData, meridot::Ingest failed with error %d",
          static_cast<int>(error));
    return fail("meridot_Ingest", std::to_string(static_cast<int>(error)));
  } catch (...) {
    logAt(50, kWrapper, "Inside setMeridotConfigData, meridot::Ingest failed");
    // Without a known code the event carries an empty sub error code.
    return fail("meridot_Ingest", "");
  }
  // One successful call serves all wrappers until the last is destroyed; a second wrapper that
  // asks to go online skips it.
  if (goOnline && !s_bIsMeridotOnline) {
    result = meridot_online();
    if (result != meridot_error_none) {
      logAt(50, kWrapper, "Inside setMeridotConfigData, meridot_online failed %d", result);
      return fail("meridot_online", std::to_string(result));
    }
    s_bIsMeridotOnline = true;
  }
  logAt(30, kWrapper, "Inside setMeridotConfigData, Config set Successfully");
  return true;
}

// Needs a successful start before it. True means that the SDK took the event, not that it was
// delivered.
bool MeridotIngestWrapper::sendIngestEvent(const std::map<std::string, std::string>& event,
                                           const bool& batch) {
  if (event.empty() || !m_pIngestObj) {
    logAt(50, kWrapper, "Inside sendIngestEvent, inArgumentMap/m_pIngestObj Empty");
    return false;
  }
  Json::Value object(Json::objectValue);
  // Every value is written as a JSON string, numbers included: the map b=2, a=1 becomes
  // {"a":"1","b":"2"}.
  for (const auto& [key, value] : event) object[utf8(key)] = utf8(value);
  const std::string text = writeCompact(object);
  const int result = meridot_ingest_submitEvent(m_pIngestObj->instance, text.c_str(), batch ? 1 : 0,
                                                m_bIsAuthenticated ? 1 : 0, 0);
  if (result != meridot_error_none) {
    logAt(50, kWrapper, "Inside sendIngestEvent, sent event failed with error %d", result);
    return false;
  }
  return true;
}

bool MeridotIngestWrapper::addCommonAttributes(
    const std::map<std::string, std::string>& attributes) {
  if (attributes.empty() || !m_pIngestObj) {
    logAt(50, kWrapper, "Inside addCommonAttributes, argumentMap/m_pIngestObj is empty");
    return false;
  }
  // A failing attribute does not stop the others, and those already added stay. False therefore
  // means at least one is missing, not that none was set.
  bool all = true;
  for (const auto& [key, value] : attributes) {
    const int result = meridot_ingest_addCommonAttribute(m_pIngestObj->instance,
                                                         utf8(key).c_str(), utf8(value).c_str());
    if (result != meridot_error_none) {
      logAt(50, kWrapper, "Inside addCommonAttributes, failed to add key: %s value: %s with Error %d",
            key.c_str(), value.c_str(), result);
      all = false;
    } else {
      logAt(10, kWrapper, "Inside addCommonAttributes, added key: %s value: %s", key.c_str(),
            value.c_str());
    }
  }
  return all;
}

void MeridotIngestWrapper::setProxyAuthentication(const std::string& user,
                                                  const std::string& password) {
  // Creates the handler if there is none yet, so credentials can be set before the configuration.
  // They apply to the requests of all wrappers and are lost when the last wrapper finalizes the
  // handler.
  MeridotIngestHttpHandler::GetInstance()->setProxyAuthentication(user, password);
}

// Builds a document with a single event. The API key is left out on purpose of the text, which the
// caller logs; it travels only in a request header.
std::string MeridotIngestWrapper::getFailureEventData(const MeridotFailureInfo& info) {
  std::map<std::string, std::string> params;
  std::string time;
  getCommonIngestParams(params, time);
  // Kept for later events once found. An empty result is not remembered as an answer, so the next
  // event looks it up again; the hardware details below work the same way.
  if (m_strWorkflowId.empty()) m_strWorkflowId = fetchWorkflowID();
  params["event.device_guid"] = m_strWorkflowId;
  if (m_strHardwareDetails.empty()) m_strHardwareDetails = getHardwareDetails();
  params["source.device"] = m_strHardwareDetails;
  params["event.type"] = "error";
  params["event.error_code"] = "800";
  params["qzi.sub_error_code"] = info.errorCode;
  params["event.subtype"] = info.subType;
  params["event.value"] = info.apiName;

  Json::Value data(Json::objectValue);
  for (const auto& [key, value] : params) data[utf8(key)] = utf8(value);
  Json::Value event(Json::objectValue);
  event["time"] = time;
  event["project"] = info.project;
  // Same rule as toMeridotEnvironment: everything but PROD is stage.
  event["environment"] = info.environment != MERIDOT_ENV_PROD ? "stage" : "prod";
  event["ingesttype"] = "meridot";
  event["data"] = data;
  Json::Value document(Json::objectValue);
  // The service's format is a list, even for one event.
  document["events"] = Json::Value(Json::arrayValue);
  document["events"].append(event);
  return writeCompact(document);
}

void MeridotIngestWrapper::sendMeridotInitFailureEvent(const MeridotFailureInfo& info) {
  const std::string text = getFailureEventData(info);
  logAt(50, kWrapper, "Sending failure event: %s", text.c_str());
  if (text.empty()) return;
  using meridot::service::ingest::MeridotAPI;
  MeridotRequestData request(meridot_http_verb_put,
                             MeridotAPI(MeridotAPI::getEndpoint(toMeridotEnvironment(info.environment)))
                                 .ingest(),
                             nullptr, nullptr);
  // A direct send goes by this text and does not read the verb above, so the request goes out as
  // POST.
  request.method = "POST";
  // The service takes the configuration's API key, not the project name.
  request.headers["x-api-key"] = info.apiKey;
  request.headers["Content-Type"] = "application/json";
  request.body = text;
  // Direct, because there is no SDK session to pull from or report to; this is what lets it work
  // when the SDK itself failed to start. The outcome is not passed on.
  MeridotIngestHttpHandler::GetInstance()->sendMeridotEvent(request, true);
}

bool getCommonIngestParams(std::map<std::string, std::string>& params, std::string& time) {
  getCurrentTimeStr(time);
  params["event.category"] = "DESKTOP";
  params["event.offline"] = "false";
  // Start and end are equal: the event marks a moment, not a span.
  params["event.dts_start"] = time;
  params["event.dts_end"] = time;
  params["consumer.name"] = "Zarvo Lumora";
  params["source.platform"] = getSourcePlatform();
  OSUtils::OSVersion version;
  OSUtils::GetCurrentOSVersion(version);
  // Version 14, 2, 1 gives "14.2.1". When the bitness can be read, a colon and its enumeration
  // value as a number follow; otherwise the text ends there.
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  OSUtils::OSBitness bitness;
  if (OSUtils::GetCurrentOSBitness(bitness)) {
    logAt(10, kCommon, "os bitness Received is  %d", static_cast<int>(bitness));
    text += ":" + std::to_string(static_cast<int>(bitness));
  } else {
    logAt(40, kCommon, "Error getting the OS Bitness");
  }
  params["source.os_version"] = text;
  return true;
}

void getCurrentTimeStr(std::string& time) { AnalyticsFramework::getCurrentTimeStr(time); }

// Picks the "name" entry from the CPU details. Empty both when the query fails and when the entry
// is absent.
std::string getHardwareDetails() {
  std::map<std::string, std::string> details;
  if (!HardwareUtils::CPUUtils::GetCPUDetails(details)) {
    logAt(40, kCommon, "Failed to get hardware CPU parameters from the machine");
    return {};
  }
  auto it = details.find("name");
  return it == details.end() ? std::string() : it->second;
}

std::string fetchWorkflowID() {
  const std::string path =
      AnalyticsFramework::getWorkflowIDfilePath(AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP);
  if (path.empty()) return {};
  // O_NOFOLLOW makes the open fail if the file itself is a symbolic link, and O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[256];
  ssize_t n;
  // A read may return fewer bytes than asked for, so it repeats until the id is complete. End of
  // file or a read error ends the loop.
  while (content.size() < kWorkflowIdLength && (n = ::read(fd, buffer, sizeof buffer)) > 0)
    content.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // A file of 39 bytes, such as an id with a line feed, gives its first 38; one of 20 bytes gives
  // an empty text and never a partial id.
  return content.size() >= kWorkflowIdLength ? content.substr(0, kWorkflowIdLength) : std::string();
}

std::string getSourcePlatform() { return AnalyticsUtils::GetSourcePlatform(); }

}  // namespace KIVAUtils::MeridotIngest
