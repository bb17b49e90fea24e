/*
 * Runs the heartbeat as a cycle of short steps. start() arms the timer, its callback queues a step
 * that builds and posts the request, the response callback queues finalizeRequest(), and that logs
 * the outcome and arms the timer again. The timer and network callbacks only enqueue, so request_
 * needs no lock.
 */
#include "analytics/meridot-ingest/healthcheck/HealthCheck.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "analytics/meridot-ingest/event/EventBuilder.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"

namespace meridot {

namespace {

// The line is passed in because __LINE__ here would name this helper. Callers keep the returned
// record in a local, so it lives until their scope ends.
ScopedLog traceRecord(const char* function, int line, const char* text) {
  ScopedLog record("healthcheck", meridot_loglevel_trace, function, __FILE__, line);
  record << text;
  record.begin();
  return record;
}

}  // namespace

HealthCheck::HealthCheck(IngestConfigProvider& provider) : provider_(provider) {
  // Matches stopped_, which starts out true.
  timer_.stop();
  MERIDOT_LOG(meridot_loglevel_always, "healthcheck", "HealthCheck", __FILE__, __LINE__,
              "Initializing healthcheck");
}

HealthCheck::~HealthCheck() {
  stop();
  // The queue is stopped before request_ is read on this thread, so no queued step can reset it
  // meanwhile. The request's callback holds `this`, so its end is awaited before the members are
  // destroyed.
  queue_.stop();
  if (request_) {
    request_->cancel();
    request_->waitForResponse();
  }
}

void HealthCheck::setPayloadConverter(PayloadFunction convert) { payload_ = std::move(convert); }

void HealthCheck::start() {
  // exchange() returns the old value, so of several concurrent calls just the one that flips the
  // flag arms the timer.
  if (stopped_.exchange(false)) {
    timer_.start();
    schedule();
  }
}

void HealthCheck::stop() {
  // A heartbeat in flight is not cancelled here; the destructor does that.
  if (!stopped_.exchange(true)) timer_.stop();
}

void HealthCheck::schedule() {
  const uint64_t interval = provider_.getHeartbeatInterval();
  timer_.setup(std::chrono::milliseconds(interval), [this] {
    ScopedLog record = traceRecord("schedule", __LINE__, "timer fire");
    onHealthCheckTimeout();
  });
}

void HealthCheck::onHealthCheckTimeout() {
  ScopedLog record = traceRecord("onHealthCheckTimeout", __LINE__, "health check timeout");
  enqueueTask([this] {
    if (!initiateRequest()) schedule();
  });
}

bool HealthCheck::initiateRequest() {
  // A stop() and start() during a request can make the timer fire while it is still in flight; no
  // second heartbeat is posted then.
  if (request_) return true;  // its own end reschedules
  const MetaEvent event = MetaEvent::createHeartBeatMetaEvent();
  // Without a converter this throws std::bad_function_call, which enqueueTask() catches and logs.
  const std::string payload = payload_(event);
  const std::string url =
      service::ingest::MeridotAPI(
          service::ingest::MeridotAPI::getEndpoint(provider_.getEnvironment()))
          .ingest();
  const std::string body = EventBuilder::batch({payload});
  service::ingest::CommonHeaders common;
  common.apiKey = provider_.getApiKey();
  http::Request request = service::ingest::IngestAPI(url).post(body, false).build(common);
  transfer::ExecutorImpl executor(Session::getInstance().getTransferEngine());
  // Even if the response arrives at once, its callback only enqueues: finalizeRequest() runs after
  // this step and finds request_ already set.
  request_ = transfer::performRequestWithBasicResponder(executor, request,
                                                        [this] { onNetworkResponse(); });
  return true;
}

void HealthCheck::onNetworkResponse() {
  ScopedLog record =
      traceRecord("onNetworkResponse", __LINE__, "health check network response");
  enqueueTask([this] { finalizeRequest(); });
}

void HealthCheck::finalizeRequest() {
  if (!request_) return;  // no heartbeat in flight: nothing to end
  // The response is copied out before the handle is released. request_ must be empty before
  // schedule(), or the next timer step would take the heartbeat as still in flight.
  const http::Response response = request_->response();
  request_.reset();
  const std::string requestId = response.header("x-request-id");
  // The error code decides, not the HTTP status; the body is logged only along with an error.
  if (response.error.value() != 0) {
    MERIDOT_LOG_STREAM(meridot_loglevel_error, "healthcheck", "logHTTPResponse", __FILE__,
                       __LINE__,
                       "Http response: x-request-id=" << requestId << " status=" << response.status
                           << " error=" << response.error.category().name() << ":"
                           << response.error.value() << " body=" << response.body);
  } else {
    MERIDOT_LOG_STREAM(meridot_loglevel_info, "healthcheck", "logHTTPResponse", __FILE__,
                       __LINE__,
                       "Http response: x-request-id=" << requestId
                           << " status=" << response.status);
  }
  schedule();
}

void HealthCheck::enqueueTask(std::function<void()> task) {
  queue_.enqueue([task = std::move(task)] {
    // Whatever a step throws is logged here and goes no further, so it does not reach the queue.
    try {
      task();
    } catch (...) {
      logExceptionAndReturnErrorCode("healthcheck",
                                     CallContext("healthcheck", __FILE__, "enqueueTask", __LINE__));
    }
  });
}

}  // namespace meridot
