#pragma once
// The slot behind the SDK's process-wide singletons: 0 = no instance,
// 1 = being created, any other value = the instance's address.

#include <atomic>

namespace meridot::internal {

// True when the caller must create the instance and publish it with
// completeLazyInstance; otherwise returns once the instance is in the slot.
bool needsLazyInstance(std::atomic<long>* slot);
// Publishes the instance. `destroy` and `argument` are accepted and not
// registered: the owner destroys the instance itself.
void completeLazyInstance(std::atomic<long>* slot, long instance, void (*destroy)(void*),
                          void* argument);

}  // namespace meridot::internal
