#pragma once
// How a response reaches its caller bit by bit (Responder), and the
// responder that gathers a whole response (BasicResponder).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <system_error>

#include "analytics/meridot-internal/meridot-core/http/Http.h"

namespace meridot::http {

class Responder {
 public:
  virtual ~Responder() = default;
  virtual void onStatusCode(Status status) = 0;
  virtual void onHeaders(const HeaderMap& headers) = 0;
  virtual void onBodyChunk(uint64_t offset, const char* data, size_t length) = 0;
  // False asks the transfer to cancel.
  virtual bool onProgress(uint64_t done, uint64_t total) = 0;
  // The exchange ended normally (any HTTP status).
  virtual void onCompletion() = 0;
  // The exchange failed, was cancelled or could not start.
  virtual void onError(std::error_code error) = 0;
};

class BasicResponder : public Responder {
 public:
  using ResponseFunction = std::function<void(const Response&)>;
  using ErrorFunction = std::function<void(const std::error_code&)>;

  BasicResponder(ResponseFunction onResponse, ErrorFunction onError)
      : onResponse_(std::move(onResponse)), onError_(std::move(onError)) {}

  void onStatusCode(Status status) override { response_.setStatus(status); }
  void onHeaders(const HeaderMap& headers) override { response_.addHeaders(headers); }
  void onBodyChunk(uint64_t offset, const char* data, size_t length) override {
    response_.addBodyChunk(static_cast<size_t>(offset), data, length);
  }
  bool onProgress(uint64_t, uint64_t) override { return true; }
  void onCompletion() override { onResponse_(response_); }
  void onError(std::error_code error) override {
    response_.setError(error);
    onError_(error);
  }

 private:
  ResponseFunction onResponse_;
  ErrorFunction onError_;
  Response response_{Status::None};
};

}  // namespace meridot::http
