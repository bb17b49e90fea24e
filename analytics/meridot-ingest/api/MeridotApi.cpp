/*
 * Puts each exported C function behind the same steps: guarded runs the body and turns an
 * exception into the returned code, argument checks come first, then a ScopedLog record is opened,
 * and last the work goes to the session or to one of its instances. A refused argument leaves
 * through reject, which logs and throws, so it reaches neither of them. Calls that take a handle
 * pass it through validateInstance before using it. Session::getInstance creates the session on
 * demand and meridot_exit ends it.
 */
#include "analytics/meridot-ingest/api/Meridot.h"

#include <string>

#include "analytics/meridot-ingest/api/Boundary.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-service/config/IngestConfig.h"

namespace {

using meridot::IngestInstance;
using meridot::ScopedLog;
using meridot::Session;

// Keeps a null pointer out of the std::string concatenations below, where it would be undefined
// behaviour: a null apiKey is logged as "apiKey=(nullptr)", an empty one as "apiKey=".
const char* shown(const char* text) { return text ? text : "(nullptr)"; }
bool missing(const char* text) { return text == nullptr || *text == '\0'; }

// A failed check: its own record, then the code through the boundary.
[[noreturn]] void reject(meridot_error code, const char* function, const std::string& line) {
  // The text goes through "%s" because it can hold host input, such as a GUID or JSON, whose
  // percent signs must not be read as format directives.
  MERIDOT_LOG(meridot_loglevel_error, "api", function, __FILE__, __LINE__, "%s", line.c_str());
  throw meridot::make_system_error(code);
}

ScopedLog scoped(const char* function) {
  return ScopedLog("api", meridot_loglevel_info, function, __FILE__, __LINE__);
}

// Never dereferences a handle the session does not hold.
IngestInstance* validateInstance(void* handle) {
  auto* instance = static_cast<IngestInstance*>(handle);
  // getInstance would create a session just to refuse the handle; this lookup leaves none behind,
  // so a call after meridot_exit fails with ingest_instance_not_found.
  Session* session = Session::getInstanceIfExists();
  if (session == nullptr || !session->hasIngestInstance(instance))
    throw meridot::make_system_error(meridot_error_ingest_instance_not_found);
  return instance;
}

}  // namespace

extern "C" {

int meridot_setIngestConfig(const char* configGuid, meridot_environment environment,
                            const char* project, const char* apiKey,
                            meridot_source_type sourceType,
                            meridot_source_category sourceCategory, meridot_consent consent) {
  return meridot::api::guarded([&] {
    const char* fn = "meridot_setIngestConfig";
    if (missing(configGuid))
      reject(meridot_error_invalid_argument, fn,
             std::string("setIngestConfig: configGuid=") + shown(configGuid));
    if (missing(project))
      reject(meridot_error_invalid_argument, fn,
             std::string("setIngestConfig: project=") + shown(project));
    // The key itself is never written; only its absence is.
    if (missing(apiKey))
      reject(meridot_error_invalid_argument, fn,
             std::string("setIngestConfig: apiKey=") + shown(apiKey));
    ScopedLog record = scoped(fn);
    record << "setIngestConfig: configGuid=" << configGuid << " project=" << project;
    record.begin();
    // Starting from the built-in configuration gives the reserved section its values; the host
    // sets just the ingest fields below, and its enumeration values are stored without a range
    // check.
    auto config = meridot::service::config::ingest::Config::getDefaultConfig();
    config.ingest.project = project;
    config.ingest.apiKey = apiKey;
    config.ingest.environment = environment;
    config.ingest.sourceType = sourceType;
    config.ingest.sourceCategory = sourceCategory;
    config.ingest.consent = consent;
    Session::getInstance().setIngestConfig(configGuid, std::move(config));
  });
}

int meridot_ingest_start(const char* configGuid, const char* commonData,
                         meridot_error_callback errorCallback, void** instance) {
  return meridot::api::guarded([&] {
    const char* fn = "meridot_ingest_start";
    if (missing(configGuid))
      reject(meridot_error_invalid_argument, fn,
             std::string("ingest start for config=") + shown(configGuid));
    if (instance == nullptr)
      reject(meridot_error_invalid_argument, fn, "ingest start for pInstance=nullptr");
    // A null commonData is allowed and skips this check; it becomes "{}" below.
    if (commonData != nullptr && !meridot::validJSON(commonData))
      reject(meridot_error_invalid_json, fn, std::string("ingest start for commonData=") + commonData);
    ScopedLog record = scoped(fn);
    record << "ingest start for config=" << configGuid;
    record.begin();
    // startIngest fills a local, so the host's *instance keeps its old value when the start
    // throws.
    IngestInstance* made = nullptr;
    Session::getInstance().startIngest(configGuid, commonData ? commonData : "{}", errorCallback,
                                       &made);
    *instance = made;
  });
}

int meridot_ingest_addCommonAttribute(void* instance, const char* key, const char* value) {
  return meridot::api::guarded([&] {
    const char* fn = "meridot_ingest_addCommonAttribute";
    if (instance == nullptr)
      reject(meridot_error_invalid_argument, fn, "add common attribute for instance=0");
    if (missing(key))
      reject(meridot_error_invalid_argument, fn,
             std::string("add common attribute for key=") + shown(key));
    if (missing(value))
      reject(meridot_error_invalid_argument, fn,
             std::string("add common attribute for value=") + shown(value));
    ScopedLog record = scoped(fn);
    record << "add common attribute for instance=" << instance << " key=" << key
           << " val=" << value;
    record.begin();
    validateInstance(instance)->addCommonAttribute(key, value);
  });
}

int meridot_ingest_submitEvent(void* instance, const char* json, int batch, int auth,
                               int validate) {
  return meridot::api::guarded([&] {
    const char* fn = "meridot_ingest_submitEvent";
    if (instance == nullptr)
      reject(meridot_error_invalid_argument, fn, "submitEvent for instance=(nullptr)");
    // Null and empty differ here: null is an invalid argument (4), while "" goes on to validJSON
    // and comes back as invalid JSON (2).
    if (json == nullptr)
      reject(meridot_error_invalid_argument, fn, "submitEvent with json=(nullptr)");
    if (!meridot::validJSON(json))
      reject(meridot_error_invalid_json, fn, std::string("submitEvent with json=") + json);
    ScopedLog record = scoped(fn);
    record << "submitEvent for instance=" << instance << " json=" << json << " batch=" << batch
           << " auth=" << auth << " validate=" << validate;
    record.begin();
    // A nonzero batch or auth becomes true, so batch=5 arrives as 1, while validate keeps its
    // number. The handle is looked up after the JSON check, so bad JSON with an unknown handle
    // reports the JSON error.
    validateInstance(instance)->submitEvent(json, batch != 0, auth != 0, validate, "{}");
  });
}

int meridot_ingest_flush(void* instance, meridot_flush_callback callback, void* context) {
  return meridot::api::guarded([&] {
    const char* fn = "meridot_ingest_flush";
    if (instance == nullptr)
      reject(meridot_error_invalid_argument, fn, "flush for instance=0");
    ScopedLog record = scoped(fn);
    record << "flush for instance=" << instance;
    record.begin();
    // A null callback is not refused; it and context are handed to the instance as given, and an
    // exception from flush becomes the return code.
    validateInstance(instance)->flush(callback, context);
  });
}

int meridot_online(void) {
  return meridot::api::guarded([&] {
    ScopedLog record = scoped("meridot_online");
    record << "online";
    record.begin();
    Session::getInstance().setOnline();
  });
}

int meridot_exit(void) {
  return meridot::api::guarded([&] {
    {
      // The inner block ends this record after the session is reset and before the file system is
      // synced.
      ScopedLog record = scoped("meridot_exit");
      record << "exit";
      record.begin();
      Session::resetInstance();
    }
    meridot::Filesystem::sync(false);
  });
}

}  // extern "C"
