/*
 * The thread that moves the slot from 0 to 1 creates the instance; the others poll until another
 * value replaces the 1.
 */
#include "analytics/meridot-internal/meridot-core/utils/LazyInstance.h"

#include <chrono>
#include <thread>

namespace meridot::internal {

bool needsLazyInstance(std::atomic<long>* slot) {
  long expected = 0;
  if (slot->compare_exchange_strong(expected, 1)) return true;
  while (slot->load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return false;
}

void completeLazyInstance(std::atomic<long>* slot, long instance, void (*)(void*), void*) {
  // Releases the threads sleeping in needsLazyInstance.
  slot->store(instance);
}

}  // namespace meridot::internal
