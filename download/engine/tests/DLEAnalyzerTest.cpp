#include "download/engine/DLEAnalyzer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A download whose byte count and clock the test moves by hand.
class Rig : public DLEAnalyzer::Source {
 public:

  uint64_t getDownloadedBytes() override { return bytes; }
  uint32_t getFileWritingJobCount() override { return fileJobs; }
  void sendAdaptiveStats(AdaptiveAnalyticsRecord& record) override { records.push_back(record); }

  // One sample a second later, kilobytes per second in between.
  void tick(uint64_t kbps) {
    now += 1;
    bytes += kbps * 1000;
    analyzer.sampleDLEState();
  }
  // Steady speed until both rings hold it, and the reference speed set.
  void settle(uint64_t kbps) {
    for (int i = 0; i < 17; ++i) tick(kbps);
    bool stable = false;
    analyzer.calculateNextAction(stable);
    ASSERT_TRUE(stable);
  }

  uint64_t now = 1700000000;
  uint64_t bytes = 0;
  uint32_t fileJobs = 0;
  std::vector<AdaptiveAnalyticsRecord> records;
  DLEAnalyzer analyzer{this, [this] { return now; }};
};

TEST(DLEAnalyzerTest, SpeedIsBytesPerWholeSecondInKilobytesAveragedOverTheRing) {
  Rig rig;
  rig.bytes = 5000000;
  rig.analyzer.sampleDLEState();  // first sample: reference only
  EXPECT_EQ(rig.analyzer.getAverageSpeed(), 0u);
  rig.bytes += 4000000;
  rig.analyzer.sampleDLEState();  // same second: speed 0, reference kept
  EXPECT_EQ(rig.analyzer.getAverageSpeed(), 0u);
  rig.now += 2;
  rig.bytes += 2000000;
  rig.analyzer.sampleDLEState();  // 6 MB over 2 s: 3000 kB/s, average of 3 samples
  EXPECT_EQ(rig.analyzer.getAverageSpeed(), 1000u);
  for (int i = 0; i < 8; ++i) rig.tick(800);
  EXPECT_EQ(rig.analyzer.getSampleCount(), 8u);
  EXPECT_EQ(rig.analyzer.getAverageSpeed(), 800u);  // older samples left the ring
}

TEST(DLEAnalyzerTest, DecisionTable) {
  struct Case {
    adaptiveAction last;
    uint64_t kbps;  // the one sample after a steady 10000 kB/s
    adaptiveAction answer;
    adaptiveAction next;
  };
  const uint64_t X = 10000;
  const Case cases[] = {
      // Faster: keep moving the way that helped.
      {ADAPTIVE_DAMP, 2 * X, ADAPTIVE_DAMP, ADAPTIVE_DAMP},
      {ADAPTIVE_PROBE_DAMP, 2 * X, ADAPTIVE_DAMP, ADAPTIVE_DAMP},
      {ADAPTIVE_NOP, 2 * X, ADAPTIVE_EXCITE, ADAPTIVE_EXCITE},
      {ADAPTIVE_EXCITE, 2 * X, ADAPTIVE_EXCITE, ADAPTIVE_EXCITE},
      {ADAPTIVE_PROBE_EXCITE, 2 * X, ADAPTIVE_EXCITE, ADAPTIVE_EXCITE},
      // Slower: undo the last move.
      {ADAPTIVE_DAMP, 0, ADAPTIVE_EXCITE, ADAPTIVE_EXCITE},
      {ADAPTIVE_NOP, 0, ADAPTIVE_DAMP, ADAPTIVE_DAMP},
      {ADAPTIVE_EXCITE, 0, ADAPTIVE_DAMP, ADAPTIVE_DAMP},
      {ADAPTIVE_PROBE_EXCITE, 0, ADAPTIVE_DAMP, ADAPTIVE_NOP},
      {ADAPTIVE_PROBE_DAMP, 0, ADAPTIVE_EXCITE, ADAPTIVE_NOP},
      // Flat.
      {ADAPTIVE_DAMP, X, ADAPTIVE_DAMP, ADAPTIVE_DAMP},
      {ADAPTIVE_PROBE_DAMP, X, ADAPTIVE_DAMP, ADAPTIVE_DAMP},
      {ADAPTIVE_NOP, X, ADAPTIVE_NOP, ADAPTIVE_NOP},
      {ADAPTIVE_EXCITE, X, ADAPTIVE_NOP, ADAPTIVE_NOP},
      {ADAPTIVE_PROBE_EXCITE, X, ADAPTIVE_DAMP, ADAPTIVE_NOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DLEAnalyzer::getStringVal(c.last) + " at " + std::to_string(c.kbps));
    Rig rig;
    rig.settle(X);
    rig.analyzer.setLastAction(c.last);
    rig.tick(c.kbps);
    bool stable = false;
    EXPECT_EQ(rig.analyzer.calculateNextAction(stable), c.answer);
    EXPECT_TRUE(stable);
    EXPECT_EQ(rig.analyzer.getLastAction(), c.next);
  }
}

TEST(DLEAnalyzerTest, FlatSpeedProbesAlternatelyStartingWithARemoval) {
  Rig rig;
  rig.settle(10000);
  rig.analyzer.setLastAction(ADAPTIVE_NOP);
  bool stable = false;
  auto flat = [&] {
    rig.tick(10000);
    return rig.analyzer.calculateNextAction(stable);
  };
  EXPECT_EQ(flat(), ADAPTIVE_NOP);  // stability count 1
  EXPECT_EQ(flat(), ADAPTIVE_DAMP);
  EXPECT_EQ(rig.analyzer.getLastAction(), ADAPTIVE_PROBE_DAMP);
  EXPECT_EQ(flat(), ADAPTIVE_DAMP);  // flat after a trial removal: one more
  rig.analyzer.setLastAction(ADAPTIVE_NOP);  // as the manager does at one connection
  EXPECT_EQ(flat(), ADAPTIVE_NOP);
  EXPECT_EQ(flat(), ADAPTIVE_EXCITE);
  EXPECT_EQ(rig.analyzer.getLastAction(), ADAPTIVE_PROBE_EXCITE);
  EXPECT_EQ(flat(), ADAPTIVE_DAMP);  // the trial connection goes again
  EXPECT_EQ(rig.analyzer.getLastAction(), ADAPTIVE_NOP);
}

TEST(DLEAnalyzerTest, SwingingSpeedNeverChangesTheConnectionCount) {
  Rig rig;
  uint64_t sinceMove = 0;
  for (int i = 0; i < 200; ++i) {
    rig.now += 1;
    // Eight fast seconds, eight slow ones: the rolling average keeps swinging.
    rig.bytes += ((i / 8) % 2 ? 30000 : 2000) * 1000ull;
    EXPECT_EQ(rig.analyzer.adaptiveStep(4, 12, true, sinceMove), 0) << "sample " << i;
  }
  bool stable = true;
  EXPECT_EQ(rig.analyzer.calculateNextAction(stable), ADAPTIVE_NOP);
  EXPECT_FALSE(stable);
}

TEST(DLEAnalyzerTest, FullWriteQueueDampsWithoutLookingAtTheSpeed) {
  Rig rig;
  rig.fileJobs = 501;
  rig.tick(1);
  rig.tick(90000);  // wildly unstable, still damped
  bool stable = false;
  EXPECT_EQ(rig.analyzer.calculateNextAction(stable), ADAPTIVE_DAMP);
  EXPECT_TRUE(stable);
  EXPECT_EQ(rig.analyzer.makeRecord().queueState, "DAMP");

  // On one connection the manager cannot damp and records "NOP".
  uint64_t sinceMove = 100;
  EXPECT_EQ(rig.analyzer.adaptiveStep(1, 12, true, sinceMove), 0);
  EXPECT_EQ(rig.analyzer.getLastAction(), ADAPTIVE_NOP);
  EXPECT_EQ(sinceMove, 0u);
}

TEST(DLEAnalyzerTest, MovesAreSpacedAndBoundedAndEveryStepIsReported) {
  Rig rig;
  for (int i = 0; i < 20; ++i) rig.tick(10000);
  // A rising speed keeps asking for more connections.
  uint64_t sinceMove = 0;
  std::vector<int> moves;
  uint64_t kbps = 10000;
  for (int i = 1; i <= 16; ++i) {
    kbps += 500;
    rig.now += 1;
    rig.bytes += kbps * 1000;
    if (rig.analyzer.adaptiveStep(12, 13, true, sinceMove) != 0) moves.push_back(i);
  }
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.front(), 8);  // 12 connections: never before the eighth sample
  for (size_t i = 1; i < moves.size(); ++i) EXPECT_GE(moves[i] - moves[i - 1], 8);

  // At the maximum an addition becomes "NOP".
  Rig full;
  full.settle(10000);
  full.analyzer.setLastAction(ADAPTIVE_EXCITE);
  sinceMove = 100;
  full.now += 1;
  full.bytes += 20000 * 1000;
  EXPECT_EQ(full.analyzer.adaptiveStep(13, 13, true, sinceMove), 0);
  EXPECT_EQ(sinceMove, 0u);  // a decision was taken
  EXPECT_EQ(full.analyzer.getLastAction(), ADAPTIVE_NOP);

  // Adaptive control off: sampled and reported, never moved.
  const size_t before = rig.records.size();
  sinceMove = 100;
  rig.tick(kbps * 5);
  EXPECT_EQ(rig.analyzer.adaptiveStep(4, 12, false, sinceMove), 0);
  EXPECT_EQ(rig.records.size(), before + 1);
  EXPECT_EQ(rig.records.back().secondReportedAction, "NOP");
}

TEST(DLEAnalyzerTest, SameSecondSamplesCountAsZero) {
  // Three samples a second: two of three see the same second as the last.
  Rig rig;
  for (int i = 0; i < 48; ++i) {
    if (i % 3 == 0) {
      rig.now += 1;
      rig.bytes += 9000 * 1000;
    }
    rig.analyzer.sampleDLEState();
  }
  // Two or three of the eight samples in the ring carry 9000 kB/s.
  EXPECT_GE(rig.analyzer.getAverageSpeed(), 2250u);
  EXPECT_LE(rig.analyzer.getAverageSpeed(), 3375u);
}

TEST(DLEAnalyzerTest, ActionTexts) {
  EXPECT_EQ(DLEAnalyzer::getStringVal(ADAPTIVE_DAMP), "DAMP");
  EXPECT_EQ(DLEAnalyzer::getStringVal(ADAPTIVE_NOP), "NOP");
  EXPECT_EQ(DLEAnalyzer::getStringVal(ADAPTIVE_EXCITE), "EXCITE");
  EXPECT_EQ(DLEAnalyzer::getStringVal(ADAPTIVE_PROBE_EXCITE), "PROBE_EXCITE");
  EXPECT_EQ(DLEAnalyzer::getStringVal(ADAPTIVE_PROBE_DAMP), "PROBE_DAMP");
  EXPECT_EQ(DLEAnalyzer::getStringVal(static_cast<adaptiveAction>(9)), "NOP");
}

}  // namespace
