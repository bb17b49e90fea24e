/*
 * Turns the http callbacks, apart from onProgress, into lines of text in the order they arrive, so
 * a test can compare a whole exchange with a list of strings. The held callback records its line
 * first and then blocks its own thread in wait(), so calls() already shows it while holding() is
 * true. A release is one-way: later calls of the held kind pass straight through.
 */
#pragma once
// An http::Responder that records its calls under a lock and can hold a
// call (headers or a body chunk) until the test releases it, so a test can
// keep a host callback in progress.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/http/Responder.h"

namespace meridot::testing {

class RecordingResponder : public http::Responder {
 public:
  enum class Hold { kNothing, kHeaders, kBody };
  explicit RecordingResponder(Hold hold = Hold::kNothing) : hold_(hold) {}

  void onStatusCode(http::Status status) override {
    add("status " + std::to_string(static_cast<int>(status)));
  }
  void onHeaders(const http::HeaderMap& headers) override {
    add("headers " + std::to_string(headers.size()));
    if (hold_ == Hold::kHeaders) wait();
  }
  void onBodyChunk(uint64_t offset, const char* data, size_t length) override {
    add("chunk " + std::to_string(offset) + " " + std::string(data, length));
    if (hold_ == Hold::kBody) wait();
  }
  bool onProgress(uint64_t, uint64_t) override { return true; }
  void onCompletion() override {
    ++ends;
    add("completion");
  }
  void onError(std::error_code error) override {
    ++ends;
    add("error " + std::string(error.category().name()) + ":" + std::to_string(error.value()));
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool holding() const { return held_.load(); }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    condition_.notify_all();
  }
  std::atomic<int> ends{0};

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  void wait() {
    // Set before the lock is taken, so holding() can turn true just before the thread sleeps. A
    // release() in that gap is not lost, because the predicate reads released_ under the mutex.
    held_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return released_; });
    held_ = false;
  }

  const Hold hold_;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool released_ = false;
  std::atomic<bool> held_{false};
  std::vector<std::string> calls_;
};

}  // namespace meridot::testing
