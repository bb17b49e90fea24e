#pragma once
// meridot::transfer::getEntity: runs `request` with a JsonResponder; on
// success the parsed entity is copied into `out` and the response stored in
// the returned handle, on failure the response with its error is stored.
// Nothing is written once the caller has let go of the handle.

#include <memory>

#include "analytics/meridot-internal/meridot-core/http/JsonResponder.h"
#include "analytics/meridot-internal/meridot-core/transfer/Transfer.h"

namespace meridot::transfer {

template <typename Entity, typename Parser>
std::shared_ptr<RequestHandle> getEntity(Executor& executor, const http::Request& request,
                                         Entity& out) {
  auto handle = std::make_shared<RequestHandle>(request);
  std::weak_ptr<RequestHandle> weak = handle;
  Entity* target = &out;
  auto responder = std::make_unique<http::JsonResponder<Entity, Parser>>(
      [weak, target](const Entity& entity, const http::Response& response) {
        if (auto h = weak.lock()) {
          *target = entity;
          h->setResponse(response);
        }
      },
      [weak](const std::error_code&, const http::Response& response) {
        if (auto h = weak.lock()) h->setResponse(response);
      });
  http::Responder& active = *responder;
  handle->setResponder(std::move(responder));
  handle->setContext(executor.executeWithSynchronousContext(request, active));
  return handle;
}

}  // namespace meridot::transfer
