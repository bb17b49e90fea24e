/*
 * Plays the caller's side of one transfer: it answers the engine's questions from requestHeaders
 * and requestBody and logs the callbacks as lines of text. Those two fields are read without the
 * lock, so a test fills them in before it sends. Response headers are kept apart from the log,
 * which only notes that they came.
 */
#pragma once
// A TransferResponder that records every call the engine makes on it, with
// the request headers and body it serves.

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/transfer/TransferEngine.h"

namespace meridot::testing {

class RecordingTransfer : public transfer::TransferResponder {
 public:
  http::HeaderMap requestHeaders;
  std::string requestBody;
  bool throwOnCompletion = false;

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  http::HeaderMap responseHeaders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responseHeaders_;
  }

  void onCompletion() override {
    add("completion");
    // Thrown after the line is recorded, so calls() still shows that the completion arrived.
    if (throwOnCompletion) throw std::runtime_error("responder failed");
  }
  void onCancellation() override { add("cancellation"); }
  void onError(std::error_code error, std::string message) override {
    add("error " + std::to_string(error.value()) + " " + message);
  }
  void onAddHeaders(http::HeaderMap& headers) override {
    add("headers");
    headers = requestHeaders;
  }
  void onRequestBodyContentLength(uint64_t* length) override {
    add("length");
    *length = requestBody.size();
  }
  void onRequestBody(uint64_t offset, char* buffer, uint64_t* written, uint64_t capacity) override {
    add("body " + std::to_string(offset));
    // Gives what is left, up to capacity: for a 13 byte body, offset 8 and capacity 10 give 5, and
    // offset 13 gives 0.
    uint64_t n = offset >= requestBody.size() ? 0 : std::min<uint64_t>(capacity, requestBody.size() - offset);
    requestBody.copy(buffer, n, offset);
    *written = n;
  }
  void onStatusLine(std::string line, http::Status status, std::string reason) override {
    add("status " + line + "|" + std::to_string(static_cast<int>(status)) + "|" + reason);
  }
  void onResponseHeaders(const http::HeaderMap& headers) override {
    {
      // This scope ends the lock before add() takes the same mutex, which is not recursive;
      // holding it across that call would deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      responseHeaders_ = headers;
    }
    add("response headers");
  }
  void onResponseBody(uint64_t offset, const char* data, uint64_t length) override {
    add("response body " + std::to_string(offset) + " " + std::string(data, length));
  }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  http::HeaderMap responseHeaders_;
};

}  // namespace meridot::testing
