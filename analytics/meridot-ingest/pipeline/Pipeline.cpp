/*
 * Takes events in through submitEvent and either stores them for a later batch or posts them at
 * once. A batch chain starts in kickStart, which sets busy_, and runs on the serial queue through
 * prepareBatch, doPostBatch and doFinalizeRequest, the last of which removes, retries or gives up
 * the batch. Stored events are only peeked until their outcome is known, so a chain cut short
 * leaves them in the store. flush takes the same busy_ flag and posts batch after batch
 * synchronously in drain. Direct posts use the queue but neither busy_ nor the per-chain members,
 * and fall back to the store when they fail.
 */
#include "analytics/meridot-ingest/pipeline/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "analytics/meridot-ingest/event/EventBuilder.h"
#include "analytics/meridot-ingest/pipeline/Compressor.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"
#include "analytics/meridot-internal/meridot-core/json/JsonWriter.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-internal/meridot-core/utils/AsyncHelper.h"
#include "analytics/meridot-internal/meridot-core/utils/Time.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"

namespace meridot {

namespace {

constexpr const char* kComponent = "pipeline";
// Compressor::compress throws for a longer body. The value stays below 2^32, so the length still
// fits the 32-bit count that zlib takes as its input size.
constexpr uint64_t kCompressLimit = 2000000000;

void logHTTPResponse(const http::Response& response, const std::string& name) {
  const std::string requestId = response.header("x-request-id");
  if (response.error) {
    MERIDOT_LOG_STREAM(meridot_loglevel_error, kComponent, "logHTTPResponse", __FILE__, __LINE__,
                       "Http response: name=" << name << " x-request-id=" << requestId
                           << " status=" << response.status
                           << " error=" << response.error.category().name() << ":"
                           << response.error.value() << " body=" << response.body);
  } else {
    MERIDOT_LOG_STREAM(meridot_loglevel_info, kComponent, "logHTTPResponse", __FILE__, __LINE__,
                       "Http response: name=" << name << " x-request-id=" << requestId
                           << " status=" << response.status);
  }
}

// A missing logger counts as trace being off. Higher level values are more verbose, hence the >=
// comparison.
bool traceEnabled() {
  Logger* logger = getLogger();
  return logger && logger->getLogLevel() >= meridot_loglevel_trace;
}

// The record formats its text only when trace lines are written.
ScopedLog traceRecord(const char* function, int line, const char* text,
                      const std::string& name = std::string()) {
  ScopedLog record(kComponent, meridot_loglevel_trace, function, __FILE__, line);
  record << text << name;
  record.begin();
  return record;
}

const std::error_code kNoError{0, std::system_category()};
// Error codes compare equal only when both value and category match, so the same number from
// another category is not taken for a cancelled request.
const std::error_code kCancelled{meridot_http_error_cancelled, MeridotHttpErrorCategory()};

}  // namespace

Pipeline::Pipeline(IngestConfigProvider& provider, Path folder, PurgeFunction onPurge,
                   std::string baseName, bool anonymous, bool encrypt, bool validRotation)
    : provider_(provider),
      folder_(std::move(folder)),
      name_(std::move(baseName)),
      crypt_(provider.getEncryptionPassPhrase()),
      encrypt_(encrypt),
      anonymous_(anonymous) {
  const std::string dataPath = Filesystem::getDataPath(false).toString();
  // Climbs from the folder to the data path, so the deepest component comes first: base name
  // "main" with folder <data path>/a/b gives "main.b.a". The break on an empty or "/" component
  // ends the climb when the folder does not lie under the data path.
  for (Path at = folder_; at.toString() != dataPath;) {
    const std::string component = at.getFilename();
    if (component.empty() || component == "/") break;
    name_ += "." + component;
    at = at.getParentPath();
  }
  const service::config::ingest::FileRotationConfig limits = provider_.getFileRotation();
  QueueParams params;
  params.name = name_;
  // validRotation picks the whole set of limits, file size, folder size and retention together, so
  // a line for invalid events can be kept on a different budget from one for valid events.
  params.rotationSize = validRotation ? limits.eventFileRotationSize
                                      : limits.invalidEventFileRotationSize;
  params.folderSize = validRotation ? limits.eventFolderSize : limits.invalidEventFolderSize;
  params.ttl = static_cast<int64_t>(validRotation ? limits.eventFileRetentionPeriod
                                                  : limits.invalidEventFileRetentionPeriod);
  store_ = getQueue(folder_, std::move(onPurge), params);
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "Pipeline", __FILE__, __LINE__,
              "Open pipeline: num_events=%llu name=%s",
              static_cast<unsigned long long>(store_->count()), name_.c_str());
}

Pipeline::~Pipeline() {
  // The order matters. Off makes steps that still run bail out; the queue is stopped here because
  // the base class destructor runs only after the members its tasks use are gone; and the
  // transfers come last because directPosts_ may be touched from this thread only once the queue
  // no longer runs.
  changeState(State::Off);
  SerialQueue::stop();
  stopOutstandingTransfers();
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "~Pipeline", __FILE__, __LINE__,
              "Close pipeline: num_events=%llu name=%s",
              static_cast<unsigned long long>(store_->count()), name_.c_str());
  // Counted after stopOutstandingTransfers, which may have put unanswered direct posts back into
  // the store.
  if (store_->count() == 0) {
    MERIDOT_LOG(meridot_loglevel_info, kComponent, "~Pipeline", __FILE__, __LINE__,
                "Delete: path=%s", folder_.toString().c_str());
    // The store is closed before its folder is deleted from under it.
    store_.reset();
    Filesystem::removeAll(folder_);
  }
}

void Pipeline::changeState(State state) {
  // The exchange makes a repeated call with the same state a no-op, so timers and chains are not
  // started twice.
  const State old = state_.exchange(state);
  if (old == state) return;
  MERIDOT_LOG_STREAM(meridot_loglevel_info, kComponent, "changeState", __FILE__, __LINE__,
                     "Change state: name=" << name_ << " state=" << state);
  if (state != State::On) {
    // Stopped before retryPending_ is tested: waitBeforeRetry sets the flag first and checks the
    // timer second, so in either interleaving at least one side sees the other, and the exchange
    // lets just one of them release the chain.
    timer_.stop();
    // A retry whose timer will never fire: release its chain.
    if (retryPending_.exchange(false)) releaseAbandonedChain();
    return;
  }
  kickStart(true);
  // Must come before setupBatchTimer, which does nothing while the timer is stopped.
  timer_.start();
  setupBatchTimer();
}

void Pipeline::submitEvent(std::string payload, bool batch) {
  MERIDOT_LOG(meridot_loglevel_debug, kComponent, "submitEvent", __FILE__, __LINE__,
              "Submit event: name=%s batch=%d payload=%s", name_.c_str(), batch ? 1 : 0,
              payload.c_str());
  if (payload.empty()) {
    MERIDOT_LOG(meridot_loglevel_warn, kComponent, "submitEvent", __FILE__, __LINE__,
                "Skip empty event: name=%s", name_.c_str());
    return;
  }
  // Read once so that both tests below judge the same state. Off drops the event, SaveOnly stores
  // it whatever `batch` says, and On posts it directly unless a batch is asked for.
  const State state = state_.load();
  if (state == State::Off) return;
  if (batch || state != State::On) {
    save(payload);
  } else {
    directPostAsync(std::move(payload));
  }
}

void Pipeline::save(const std::string& payload) {
  doPush(doEncrypt(payload));
  kickStart(true);
}

// doDecrypt tests the same two flags, so a change to this condition has to be made there as well,
// or stored text would be read in the wrong form.
std::string Pipeline::doEncrypt(const std::string& payload) {
  if (encrypt_ && provider_.getEncryptionEnabled()) return crypt_.encrypt(payload);
  return payload;
}

void Pipeline::doPush(const std::string& stored) {
  MERIDOT_LOG(meridot_loglevel_debug, kComponent, "doPush", __FILE__, __LINE__, "Push: name=%s",
              name_.c_str());
  store_->push(stored);
}

uint64_t Pipeline::configuredBatchSize() const {
  // 0 would start chains without end.
  return std::max<uint64_t>(1, provider_.getBatchSize());
}

// With a batch size of 50, a stored event starts a chain only once 50 are waiting; the batch timer
// passes false and is content with one. Because the threshold is at least 1, an empty store never
// starts a chain. onEmpty runs on the thread of whoever called this.
void Pipeline::kickStart(bool useBatchSize) {
  const uint64_t threshold = useBatchSize ? configuredBatchSize() : 1;
  const uint64_t n = store_->count();
  const State state = state_.load();
  // The exchange stands last so that busy_ is taken only when a chain will really start; of
  // several threads that get this far, one sees false and enqueues. Taking it earlier would leave
  // the flag set with nobody to clear it.
  if (!busy_.load() && n >= threshold && state == State::On && !busy_.exchange(true))
    enqueueTask(&Pipeline::doInitiateRequest);
  if (n == 0 && onEmpty) onEmpty();
}

template <typename Step>
void Pipeline::enqueueTask(Step step) {
  // The caller must already hold busy_, since bailOut clears it. runStep tests the state again
  // because it can change while the step waits in the queue.
  if (state_.load() <= State::SaveOnly) {
    bailOut();
    return;
  }
  SerialQueue::enqueue([this, step] { runStep(step); });
}

template <typename Step>
void Pipeline::runStep(Step step) {
  if (state_.load() <= State::SaveOnly) {
    bailOut();
    return;
  }
  try {
    (this->*step)();
  } catch (...) {
    error_ = logExceptionAndReturnErrorCode(
        kComponent, CallContext(kComponent, __FILE__, "enqueueTask", __LINE__));
    try {
      // sorted_ decides the fate of the batch after an exception: a throw while reading or
      // decrypting leaves the events stored, while one in post-processing or in building the
      // request gives them up through doHandleError.
      const bool removed = sorted_ && batchSize_ != 0;
      doHandleError();
      // Cleared before kickStart, which refuses to start a chain while the flag is set.
      busy_ = false;
      // A failure that removed nothing would repeat at once without end;
      // the batch timer or the next event starts the next chain.
      if (removed) kickStart(true);
    } catch (const std::system_error& e) {
      MERIDOT_LOG(meridot_loglevel_error, kComponent, "enqueueTask", __FILE__, __LINE__,
                  "exception %s %s:%d", e.what(), e.code().category().name(), e.code().value());
      busy_ = false;  // else flush() and every later chain would wait for ever
    } catch (const std::exception& e) {
      MERIDOT_LOG(meridot_loglevel_error, kComponent, "enqueueTask", __FILE__, __LINE__,
                  "exception %s", e.what());
      busy_ = false;
    } catch (...) {
      MERIDOT_LOG(meridot_loglevel_error, kComponent, "enqueueTask", __FILE__, __LINE__,
                  "unknown exception");
      busy_ = false;
    }
  }
}

// Ends a chain without removing anything from the store. busy_ is cleared last because from then
// on another chain or flush() may take over the per-chain members.
void Pipeline::bailOut() {
  doResetState();
  busy_ = false;
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "enqueueTask", __FILE__, __LINE__,
              "Bailing out");
}

void Pipeline::setupBatchTimer() {
  // Read anew at each arming, so a changed interval takes effect after the next timeout. The
  // minimum of 1 keeps a configured 0 from firing without pause.
  const uint64_t interval = std::max<uint64_t>(1, provider_.getBatchInterval());
  if (timer_.isStopped()) return;
  timer_.setup(std::chrono::milliseconds(interval), [this] { onBatchTimeout(); });
}

void Pipeline::onBatchTimeout() {
  ScopedLog record = traceRecord("onBatchTimeout", __LINE__, "onBatchTimeout");
  kickStart(false);
  setupBatchTimer();
}

void Pipeline::doResetState() {
  error_ = kNoError;
  validEvents_.clear();
  invalidEvents_.clear();
  batchSize_ = configuredBatchSize();
  request_ = http::Request();
  sorted_ = false;
  setCurrentRequest(nullptr);
  MERIDOT_LOG(meridot_loglevel_trace, kComponent, "doResetState", __FILE__, __LINE__,
              "Reset state: name=%s batchsize=%llu", name_.c_str(),
              static_cast<unsigned long long>(batchSize_));
}

void Pipeline::setCurrentRequest(std::shared_ptr<transfer::RequestHandle> handle) {
  std::shared_ptr<transfer::RequestHandle> old;
  {
    std::lock_guard<std::mutex> lock(currentRequestMutex_);
    old = std::move(currentRequest_);
    currentRequest_ = std::move(handle);
  }
  // `old` goes here, outside the lock: its end waits for its responder calls.
}

// Hands out a shared copy, so the handle stays alive for the caller even if the chain replaces it
// right after the lock is released.
std::shared_ptr<transfer::RequestHandle> Pipeline::getCurrentRequest() {
  std::lock_guard<std::mutex> lock(currentRequestMutex_);
  return currentRequest_;
}

bool Pipeline::doInitiateRequest() {
  MERIDOT_LOG(meridot_loglevel_debug, kComponent, "doInitiateRequest", __FILE__, __LINE__,
              "Start worker: name=%s", name_.c_str());
  prepareBatch();
  doPostBatch();
  return getCurrentRequest() != nullptr;
}

void Pipeline::prepareBatch() {
  doResetState();
  std::vector<std::string> stored = store_->peek(batchSize_);
  // From here on this is the number actually read, and it is what pop later removes. With a
  // configured size of 50 and 20 events stored it becomes 20, so events pushed while the request
  // is under way stay in the store.
  batchSize_ = stored.size();
  std::vector<std::string> decrypted = doDecrypt(stored);
  std::vector<std::string> valid = doFilterInvalidEvents(std::move(stored), std::move(decrypted));
  // Set before post-processing on purpose: an event that makes a later step throw would otherwise
  // stay at the head of the store and fail each following chain.
  sorted_ = true;
  std::vector<std::string> processed = doPostProcess(std::move(valid));
  request_ = doCreateRequest(doBatch(processed));
}

std::vector<std::string> Pipeline::doDecrypt(std::vector<std::string> stored) {
  if (!encrypt_ || !provider_.getEncryptionEnabled()) return stored;
  for (std::string& text : stored) {
    text = crypt_.decrypt(std::move(text));
    MERIDOT_LOG(meridot_loglevel_debug, kComponent, "doDecrypt", __FILE__, __LINE__,
                "Decrypted payload=%s", text.c_str());
  }
  return stored;
}

// Both lists run in parallel by index. Valid events are kept as decrypted text, invalid ones in
// the form they had in the store. The returned list is a copy, so post-processing does not alter
// validEvents_, and onError later receives the events as they were before it.
std::vector<std::string> Pipeline::doFilterInvalidEvents(std::vector<std::string> stored,
                                                         std::vector<std::string> decrypted) {
  for (size_t i = 0; i < decrypted.size(); ++i) {
    if (validJSON(decrypted[i])) {
      validEvents_.push_back(std::move(decrypted[i]));
    } else {
      invalidEvents_.push_back(std::move(stored[i]));
    }
  }
  if (!invalidEvents_.empty()) {
    MERIDOT_LOG(meridot_loglevel_warn, kComponent, "doFilterInvalidEvents", __FILE__, __LINE__,
                "Filter out events: count=%zu name=%s", invalidEvents_.size(), name_.c_str());
  }
  return validEvents_;
}

std::vector<std::string> Pipeline::doPostProcess(std::vector<std::string> events) {
  for (std::string& event : events) event = postProcess(event, anonymous_);
  return events;
}

std::string Pipeline::doBatch(const std::vector<std::string>& events) {
  std::string body = EventBuilder::batch(events);
  // Formatting copies and rewrites the whole body, so it is done only when the trace line will be
  // written.
  if (traceEnabled()) {
    std::string pretty = body;
    JsonWriter::createStringWriter(pretty, true)->write();
    MERIDOT_LOG(meridot_loglevel_trace, kComponent, "doBatch", __FILE__, __LINE__,
                "Batch: name=%s payload=\n%s", name_.c_str(), pretty.c_str());
  }
  return body;
}

http::Request Pipeline::doCreateRequest(std::string body) {
  service::ingest::CommonHeaders common;
  common.guid = utils::newGuid();
  common.token = "";
  common.apiKey = provider_.getApiKey();
  if (compress_) {
    std::string compressed;
    // Level -1 is zlib's default compression level.
    Compressor(kCompressLimit, -1).compress(compressed, body.data(), body.size());
    body = std::move(compressed);
  }
  const std::string endpoint =
      service::ingest::MeridotAPI::getEndpoint(provider_.getEnvironment());
  const std::string url = service::ingest::MeridotAPI(endpoint).ingest();
  return service::ingest::IngestAPI(url).post(std::move(body), compress_).build(common);
}

// Also the entry point of a retry, which sends request_ again as prepareBatch built it, without
// reading the store anew.
void Pipeline::doPostBatch() {
  if (state_.load() <= State::SaveOnly) {
    bailOut();
    return;
  }
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "doPostBatch", __FILE__, __LINE__,
              "Http request: name=%s", name_.c_str());
  transfer::ExecutorImpl executor(Session::getInstance().getTransferEngine());
  // The responder may fire before the handle is stored here. That is harmless because it only
  // enqueues doFinalizeRequest, which cannot run until this step has left the queue.
  setCurrentRequest(transfer::performRequestWithBasicResponder(executor, request_,
                                                               [this] { onNetworkResponse(); }));
}

void Pipeline::onNetworkResponse() {
  ScopedLog record = traceRecord("onNetworkResponse", __LINE__, "Network response: name=", name_);
  // Settled on the line's queue: the chain's members, and the handle whose
  // responder is calling here, are never touched from the host's thread.
  SerialQueue::enqueue([this] { runStep(&Pipeline::doFinalizeRequest); });
}

void Pipeline::doFinalizeRequest() {
  const std::shared_ptr<transfer::RequestHandle> handle = getCurrentRequest();
  if (!handle) return;
  const http::Response response = handle->response();
  error_ = response.error;
  logHTTPResponse(response, name_);
  // Tested ahead of the general error branch, since that branch can remove the batch from the
  // store.
  if (error_ == kCancelled) {
    // Cut before an answer (the program is ending): nothing was delivered,
    // so the batch stays stored for a later chain or the next run.
    doResetState();
    busy_ = false;
    return;
  }
  if (error_) {
    // waitBeforeRetry sets this flag from inside doRetry, so it has to be cleared before the call
    // and read after it.
    retryAbandoned_ = false;
    if (doRetry(response)) {
      if (retryAbandoned_) {
        // The timer was stopped already: no retry will run; the batch stays.
        doResetState();
        busy_ = false;
      }
      // busy_ stays set while the retry waits, so no other chain starts and flush() waits until
      // the retries are over.
      return;
    }
    doHandleError();
    busy_ = false;
    kickStart(true);
    return;
  }
  if (onError && !invalidEvents_.empty()) {
    exceptionSafeWrapper([&] { onError(kNoError, {}, invalidEvents_); });
  }
  // Removes valid and invalid events alike, the latter having just been reported. The chain then
  // restarts while full batches remain: with a size of 50 and 120 events, two chains post 50 each
  // and the last 20 wait for the timer or for more events.
  store_->pop(batchSize_);
  doResetState();
  busy_ = false;
  kickStart(true);
}

bool Pipeline::doRetry(const http::Response& response) {
  const auto status = static_cast<uint32_t>(response.status);
  // Only HTTP error answers are candidates for a retry. The unsigned cast turns a negative status
  // into a huge number, which the upper bound refuses.
  if (status < 400 || status > 599) return false;
  if (!retryHandler_) {
    const auto budget =
        static_cast<uint32_t>(Session::getInstance().getConfigProvider().getRetryIntervalCount());
    retryHandler_ = std::make_unique<http::RetryHandler>(
        budget, std::chrono::milliseconds(0),
        [this](std::chrono::milliseconds delay, uint32_t retries) {
          return waitBeforeRetry(delay, retries);
        });
  }
  return retryHandler_->shouldRetry(response);
}

bool Pipeline::waitBeforeRetry(std::chrono::milliseconds delay, uint32_t retries) {
  const uint64_t interval = Session::getInstance().getConfigProvider().getRetryInterval(retries);
  // The longer of the configured interval and the requested delay wins: 1000 and 5000 give 5000,
  // while a delay of 0 or less leaves 1000.
  const uint64_t wait =
      std::max<uint64_t>(interval, static_cast<uint64_t>(std::max<int64_t>(0, delay.count())));
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "waitBeforeRetry", __FILE__, __LINE__,
              "Will retry request after %llu milliseconds", static_cast<unsigned long long>(wait));
  // Set before the timer is checked, so that a state change stopping the timer after the check
  // still finds the flag and releases the chain.
  retryPending_ = true;
  if (timer_.isStopped()) {
    if (retryPending_.exchange(false)) retryAbandoned_ = true;
    return true;
  }
  timer_.setup(std::chrono::milliseconds(wait), [this] { onRetryTimeout(); });
  return true;
}

void Pipeline::onRetryTimeout() {
  ScopedLog record = traceRecord("onRetryTimeout", __LINE__, "Time to retry");
  if (!retryPending_.exchange(false)) return;  // released by a state change
  if (state_.load() > State::SaveOnly) {
    enqueueTask(&Pipeline::doPostBatch);
  } else {
    bailOut();
  }
}

void Pipeline::releaseAbandonedChain() {
  // Goes through the queue because the per-chain members must not be reset from the thread that
  // changed the state. If the line is On again by then, the kickStart made by changeState may have
  // found busy_ still set, so it is repeated here.
  SerialQueue::enqueue([this] {
    bailOut();
    if (state_.load() == State::On) kickStart(true);
  });
}

void Pipeline::doHandleError() {
  MERIDOT_LOG(meridot_loglevel_error, kComponent, "doHandleError", __FILE__, __LINE__,
              "name=%s err=%s", name_.c_str(), error_.message().c_str());
  if (error_ && onError) {
    exceptionSafeWrapper([&] { onError(error_, validEvents_, invalidEvents_); });
  }
  // Only events this chain read and sorted (and so handed on) leave the store.
  if (batchSize_ != 0 && sorted_) store_->pop(batchSize_);
}

// Must not be called from the line's own queue, for example from onError during a chain: the wait
// would block the very step that has to clear busy_.
tenra::future<std::error_code> Pipeline::flush() {
  const std::string description = "in-process batch (name=" + name_ + ")";
  bool obtained = false;
  waitFor(
      [&] {
        bool expected = false;
        // `obtained` guards against a second evaluation, in which the exchange would fail on the
        // flag this call has set itself.
        if (!obtained) obtained = busy_.compare_exchange_strong(expected, true);
        return obtained;
      },
      description, std::chrono::milliseconds(1), kWaitForever);
  // The drain runs whether or not the caller keeps the future: a dropped
  // future must not leave the flag set.
  auto result = std::make_shared<std::error_code>(kNoError);
  auto package = tenra::package(0, [result] { return *result; });
  auto work = std::make_shared<decltype(package.first)>(std::move(package.first));
  if (SerialQueue::isStopped()) return tenra::make_ready_future(kNoError, 0);
  // The result is stored before the package runs, because the package reads it to fulfil the
  // future.
  SerialQueue::enqueue([this, result, work] {
    *result = drain();
    (*work)();
  });
  return std::move(package.second);
}

// Unlike a chain, it also posts a last partial batch (120 events at a size of 50 go as 50, 50 and
// 20) and does not retry. The first error or exception ends it with the current batch still
// stored.
std::error_code Pipeline::drain() {
  error_ = kNoError;  // a drain of an empty store reports success
  try {
    for (;;) {
      MERIDOT_LOG(meridot_loglevel_info, kComponent, "flush", __FILE__, __LINE__,
                  "flush iteration: name=%s", name_.c_str());
      if (store_->count() == 0) break;
      if (state_.load() != State::On)
        throw std::system_error(make_error_code(meridot_error_precondition_failed),
                                "state is not on");
      prepareBatch();
      MERIDOT_LOG(meridot_loglevel_trace, kComponent, "flush", __FILE__, __LINE__,
                  "Http request (sync): name=%s", name_.c_str());
      transfer::ExecutorImpl executor(Session::getInstance().getTransferEngine());
      // The responder is empty because this task waits for the answer itself, holding the queue
      // meanwhile.
      std::shared_ptr<transfer::RequestHandle> handle =
          transfer::performRequestWithBasicResponder(executor, request_, [] {});
      setCurrentRequest(handle);
      const http::Response response = handle->waitForResponse();
      error_ = response.error;
      logHTTPResponse(response, name_);
      if (error_) break;
      if (onError && !invalidEvents_.empty()) {
        exceptionSafeWrapper([&] { onError(kNoError, {}, invalidEvents_); });
      }
      store_->pop(batchSize_);
    }
  } catch (...) {
    error_ = logExceptionAndReturnErrorCode(kComponent,
                                            CallContext(kComponent, __FILE__, "flush", __LINE__));
  }
  // Copied before busy_ is cleared, as the next holder of the flag may reset error_ at once.
  const std::error_code result = error_;
  setCurrentRequest(nullptr);
  busy_ = false;
  if (result) {
    MERIDOT_LOG(meridot_loglevel_error, kComponent, "flush", __FILE__, __LINE__,
                "flush failed for name=%swith code=%d error=%s", name_.c_str(), result.value(),
                result.message().c_str());
  } else {
    MERIDOT_LOG(meridot_loglevel_info, kComponent, "flush", __FILE__, __LINE__,
                "flush succeeded for name=%s", name_.c_str());
  }
  return result;
}

void Pipeline::directPostAsync(std::string payload) {
  // Moves the work to the queue, where directPosts_ and its counter are used without a lock.
  SerialQueue::enqueue([this, payload = std::move(payload)] { directPost(payload); });
}

void Pipeline::directPost(const std::string& payload) {
  http::Request request = doCreateRequest(doBatch(doPostProcess({payload})));
  const uint64_t number = ++directPostCount_;
  auto found = directPosts_.find(number);
  if (found != directPosts_.end() && found->second.handle) {
    MERIDOT_LOG(meridot_loglevel_warn, kComponent, "directPost", __FILE__, __LINE__,
                "too many non-batch outstanding http requests, dropping event");
    return;
  }
  MERIDOT_LOG(meridot_loglevel_info, kComponent, "directPost", __FILE__, __LINE__,
              "Http request: name=%s", name_.c_str());
  transfer::ExecutorImpl executor(Session::getInstance().getTransferEngine());
  // The responder only enqueues, so the entry is in the map before onDirectPostDone looks it up.
  // The payload is kept in its unprocessed form both here, for the destructor, and in the lambda,
  // for onDirectPostDone; a later batch post-processes it again from the start.
  directPosts_[number] = {transfer::performRequestWithBasicResponder(
                              executor, request,
                              [this, number, payload] {
                                SerialQueue::enqueue(
                                    [this, number, payload] { onDirectPostDone(number, payload); });
                              }),
                          payload};
}

void Pipeline::onDirectPostDone(uint64_t number, const std::string& payload) {
  const std::shared_ptr<transfer::RequestHandle> handle = directPosts_.at(number).handle;
  const http::Response response = handle->response();
  logHTTPResponse(response, name_);
  // The local handle outlives the erased entry, and `payload` refers to the lambda's copy rather
  // than the entry's, so both remain valid below.
  directPosts_.erase(number);
  if (response.error) save(payload);  // leaves later with a batch
}

void Pipeline::stopOutstandingTransfers() {
  MERIDOT_LOG(meridot_loglevel_debug, kComponent, "stopOutstandingTransfers", __FILE__, __LINE__,
              "Stop outstanding network transfers: name=%s", name_.c_str());
  if (std::shared_ptr<transfer::RequestHandle> handle = getCurrentRequest()) {
    handle->cancel();
    handle->waitForResponse();
  }
  // The queue has stopped: a post listed here was never settled, and one that
  // got no answer goes back to the store instead of being lost.
  for (auto& entry : directPosts_) {
    if (!entry.second.handle) continue;
    entry.second.handle->cancel();
    // A post that had succeeded before the cancel reports no error and is not stored a second
    // time. The push bypasses save(), whose kickStart has no place while the line is closing.
    if (entry.second.handle->waitForResponse().error) {
      exceptionSafeWrapper([&] { doPush(doEncrypt(entry.second.payload)); });
    }
  }
}

}  // namespace meridot
