#pragma once
// meridot::http::JsonResponder: gathers a response and, for a 2xx status,
// parses its body into a fresh Entity with a fresh Parser(Entity&) through
// the streaming parser. A 400-599 status, a parse error or a transfer error
// goes to the error function with the response as gathered; any other
// status is logged and calls neither function.

#include <functional>
#include <memory>
#include <system_error>

#include "analytics/meridot-internal/meridot-core/http/Responder.h"
#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot::http {

template <typename Entity, typename Parser>
class JsonResponder : public Responder {
 public:
  using SuccessFunction = std::function<void(const Entity&, const Response&)>;
  // The response carries the error.
  using ErrorFunction = std::function<void(const std::error_code&, const Response&)>;

  JsonResponder(SuccessFunction onSuccess, ErrorFunction onError)
      : onSuccess_(std::move(onSuccess)), onError_(std::move(onError)) {}

  void onStatusCode(Status status) override { response_.setStatus(status); }
  void onHeaders(const HeaderMap& headers) override { response_.addHeaders(headers); }
  void onBodyChunk(uint64_t offset, const char* data, size_t length) override {
    response_.addBodyChunk(static_cast<size_t>(offset), data, length);
  }
  bool onProgress(uint64_t, uint64_t) override { return true; }

  void onCompletion() override {
    const auto code = static_cast<uint32_t>(response_.status);
    if (code >= 400 && code < 600) {
      onError_(response_.error, response_);
      return;
    }
    if (code < 200 || code > 299) {
      MERIDOT_LOG(meridot_loglevel_error, "http", "onCompletion", __FILE__, __LINE__,
                  "HTTP status %u was neither success nor failure. We expect redirection to be "
                  "handled transparently by the HTTP library",
                  code);
      return;
    }
    Entity entity;
    std::error_code parsed = JsonStreamParser::parse(response_.body, std::make_shared<Parser>(entity));
    if (parsed) {
      response_.setError(parsed);
      onError_(parsed, response_);
      return;
    }
    onSuccess_(entity, response_);
  }

  void onError(std::error_code error) override {
    response_.setError(error);
    onError_(error, response_);
  }

 private:
  SuccessFunction onSuccess_;
  ErrorFunction onError_;
  Response response_{Status::None};
};

}  // namespace meridot::http
