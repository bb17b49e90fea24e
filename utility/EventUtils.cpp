#include "utility/EventUtils.h"

#include <errno.h>
#include <time.h>

#include <new>

#include "utility/LogHooks.h"

namespace KIVAUtils {

int KIVAEventsIntl::CreateEvntIntl() {
  int rc = pthread_mutex_init(&mutex_, nullptr);
  if (rc != 0) {
    UtilLog(nullptr, 50, "KIVAEventsIntl", "Failed to initialise the Mutex");
    return rc;
  }
  // Time-outs run on the monotonic clock, so that a change of the wall clock
  // neither shortens nor stretches a wait.
  pthread_condattr_t attributes;
  rc = pthread_condattr_init(&attributes);
  if (rc == 0) {
    rc = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (rc == 0) rc = pthread_cond_init(&condition_, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  if (rc != 0) {
    UtilLog(nullptr, 50, "KIVAEventsIntl", "Failed to initialise the Condition Variable");
    pthread_mutex_destroy(&mutex_);
    return rc;
  }
  pthread_mutex_lock(&mutex_);
  reset_ = true;
  pthread_mutex_unlock(&mutex_);
  return 0;
}

void KIVAEventsIntl::SetEvntIntl() {
  pthread_mutex_lock(&mutex_);
  reset_ = false;
  pthread_cond_signal(&condition_);
  pthread_mutex_unlock(&mutex_);
}

void KIVAEventsIntl::ResetEvntIntl() {
  pthread_mutex_lock(&mutex_);
  reset_ = true;
  pthread_mutex_unlock(&mutex_);
}

int32_t KIVAEventsIntl::WaitforEvntIntl(int64_t timeoutMs) {
  if (timeoutMs < -1) return 2;
  // One deadline for the whole wait: a spurious wake-up waits only for the
  // time that is left.
  timespec deadline{};
  if (timeoutMs >= 0) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  if (pthread_mutex_lock(&mutex_) != 0) return 2;
  int32_t result = 0;
  while (reset_) {
    const int rc = timeoutMs == -1 ? pthread_cond_wait(&condition_, &mutex_)
                                   : pthread_cond_timedwait(&condition_, &mutex_, &deadline);
    // A signal that arrives together with the time-out is still a signal.
    if (!reset_) break;
    if (rc == ETIMEDOUT) {
      result = 1;
      break;
    }
    if (rc != 0) {
      result = 2;
      break;
    }
  }
  // Consumed within the same hold that ended the wait, so no SetEvnt is lost
  // between the wake-up and the reset.
  reset_ = true;
  pthread_mutex_unlock(&mutex_);
  return result;
}

void KIVAEventsIntl::CloseHandleIntl() {
  pthread_mutex_destroy(&mutex_);
  pthread_cond_destroy(&condition_);
}

KIVA_Event_t EventUtils::CreateEvnt() {
  auto* event = new (std::nothrow) KIVAEventsIntl();
  if (event && event->CreateEvntIntl() == 0) return event;
  delete event;
  UtilLog(nullptr, 40, "KIVAEvents", "Failed in CreateEvnt");
  return nullptr;
}

void EventUtils::SetEvnt(KIVA_Event_t event) {
  if (!event) {
    UtilLog(nullptr, 50, "KIVAEvents", "NULL KIVA_Event_t object passed in SetEvnt ");
    return;
  }
  static_cast<KIVAEventsIntl*>(event)->SetEvntIntl();
}

void EventUtils::ResetEvnt(KIVA_Event_t event) {
  if (!event) {
    UtilLog(nullptr, 50, "KIVAEvents", "NULL KIVA_Event_t object passed in ResetEvnt ");
    return;
  }
  static_cast<KIVAEventsIntl*>(event)->ResetEvntIntl();
}

int32_t EventUtils::WaitforEvent(KIVA_Event_t event, int64_t timeoutMs) {
  if (!event) {
    UtilLog(nullptr, 50, "KIVAEvents", "NULL KIVA_Event_t object passed in WaitforEvent ");
    return 2;
  }
  return static_cast<KIVAEventsIntl*>(event)->WaitforEvntIntl(timeoutMs);
}

int32_t EventUtils::DestroyEvent(KIVA_Event_t event) {
  if (!event) {
    UtilLog(nullptr, 50, "KIVAEvents", "NULL KIVA_Event_t object passed in DestroyEvent ");
    return -1;
  }
  auto* intl = static_cast<KIVAEventsIntl*>(event);
  intl->CloseHandleIntl();
  delete intl;
  return 0;
}

}  // namespace KIVAUtils
