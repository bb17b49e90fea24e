#pragma once
// Auto-reset events: a thread waits on its event with a time-out in
// milliseconds, another thread sets it. Each set releases at most one waiter.

#include <pthread.h>

#include <cstdint>

// Opaque handle of an event, owned by the caller from CreateEvnt to DestroyEvent.
typedef void* KIVA_Event_t;

namespace KIVAUtils {

// The object behind a KIVA_Event_t. Made only through EventUtils::CreateEvnt.
class KIVAEventsIntl {
 public:
  KIVAEventsIntl() = default;
  ~KIVAEventsIntl() = default;
  KIVAEventsIntl(const KIVAEventsIntl&) = delete;
  KIVAEventsIntl& operator=(const KIVAEventsIntl&) = delete;

  // 0 on success, else the system's error number.
  int CreateEvntIntl();
  void SetEvntIntl();
  void ResetEvntIntl();
  // Result as EventUtils::WaitforEvent.
  int32_t WaitforEvntIntl(int64_t timeoutMs);
  void CloseHandleIntl();

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  bool reset_ = true;  // true while not signalled
};

class EventUtils {
 public:
  // A new event, not signalled; null when it cannot be made.
  static KIVA_Event_t CreateEvnt();
  // Signals the event and wakes one waiter; a signal nobody waits for stays
  // until the next wait consumes it.
  static void SetEvnt(KIVA_Event_t event);
  static void ResetEvnt(KIVA_Event_t event);
  // Waits up to timeoutMs (-1: without limit): 0 signalled, 1 timed out, 2 error
  // or null handle. Every wait that ends leaves the event not signalled. Other
  // negative time-outs are refused with 2 and leave the event as it was.
  static int32_t WaitforEvent(KIVA_Event_t event, int64_t timeoutMs);
  // 0 destroyed, -1 null handle. No other thread may still use the handle.
  static int32_t DestroyEvent(KIVA_Event_t event);
};

}  // namespace KIVAUtils
