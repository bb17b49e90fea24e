/*
 * Turns submitted JSON into payloads through the preset and hands them to the auth or anon line,
 * while the SDK's own meta events take the meta line. Consent, the client's preference and the
 * network are combined into one state for the meta and auth lines and another for the anon line.
 * Work triggered by callbacks, timers and asynchronous flushes goes through queue_, which runs it
 * in order. Line errors lead back here: they lower the states and put the events back into a line.
 */
#include "analytics/meridot-ingest/instance/IngestInstanceImpl.h"

#include "analytics/meridot-ingest/event/EventStore.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"

namespace meridot {

namespace {

constexpr const char* kComponent = "ingestinstance";

// Compares the numeric values, so it relies on State being declared from the most to the least
// restrictive value.
State lower(State a, State b) { return static_cast<int>(a) < static_cast<int>(b) ? a : b; }

}  // namespace

// Members are built in the order the class declares them, not the order of this list. queue_ comes
// first, so the callbacks given to the provider and the lines can enqueue from the moment they are
// handed over. The three flags ending each Pipeline call are anonymous, encrypt and validRotation,
// as OrphanInstance names them; both invalid lines have the last two off.
IngestInstanceImpl::IngestInstanceImpl(std::string configGuid, const std::string& commonData,
                                       ErrorCallback onError)
    : configGuid_(std::move(configGuid)),
      workFolder_(StoragePaths::workPath<1>(configGuid_, true)),
      onError_(onError),
      provider_(configGuid_, [this](const std::string& guid) { return onFetchConfig(guid); },
                [this] { updateState(); }),
      sourceType_(provider_.getSourceType()),
      commonData_(prepareCommonData(commonData)),
      preset_(provider_),
      healthCheck_(provider_),
      metaLine_(provider_, (StoragePaths::metaFilePath(workFolder_, true)),
                [this](const std::string& s, const std::string& r, uint64_t f, uint64_t e) {
                  onQueuePurge(s, r, f, e);
                },
                "main", false, true, true),
      authInvalidLine_(provider_, (StoragePaths::authInvalidFilePath(workFolder_, true)),
                       [this](const std::string& s, const std::string& r, uint64_t f,
                              uint64_t e) { onQueuePurge(s, r, f, e); },
                       "main", false, false, false),
      authLine_(provider_, (StoragePaths::authFilePath(workFolder_, true)),
                [this](const std::string& s, const std::string& r, uint64_t f, uint64_t e) {
                  onQueuePurge(s, r, f, e);
                },
                "main", false, true, true),
      anonInvalidLine_(provider_, (StoragePaths::anonInvalidFilePath(workFolder_, true)),
                       [this](const std::string& s, const std::string& r, uint64_t f,
                              uint64_t e) { onQueuePurge(s, r, f, e); },
                       "main", true, false, false),
      anonLine_(provider_, (StoragePaths::anonFilePath(workFolder_, true)),
                [this](const std::string& s, const std::string& r, uint64_t f, uint64_t e) {
                  onQueuePurge(s, r, f, e);
                },
                "main", true, true, true),
      orphan_(
          provider_,
          [this](const std::string& s, const std::string& r, uint64_t f, uint64_t e) {
            onQueuePurge(s, r, f, e);
          },
          [this](const std::string& event, bool anonymous) {
            return postProcessEvent(event, anonymous);
          },
          [this](std::error_code error, const Events& valid, const Events& invalid) {
            // Events that fail in an orphan folder are resubmitted to this instance's own lines,
            // so they leave the orphan folder and no longer hold up its removal.
            onErrorFromLine(authLine_, authInvalidLine_, "auth", error, valid, invalid);
          },
          [this](std::error_code error, const Events& valid, const Events& invalid) {
            onErrorFromLine(anonLine_, anonInvalidLine_, "anon", error, valid, invalid);
          }) {
  MERIDOT_LOG(meridot_loglevel_always, kComponent, "IngestInstanceImpl", __FILE__, __LINE__,
              "Initializing IngestInstanceImpl");
  Session& session = Session::getInstance();
  // Publishes the host's attributes in the session, where prepareCommonData of instances created
  // later picks them up.
  if (sourceType_ == meridot_source_type_host) session.setHostCommonData(commonData_);
  preset_.setCommonData(commonData_);
  // The session GUID and the profile go into the preset before the init event below, because that
  // event's payload is built from the preset at once.
  updateSessionGuid(session.getSessionGuid());
  updateVrtProfile(session.getVrtProfile());
  logMetaEvent(MetaEvent::createInitMetaEvent(sourceType_, configGuid_));
  auto post = [this](const std::string& event, bool anonymous) {
    return postProcessEvent(event, anonymous);
  };
  // The hooks are set before the refresh cycle starts and before the first state change is queued,
  // so lines switched on by these already have them. The two invalid lines get none.
  metaLine_.postProcess = post;
  authLine_.postProcess = post;
  anonLine_.postProcess = post;
  authLine_.onError = [this](std::error_code error, const Events& valid, const Events& invalid) {
    onErrorFromLine(authLine_, authInvalidLine_, "auth", error, valid, invalid);
  };
  anonLine_.onError = [this](std::error_code error, const Events& valid, const Events& invalid) {
    onErrorFromLine(anonLine_, anonInvalidLine_, "anon", error, valid, invalid);
  };
  healthCheck_.setPayloadConverter([this](const MetaEvent& event) { return convertToPayload(event); });
  provider_.startRefreshCycle();
  updateState();
  // Queued after the state update, because the deferred data can wait for the main thread and
  // would otherwise delay switching the lines on.
  queue_.enqueue([this] { preset_.initDeferredDerivedData(); });
}

// The refresh cycle stops first, since its callback enqueues state updates, and then the queue, so
// no task runs while members are torn down. The exit event is submitted directly because the queue
// no longer takes part. It is wrapped because an exception leaving a destructor would end the
// program.
IngestInstanceImpl::~IngestInstanceImpl() {
  provider_.stopRefreshCycle();
  queue_.stop();
  exceptionSafeWrapper([this] {
    logMetaEvent(MetaEvent::createExitMetaEvent(sourceType_, configGuid_));
  });
  pauseTimer_.stop();
}

std::unordered_map<std::string, std::string> IngestInstanceImpl::prepareCommonData(
    const std::string& text) {
  std::unordered_map<std::string, std::string> result = parseMap(text);
  // insert keeps an existing key, so the instance's own values win: own {a:1} and host {a:2, b:3}
  // give {a:1, b:3}.
  for (auto& pair : Session::getInstance().getHostCommonData()) result.insert(pair);
  return result;
}

void IngestInstanceImpl::addCommonAttribute(const char* key, const char* value) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "addCommonAttribute", __FILE__, __LINE__,
              "In addCommonAttribute key=%s value=%s", key, value);
  preset_.addCommonAttribute(key, value);
}

void IngestInstanceImpl::removeCommonAttribute(const char* key) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "removeCommonAttribute", __FILE__, __LINE__,
              "In removeCommonAttribute key=%s", key);
  preset_.removeCommonAttribute(key);
}

void IngestInstanceImpl::submitEvent(const char* json, bool batch, bool auth, int validate,
                                     const char* configOverride) {
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "submitEvent", __FILE__, __LINE__,
              "In submitEvent: batch=%d json=%s auth=%d validate=%d", batch ? 1 : 0, json,
              auth ? 1 : 0, validate);
  const std::string override = configOverride && *configOverride ? configOverride : "{}";
  // The payload is completed on the caller's thread before the line sees it, so it reflects the
  // attributes and session GUID of this moment, not those at sending time.
  std::string payload = preset_.getEventPayload(json, validate, override);
  (auth ? authLine_ : anonLine_).submitEvent(std::move(payload), batch);
}

// Flushes the meta, anon and auth lines and returns one result for all three. The invalid lines
// are not flushed.
std::error_code IngestInstanceImpl::flushTask() {
  ScopedLog record(kComponent, meridot_loglevel_info, "flushTask", __FILE__, __LINE__);
  record << "flush task";
  record.begin();
  // All three flushes are started before any is waited for, so they can overlap and a slow line
  // does not delay the start of the others.
  tenra::future<std::error_code> meta = metaLine_.flush();
  tenra::future<std::error_code> anon = anonLine_.flush();
  tenra::future<std::error_code> auth = authLine_.flush();
  const std::error_code timeout = make_error_code(meridot_error_timeout);
  const auto poll = std::chrono::milliseconds(50);
  // The wait polls every 50 ms and has no time limit, so the caller blocks until each line has
  // finished.
  const std::error_code metaResult = waitFor(meta, timeout, "meta-flush", poll, kWaitForever);
  const std::error_code anonResult = waitFor(anon, timeout, "anon-flush", poll, kWaitForever);
  const std::error_code authResult = waitFor(auth, timeout, "auth-flush", poll, kWaitForever);
  // One error is returned, with auth before anon before meta. If auth and anon both fail, the
  // caller learns only of auth.
  if (authResult) return authResult;
  if (anonResult) return anonResult;
  return metaResult;
}

void IngestInstanceImpl::flush(FlushCallback callback, void* context) {
  if (!callback) {
    // State derivations queued before (after meridot_online, a network
    // change) can wait behind the deferred data, which waits up to 2 s for
    // the main thread: a flush right after them would find the lines not
    // yet On and leave every event unposted.
    queue_.waitForQueuedTasks();
    const std::error_code result = flushTask();
    if (result) throw std::system_error(result);
    return;
  }
  // Being queued, the flush runs after state changes enqueued earlier, which gives it the same
  // order that the blocking path gets by waiting.
  queue_.enqueue([this, callback, context] {
    std::error_code result = flushTask();
    meridot_error code = meridot_error_none;
    // A number means a meridot_error only within Meridot's own category. The same number from
    // another category would be misread, so it is reported as unknown.
    if (result)
      code = result.category() == MeridotErrorCategory() ? static_cast<meridot_error>(result.value())
                                                          : meridot_error_unknown;
    ScopedLog record(kComponent, meridot_loglevel_info, "flush", __FILE__, __LINE__);
    record << "invoke flush completion callback";
    record.begin();
    // The cast to the base type comes before the conversion to void*, so a receiver can cast the
    // pointer back to IngestInstance*. The callback runs inside a queue task, and later tasks wait
    // until it returns.
    callback(static_cast<IngestInstance*>(this), code, context);
  });
}

void IngestInstanceImpl::setOrnData(std::shared_ptr<service::orn::Profile> profile) {
  // A null profile is a request to clear the data, not an error.
  if (profile)
    preset_.setOrnData(*profile);
  else
    preset_.clearOrnData();
}

// Consent, environment and session states are read when the task runs, not when this is called, so
// a queued update works with the values current at that time.
void IngestInstanceImpl::updateState() {
  queue_.enqueue([this] {
    const meridot_consent consent = provider_.getConsent();
    const meridot_environment environment = provider_.getEnvironment();
    Session& session = Session::getInstance();
    const State client = session.getClientPreferredState();
    const State identity = session.getIdentityState(consent, environment);
    updateState(client, identity);
  });
}

// Applies the states at once on the calling thread. The anon state is the lower of client
// preference and network, and the auth state is the lower of that and identity, so auth never
// ranks above anon. With SaveOnly ranked below On, a client and network that are On and an
// identity of SaveOnly leave the anon line On and hold the meta and auth lines at SaveOnly.
void IngestInstanceImpl::updateState(State clientPreferred, State identity) {
  const State anon = lower(clientPreferred, Session::getInstance().getNetState());
  const State auth = lower(identity, anon);
  metaLine_.changeState(auth);
  authLine_.changeState(auth);
  anonLine_.changeState(anon);
  // Heartbeats follow the anon state, so a missing consent alone does not stop them.
  if (anon == State::On)
    healthCheck_.start();
  else
    healthCheck_.stop();
  orphan_.updateState(auth, anon);
}

// Lines report errors from their own callbacks, so the state change is queued instead of being
// made inside the failing line. Errors of neither kind below leave the states as they are.
void IngestInstanceImpl::handleError(std::error_code error) {
  queue_.enqueue([this, error] {
    if (isServiceError(error)) {
      updateState(State::SaveOnly, State::SaveOnly);
      const uint64_t pause = provider_.getPauseInterval();
      // When the pause ends, the states are derived afresh instead of restoring the old ones, so a
      // change of consent or network during the pause is respected.
      pauseTimer_.setup(std::chrono::milliseconds(pause), [this] { updateState(); });
    }
    if (isInvalidApiKey(error)) {
      MERIDOT_LOG(meridot_loglevel_error, kComponent, "handleError", __FILE__, __LINE__,
                  "Invalid API key will stop the workers");
      // No timer is set here: waiting would not make the key valid. The lines stay at SaveOnly
      // until some other state update arrives.
      updateState(State::SaveOnly, State::SaveOnly);
    }
  });
}

// Takes back the events a line could not deliver. Valid ones return to the end of the same line,
// and invalid ones move to the matching invalid line so that they do not fail there again and
// again. kind is used only in the log text.
void IngestInstanceImpl::onErrorFromLine(Pipeline& line, Pipeline& invalidLine, const char* kind,
                                         std::error_code error, const Events& valid,
                                         const Events& invalid) {
  handleError(error);
  MERIDOT_LOG(meridot_loglevel_error, kComponent, "onErrorFromLine", __FILE__, __LINE__,
              "Resubmitting %zu valid events and %zu invalid events at the back of %s(_invalid) "
              "queues: error=%s",
              valid.size(), invalid.size(), kind, error.message().c_str());
  for (const auto& event : valid) line.submitEvent(event, true);
  if (invalid.empty()) return;
  // Reports how many events were invalid. The early return above keeps an ordinary delivery
  // failure from producing this event.
  logMetaEvent(MetaEvent::createSDKOperationMetaEvent(sourceType_, "warn", "decrypt",
                                                      invalid.size()));
  for (const auto& event : invalid) invalidLine.submitEvent(event, true);
}

void IngestInstanceImpl::updateSessionGuid(const std::string& guid) {
  preset_.updateSessionGuid(guid);
}

void IngestInstanceImpl::updateVrtProfile(
    const std::unordered_map<std::string, std::string>& profile) {
  preset_.setVrtData(EntityMap(profile.begin(), profile.end()));
}

// Meta events take the meta line with batch set, so they follow the auth state and not the anon
// state.
void IngestInstanceImpl::logMetaEvent(const MetaEvent& event) {
  metaLine_.submitEvent(convertToPayload(event), true);
}

// Shared with the health check, whose heartbeats get the same preset data as other meta events.
std::string IngestInstanceImpl::convertToPayload(const MetaEvent& event) {
  return preset_.getEventPayload(event.getEvent(), -1, "{}");
}

void IngestInstanceImpl::onQueuePurge(const std::string& store, const std::string& reason,
                                      uint64_t files, uint64_t events) {
  MetaEvent event = MetaEvent::createPurgeMetaEvent(store, reason, files, events);
  // The meta line reports its own purges here too, so submitting directly could re-enter the line
  // that is purging. The event is captured by copy because the task outlives this call.
  queue_.enqueue([this, event] { logMetaEvent(event); });
}

std::string IngestInstanceImpl::postProcessEvent(const std::string& event, bool anonymous) {
  // The flag is inverted: the preset is told whether the event is authenticated, the line whether
  // it is anonymous.
  return preset_.mergeDeferredData(event, !anonymous);
}

void IngestInstanceImpl::reportError(meridot_error error) {
  ScopedLog record(kComponent, meridot_loglevel_info, "reportError", __FILE__, __LINE__);
  record << "reportError: e=" << static_cast<int>(error);
  record.begin();
  // The callback is optional, and without one the error is only logged.
  if (onError_) onError_(error);
}

meridot_consent IngestInstanceImpl::getConsent() const { return provider_.getConsent(); }

meridot_environment IngestInstanceImpl::getEnvironment() const {
  return provider_.getEnvironment();
}

service::config::ingest::Config IngestInstanceImpl::onFetchConfig(const std::string& configGuid) {
  MERIDOT_LOG(meridot_loglevel_debug, kComponent, "onFetchConfig", __FILE__, __LINE__,
              "Fetch config for configGuid=%s", configGuid.c_str());
  // configGuid_ is initialised before provider_, so this lookup already works if the provider asks
  // while it is being constructed.
  return Session::getInstance().getIngestConfig(configGuid_);
}

// Hands out the interface type, so callers need not include the implementing class. Exceptions
// from the constructor pass through, and then no instance exists.
std::shared_ptr<IngestInstance> makeIngestInstance(const std::string& configGuid,
                                                   const std::string& commonData,
                                                   Session::ErrorCallback onError) {
  return std::make_shared<IngestInstanceImpl>(configGuid, commonData, onError);
}

}  // namespace meridot
