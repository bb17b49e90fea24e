/*
 * Turns byte counts into a smoothed speed, and that speed into advice to add or drop a connection.
 * adaptiveStep samples, reports and, after enough samples, has calculateNextAction compare the
 * average with the one kept from the last speed decision. lastAction_ links the decisions, since
 * the same change in speed means different things after adding and after removing a connection.
 */
#include "download/engine/DLEAnalyzer.h"

#include <ctime>

#include "download/engine/DLELog.h"

namespace {
bool isProbe(adaptiveAction a) { return a == ADAPTIVE_PROBE_EXCITE || a == ADAPTIVE_PROBE_DAMP; }
}  // namespace

DLEAnalyzer::DLEAnalyzer(Source* manager, Clock clock)
    : manager_(manager), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return static_cast<uint64_t>(std::time(nullptr)); };
}

std::string DLEAnalyzer::getStringVal(adaptiveAction action) {
  switch (action) {
    case ADAPTIVE_DAMP: return "DAMP";
    case ADAPTIVE_EXCITE: return "EXCITE";
    case ADAPTIVE_PROBE_EXCITE: return "PROBE_EXCITE";
    case ADAPTIVE_PROBE_DAMP: return "PROBE_DAMP";
    case ADAPTIVE_NOP:
    default: return "NOP";
  }
}

bool DLEAnalyzer::sampleDLEState() {
  // ringIndex_ starts at kRing - 1, so the first sample lands in slot 0.
  ringIndex_ = (ringIndex_ + 1) % kRing;
  if (sampleCount_ < kRing) ++sampleCount_;
  return sampleDownloadSpeed(sampleCount_);
}

bool DLEAnalyzer::sampleDownloadSpeed(uint32_t n) {
  const uint64_t now = clock_();
  const uint64_t total = manager_ ? manager_->getDownloadedBytes() : 0;
  // Stays 0 when the clock still shows the last sample's second; the baseline is then kept, so
  // those bytes count in the next interval.
  uint64_t speed = 0;
  if (previousSampleTime_ == 0) {
    previousSampleTime_ = now;
    previousBytes_ = total;
  } else if (now != previousSampleTime_) {
    // 6,000,000 bytes in 2 seconds give 3000. A clock or byte total that went backwards would wrap
    // the unsigned subtraction, so it only moves the baseline.
    if (now > previousSampleTime_ && total >= previousBytes_)
      speed = (total - previousBytes_) / (now - previousSampleTime_) / 1000;
    previousSampleTime_ = now;
    previousBytes_ = total;
  }
  if (n == 0) n = 1;
  speedSum_ -= speedRing_[ringIndex_];
  speedRing_[ringIndex_] = speed;
  speedSum_ += speed;
  averageSpeed_ = speedSum_ / n;

  // This second ring holds the averages, so the variance measures how the smoothed speed moves,
  // not the raw samples.
  const uint64_t old = averageRing_[ringIndex_];
  averageSum_ -= old;
  averageSquareSum_ -= old * old;
  averageRing_[ringIndex_] = averageSpeed_;
  averageSum_ += averageSpeed_;
  averageSquareSum_ += averageSpeed_ * averageSpeed_;
  meanOfAverages_ = averageSum_ / n;
  meanOfSquares_ = averageSquareSum_ / n;
  // Averages of 90 and 110 give 10100 - 10000 = 100.
  variance_ = meanOfSquares_ - meanOfAverages_ * meanOfAverages_;
  return true;
}

adaptiveAction DLEAnalyzer::calculateNextAction(bool& stable) {
  stable = false;
  stable_ = false;
  secondReportedAction_ = ADAPTIVE_NOP;
  if (manager_ && manager_->getFileWritingJobCount() > 500) {
    // The disk falls behind: fewer connections whatever the speed says.
    queueState_ = 0;
    lastAction_ = ADAPTIVE_DAMP;
    stable = stable_ = true;
    return ADAPTIVE_DAMP;
  }
  queueState_ = 1;
  adaptiveAction answer = getActionWithRespectToDownloadSpeed(stable);
  return stable ? answer : ADAPTIVE_NOP;
}

adaptiveAction DLEAnalyzer::getActionWithRespectToDownloadSpeed(bool& stable) {
  const uint64_t t = static_cast<uint64_t>(static_cast<double>(meanOfAverages_) * 0.1);
  // Compares squares to avoid a root: at a mean of 1000, a variance above 10000 means the speed
  // has not settled, and no decision is stored.
  if (variance_ > t * t) {
    stable = false;
    return ADAPTIVE_NOP;
  }
  // The band that counts as equal is narrower after a probe: from 1000 it runs from 900 to 1100
  // normally, from 950 to 1050 after a probe.
  const double share = isProbe(lastAction_) ? 0.05 : 0.1;
  const uint64_t d = static_cast<uint64_t>(static_cast<double>(previousAverageSpeed_) * share);
  const uint64_t c = averageSpeed_;
  const uint64_t p = previousAverageSpeed_;
  adaptiveAction answer = ADAPTIVE_NOP;
  adaptiveAction next = lastAction_;
  const bool known = lastAction_ >= ADAPTIVE_DAMP && lastAction_ <= ADAPTIVE_PROBE_DAMP;

  if (c > p + d) {
    divergence_ = "Positive Divergence";
    stabilityCount_ = 0;
    // A rise confirms the last direction, and a confirmed probe goes on as a plain action.
    if (lastAction_ == ADAPTIVE_DAMP || lastAction_ == ADAPTIVE_PROBE_DAMP) {
      answer = next = ADAPTIVE_DAMP;
    } else if (known) {
      answer = next = ADAPTIVE_EXCITE;
    }
  } else if (c + d < p) {
    divergence_ = "negative Divergence";
    stabilityCount_ = 0;
    // A drop reverses the last move. Undoing a probe leaves NOP behind, so the undoing is not
    // judged as a move of its own.
    switch (lastAction_) {
      case ADAPTIVE_DAMP: answer = next = ADAPTIVE_EXCITE; break;
      case ADAPTIVE_NOP:
      case ADAPTIVE_EXCITE: answer = next = ADAPTIVE_DAMP; break;
      case ADAPTIVE_PROBE_EXCITE: answer = ADAPTIVE_DAMP; next = ADAPTIVE_NOP; break;
      case ADAPTIVE_PROBE_DAMP: answer = ADAPTIVE_EXCITE; next = ADAPTIVE_NOP; break;
      default: break;
    }
  } else {
    divergence_ = "Equal Divergence";
    if (lastAction_ == ADAPTIVE_NOP) {
      ++stabilityCount_;
      DLE_TRACE("the stability count is %d", static_cast<int>(stabilityCount_));
    } else {
      stabilityCount_ = 0;
    }
    switch (lastAction_) {
      case ADAPTIVE_DAMP:
      case ADAPTIVE_PROBE_DAMP: answer = next = ADAPTIVE_DAMP; break;
      case ADAPTIVE_NOP:
        // The second flat decision at NOP starts a trial. lastProbe_ alternates the direction and
        // begins at PROBE_EXCITE, so the first trial removes a connection.
        if (stabilityCount_ >= 2 && lastProbe_ == ADAPTIVE_PROBE_EXCITE) {
          answer = ADAPTIVE_DAMP;
          next = lastProbe_ = ADAPTIVE_PROBE_DAMP;
          DLE_TRACE("probe damping the system - %d", static_cast<int>(stabilityCount_));
          stabilityCount_ = 0;
        } else if (stabilityCount_ >= 2) {
          answer = ADAPTIVE_EXCITE;
          next = lastProbe_ = ADAPTIVE_PROBE_EXCITE;
          DLE_TRACE("probe exciting the system - %d", static_cast<int>(stabilityCount_));
          stabilityCount_ = 0;
        } else {
          answer = next = ADAPTIVE_NOP;
        }
        break;
      // With the speed level, a connection added by a plain excite stays, while one added by a
      // probe is taken out again.
      case ADAPTIVE_EXCITE: answer = next = ADAPTIVE_NOP; break;
      case ADAPTIVE_PROBE_EXCITE: answer = ADAPTIVE_DAMP; next = ADAPTIVE_NOP; break;
      default: break;
    }
  }
  lastAction_ = next;
  previousAverageSpeed_ = c;
  // Can differ from the answer: a damping probe returns DAMP but is reported as PROBE_DAMP.
  reportedAction_ = lastAction_;
  stable = stable_ = true;
  return answer;
}

AdaptiveAnalyticsRecord DLEAnalyzer::makeRecord() const {
  AdaptiveAnalyticsRecord record;
  record.averageSpeed = averageSpeed_;
  record.previousAverageSpeed = previousAverageSpeed_;
  record.variance = variance_;
  record.reportedAction = getStringVal(reportedAction_);
  record.secondReportedAction = getStringVal(secondReportedAction_);
  record.queueState = queueState_ == 1 ? "NOP" : "DAMP";
  record.divergence = divergence_;
  record.stable = stable_;
  return record;
}

void DLEAnalyzer::sendAnalyticsData() {
  AdaptiveAnalyticsRecord record = makeRecord();
  if (manager_) manager_->sendAdaptiveStats(record);
}

int32_t DLEAnalyzer::adaptiveStep(uint32_t active, uint32_t maximum, bool adaptiveOn,
                                  uint64_t& samplesSinceMove) {
  ++samplesSinceMove;
  sampleDLEState();
  // Sent before deciding, so the record carries the action of an earlier decision.
  sendAnalyticsData();
  if (!adaptiveOn) return 0;
  // With 8 active connections the limit is 8 / 4 + 4 = 6, so the seventh sample is the first that
  // may decide.
  if (samplesSinceMove <= active / 4 + 4) return 0;
  bool stable = false;
  adaptiveAction action = calculateNextAction(stable);
  // An unsettled speed leaves the counter as it is, so the next sample tries again.
  if (!stable) return 0;
  samplesSinceMove = 0;
  if (action == ADAPTIVE_DAMP) {
    if (active > 1) {
      DLE_INFO("decrementing the thread count. now the active thread count is %d",
               static_cast<int>(active - 1));
      return -1;
    }
    // The last connection stays; NOP keeps the next decision from judging a removal that did not
    // happen.
    setLastAction(ADAPTIVE_NOP);
  } else if (action == ADAPTIVE_EXCITE) {
    if (active < maximum) {
      DLE_INFO("incrementing the thread. now the active thread count is %d",
               static_cast<int>(active + 1));
      return 1;
    }
    setLastAction(ADAPTIVE_NOP);
  }
  return 0;
}
