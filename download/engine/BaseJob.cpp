/*
 * Moves a job between states on request; pause and resume refuse a job that is cancelled, stopped
 * or completed, and terminate accepts any.
 */
#include "download/engine/BaseJob.h"

#include "download/engine/dleLogger.h"

bool BaseJob::pauseJob() {
  const int32_t s = state.load();
  if (s == CANCEL_REQUESTED_STATE || s == STOPPED_STATE || s == COMPLETED_STATE) {
    DLELog(kiva::INFO, "BaseJob::pauseJob: job is either stopped or getting stopped");
    return false;
  }
  state.store(s == RUNNING_STATE ? PAUSE_REQUESTED_STATE : IDLE_STATE);
  return true;
}

bool BaseJob::resumeJob() {
  const int32_t s = state.load();
  if (s == CANCEL_REQUESTED_STATE || s == STOPPED_STATE || s == COMPLETED_STATE) {
    DLELog(kiva::INFO, "BaseJob::resumeJob : job is either stopped or getting stopped");
    return false;
  }
  state.store(RUNNING_STATE);
  return true;
}

bool BaseJob::terminateJob() {
  const int32_t s = state.load();
  // A finished job goes straight to STOPPED_STATE; any other only gets the request, so true does
  // not mean it has ended.
  state.store(s == STOPPED_STATE || s == COMPLETED_STATE ? STOPPED_STATE : CANCEL_REQUESTED_STATE);
  return true;
}
