#pragma once
// meridot::Pipeline: one event line of the SDK. A folder of on-disk event
// queues (the event store) and the rules that decide when stored events
// leave as a batch: a gzip POST to the ingest service through the session's
// transfer engine, settled by status (retry, give up, or remove).
//
// The line is its own serial queue: every chain step, direct post and the
// drain of flush() run on it one at a time. `busy` is the one lock of a
// chain: whoever set it owns the per-chain members until it clears it.
//
// The owner assigns postProcess, onError and onEmpty after construction;
// an empty one is skipped, except postProcess, which a chain needs once it
// has an event to post.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/EventStore.h"
#include "analytics/meridot-ingest/session/State.h"
#include "analytics/meridot-internal/meridot-core/crypt/Crypt.h"
#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-internal/meridot-core/http/Http.h"
#include "analytics/meridot-internal/meridot-core/http/RetryHandler.h"
#include "analytics/meridot-internal/meridot-core/transfer/Transfer.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"
#include "analytics/tenra/Future.h"

namespace meridot {

class Pipeline : public SerialQueue {
 public:
  using PostProcessFunction = std::function<std::string(const std::string& event, bool anonymous)>;
  using ErrorFunction = std::function<void(std::error_code error,
                                           const std::vector<std::string>& validEvents,
                                           const std::vector<std::string>& invalidEvents)>;
  using EmptyFunction = std::function<void()>;
  // (store name, reason, dropped files, dropped events).
  using PurgeFunction =
      std::function<void(const std::string&, const std::string&, uint64_t, uint64_t)>;

  // The line's name is `baseName` followed by "." and each folder component
  // up to the SDK's data folder. Throws what opening the store throws.
  Pipeline(IngestConfigProvider& provider, Path folder, PurgeFunction onPurge,
           std::string baseName, bool anonymous, bool encrypt, bool validRotation);
  // Off, stops the queue, cancels the posts in flight; removes the folder
  // only when the store is empty.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void changeState(State state);
  // Errors of the store (full, write failure) reach the caller.
  void submitEvent(std::string payload, bool batch);
  // Waits on the caller's thread until no chain is in flight, then drains
  // the store on the line's queue; the future holds the drain's result.
  tenra::future<std::error_code> flush();

  const std::string& name() const { return name_; }
  State state() const { return state_.load(); }
  uint64_t count() const { return store_->count(); }

 private:
  IngestConfigProvider& provider_;

 public:
  PostProcessFunction postProcess;

 private:
  std::atomic<State> state_{State::SaveOnly};
  Path folder_;
  std::string name_;
  Crypt crypt_;
  std::unique_ptr<Queue> store_;

 public:
  ErrorFunction onError;
  EmptyFunction onEmpty;

 private:
  void save(const std::string& payload);
  std::string doEncrypt(const std::string& payload);
  void doPush(const std::string& stored);
  void kickStart(bool useBatchSize);
  template <typename Step>
  void enqueueTask(Step step);
  template <typename Step>
  void runStep(Step step);
  void bailOut();
  void setupBatchTimer();
  void onBatchTimeout();
  void doResetState();
  uint64_t configuredBatchSize() const;

  bool doInitiateRequest();
  void prepareBatch();
  std::vector<std::string> doDecrypt(std::vector<std::string> stored);
  std::vector<std::string> doFilterInvalidEvents(std::vector<std::string> stored,
                                                 std::vector<std::string> decrypted);
  std::vector<std::string> doPostProcess(std::vector<std::string> events);
  std::string doBatch(const std::vector<std::string>& events);
  http::Request doCreateRequest(std::string body);
  void doPostBatch();
  void onNetworkResponse();
  void doFinalizeRequest();
  bool doRetry(const http::Response& response);
  bool waitBeforeRetry(std::chrono::milliseconds delay, uint32_t retries);
  void onRetryTimeout();
  void releaseAbandonedChain();
  void doHandleError();
  std::error_code drain();
  void directPostAsync(std::string payload);
  void directPost(const std::string& payload);
  void onDirectPostDone(uint64_t number, const std::string& payload);
  void stopOutstandingTransfers();

  void setCurrentRequest(std::shared_ptr<transfer::RequestHandle> handle);
  std::shared_ptr<transfer::RequestHandle> getCurrentRequest();

  const bool encrypt_;
  const bool anonymous_;
  const bool compress_ = true;
  std::atomic<bool> busy_{false};

  // Per-chain members: only the holder of busy_ touches them.
  uint64_t batchSize_ = 0;
  std::error_code error_{0, std::system_category()};
  std::vector<std::string> validEvents_;
  std::vector<std::string> invalidEvents_;
  http::Request request_;
  // True once the batch read was sorted into valid and invalid events: only
  // then does giving it up remove it from the store.
  bool sorted_ = false;
  std::mutex currentRequestMutex_;  // the destructor reads it beside the chain
  std::shared_ptr<transfer::RequestHandle> currentRequest_;

  std::unique_ptr<http::RetryHandler> retryHandler_;
  // Set while a retry waits for its timer: whoever clears it first (the
  // timer, or a state change that stopped the timer) continues or releases
  // the chain.
  std::atomic<bool> retryPending_{false};
  bool retryAbandoned_ = false;

  uint64_t directPostCount_ = 0;
  struct DirectPost {
    std::shared_ptr<transfer::RequestHandle> handle;
    std::string payload;
  };
  std::unordered_map<uint64_t, DirectPost> directPosts_;
  Timer timer_;
};

}  // namespace meridot
