#pragma once
// Adaptive connection control: samples a download's throughput a few times a
// second, keeps rolling averages and their spread, and proposes removing a
// connection, keeping the count, or adding one. When the speed has been flat
// for a while it probes with a trial change and keeps it only if the speed
// answers. Runs entirely on the download's manager thread.

#include <cstdint>
#include <functional>
#include <string>

#include "download/engine/Private.h"

enum adaptiveAction : int32_t {
  ADAPTIVE_DAMP = 0,
  ADAPTIVE_NOP = 1,
  ADAPTIVE_EXCITE = 2,
  ADAPTIVE_PROBE_EXCITE = 3,
  ADAPTIVE_PROBE_DAMP = 4,
};

// Handed to the INTERCEPT_ADAPTIVE_STATS intercepts at every adaptive step.
struct AdaptiveAnalyticsRecord {
  uint64_t averageSpeed = 0;
  uint64_t previousAverageSpeed = 0;
  uint64_t variance = 0;
  std::string reportedAction;
  std::string secondReportedAction;
  std::string queueState;
  std::string divergence;
  bool stable = false;
};

class DLEAnalyzer {
 public:
  // What the analyzer reads of its download (the download manager).
  class Source {
   public:
    // Every byte the download's jobs have read so far.
    virtual uint64_t getDownloadedBytes() = 0;
    virtual uint32_t getFileWritingJobCount() = 0;
    virtual void sendAdaptiveStats(AdaptiveAnalyticsRecord& record) = 0;

   protected:
    ~Source() = default;
  };
  // Seconds since the epoch; the default reads the system clock.
  using Clock = std::function<uint64_t()>;

  static constexpr int kRing = 8;

  explicit DLEAnalyzer(Source* manager, Clock clock = Clock());

  bool sampleDLEState();
  bool sampleDownloadSpeed(uint32_t sampleCount);
  adaptiveAction calculateNextAction(bool& stable);
  adaptiveAction getActionWithRespectToDownloadSpeed(bool& stable);
  void setLastAction(adaptiveAction action) { lastAction_ = action; }
  void sendAnalyticsData();
  static std::string getStringVal(adaptiveAction action);

  // One adaptive step of the manager with `active` connections of at most
  // `maximum`: samples, reports, and (with adaptive control on) decides.
  // Answers -1 to remove a connection, +1 to add one, 0 to keep the count.
  int32_t adaptiveStep(uint32_t active, uint32_t maximum, bool adaptiveOn,
                       uint64_t& samplesSinceMove);

  adaptiveAction getLastAction() const { return lastAction_; }
  uint64_t getAverageSpeed() const { return averageSpeed_; }
  uint64_t getVariance() const { return variance_; }
  uint32_t getSampleCount() const { return sampleCount_; }
  AdaptiveAnalyticsRecord makeRecord() const;

 private:
  adaptiveAction lastAction_ = ADAPTIVE_EXCITE;
  int32_t ringIndex_ = kRing - 1;
  uint32_t sampleCount_ = 0;
  adaptiveAction reportedAction_ = ADAPTIVE_NOP;
  adaptiveAction secondReportedAction_ = ADAPTIVE_NOP;
  int32_t queueState_ = 1;
  uint64_t speedRing_[kRing] = {};
  uint64_t averageRing_[kRing] = {};
  uint64_t previousSampleTime_ = 0;
  std::string divergence_;
  bool stable_ = false;
  uint64_t previousBytes_ = 0;
  uint64_t speedSum_ = 0;
  uint64_t averageSpeed_ = 0;
  uint64_t averageSum_ = 0;
  uint64_t averageSquareSum_ = 0;
  uint64_t meanOfAverages_ = 0;
  uint64_t meanOfSquares_ = 0;
  uint64_t variance_ = 0;
  uint64_t previousAverageSpeed_ = 0;
  uint32_t stabilityCount_ = 0;
  adaptiveAction lastProbe_ = ADAPTIVE_PROBE_EXCITE;
  Source* manager_;
  Clock clock_;
};
