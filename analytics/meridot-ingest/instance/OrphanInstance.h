#pragma once
// meridot::OrphanInstance: drains the work folders of the same config GUID
// that nobody holds any more into the owning instance's hooks, one folder at
// a time, while the instance may post; deletes a folder once its five event
// folders are empty, then looks for the next (after 30 minutes when there
// was none).

#include <array>
#include <memory>
#include <set>
#include <string>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/pipeline/Pipeline.h"
#include "analytics/meridot-ingest/session/State.h"
#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"
#include "analytics/meridot-internal/meridot-core/utils/Timer.h"

namespace meridot {

class OrphanInstance {
 public:
  static constexpr int64_t kSearchIntervalMs = 1800000;

  OrphanInstance(IngestConfigProvider& provider, Pipeline::PurgeFunction onPurge,
                 Pipeline::PostProcessFunction postProcess, Pipeline::ErrorFunction onAuthError,
                 Pipeline::ErrorFunction onAnonError);
  ~OrphanInstance();
  OrphanInstance(const OrphanInstance&) = delete;
  OrphanInstance& operator=(const OrphanInstance&) = delete;

  void updateState(State auth, State anon);

 private:
  enum Kind { kMeta = 0, kAuthInvalid, kAuth, kAnonInvalid, kAnon, kKinds };

  void startNewInstance(bool timed);
  void updatePipelineStates();
  void checkIfPipelinesAreEmpty();
  void setupTimer();
  void stopInstance();
  void onEmpty(Kind kind);

  SerialQueue queue_;
  IngestConfigProvider& provider_;
  Pipeline::PurgeFunction onPurge_;
  Pipeline::PostProcessFunction postProcess_;
  Pipeline::ErrorFunction onAuthError_;
  Pipeline::ErrorFunction onAnonError_;
  State authState_ = State::SaveOnly;
  State anonState_ = State::SaveOnly;
  bool stopped_ = true;
  std::array<bool, kKinds> empty_{};
  std::unique_ptr<LockedPath> folder_;
  std::array<std::unique_ptr<Pipeline>, kKinds> lines_;
  // Drained folders whose deletion failed: not taken again before the next
  // timed search, so a failing deletion is not repeated without pause.
  std::set<std::string> undeletable_;
  Timer timer_;
};

}  // namespace meridot
