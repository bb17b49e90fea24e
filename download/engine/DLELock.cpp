/*
 * Wraps a pthread mutex so that callers need not check results: init comes before the first
 * acquireLock, deleteLock after the last freeLock.
 */
#include "download/engine/DLELock.h"

#include <unistd.h>

#include "download/engine/dleLogger.h"

namespace {
void fail(int rc, const char* text, int status) {
  DLELog(kiva::ERROR, "%s (%d)", text, rc);
  // _exit runs no exit handlers or static destructors. A waiting parent sees only the low eight
  // bits, so -21 arrives as 235.
  _exit(status);
}
}  // namespace

void DLELock::init() {
  if (int rc = pthread_mutex_init(&mutex_, nullptr)) fail(rc, "Error initializing mutex", -21);
}
void DLELock::acquireLock() {
  if (int rc = pthread_mutex_lock(&mutex_)) fail(rc, "Error acquiring mutex", -22);
}
void DLELock::freeLock() {
  if (int rc = pthread_mutex_unlock(&mutex_)) fail(rc, "Error releasing mutex", -23);
}
void DLELock::deleteLock() {
  if (int rc = pthread_mutex_destroy(&mutex_)) fail(rc, "Error deleting mutex", -24);
}
