#include "download/engine/DataSegment.h"

#include <gtest/gtest.h>

namespace {

TEST(DataSegmentTest, EndIsTheLastByteOrZeroForAnEmptySegment) {
  DataSegment segment(1000, 24, 3);
  EXPECT_EQ(segment.end, 1023u);
  segment.init(0, 0, 0);
  EXPECT_EQ(segment.end, 0u);
}

// Chunks may reach the file out of order (a failed write is retried later):
// the segment is complete once, when the last gap closes, and the counted
// prefix never covers a gap.
TEST(DataSegmentTest, CompleteExactlyOnceWhateverTheOrderOfChunks) {
  DataSegment segment(0, 1000, 0);
  bool complete = false;
  EXPECT_EQ(segment.markWritten(0, 300, complete), 300u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(segment.markWritten(600, 400, complete), 300u);  // after a gap
  EXPECT_FALSE(complete);
  EXPECT_EQ(segment.markWritten(300, 300, complete), 1000u);
  EXPECT_TRUE(complete);
  EXPECT_EQ(segment.markWritten(0, 1000, complete), 1000u);  // written again
  EXPECT_FALSE(complete);
}

TEST(DataSegmentTest, BytesOnDiskFromAResumeCountAsWritten) {
  DataSegment segment(0, 1000, 0);
  segment.markPresentOnDisk(400);
  bool complete = false;
  EXPECT_EQ(segment.markWritten(400, 600, complete), 1000u);
  EXPECT_TRUE(complete);
}

TEST(DataSegmentTest, BuffersAreReusedAndOutliveTheirSegments) {
  DLESegmentMemoryPool pool;
  uint8_t* first = nullptr;
  {
    auto segment = pool.makeSegment(0, 2u << 20, 0);
    ASSERT_TRUE(segment->allocateSegmentBuffer());
    first = segment->getBuffer();
    first[(2u << 20) - 1] = 7;
  }
  auto next = pool.makeSegment(2u << 20, 2u << 20, 1);
  ASSERT_TRUE(next->allocateSegmentBuffer());
  EXPECT_EQ(next->getBuffer(), first);
  // A segment still holding its buffer when the pool goes keeps it valid.
  auto survivor = std::make_unique<DLESegmentMemoryPool>();
  auto held = survivor->makeSegment(0, 2u << 20, 0);
  ASSERT_TRUE(held->allocateSegmentBuffer());
  survivor.reset();
  held->getBuffer()[0] = 1;
  held->resetSegment();
  EXPECT_EQ(held->getBuffer(), nullptr);
}

// A buffer whose size is no whole number of the large pages it is mapped
// in holds every byte asked for, and serves a later segment as large.
TEST(DataSegmentTest, AnOddSizedBufferIsWholeAndReused) {
  DLESegmentMemoryPool pool;
  const uint64_t odd = (3u << 20) + 17;
  uint8_t* first = nullptr;
  {
    auto segment = pool.makeSegment(0, odd, 0);
    ASSERT_TRUE(segment->allocateSegmentBuffer());
    first = segment->getBuffer();
    for (uint64_t i = 0; i < odd; i += 4096) first[i] = 1;
    first[odd - 1] = 2;
  }
  auto next = pool.makeSegment(odd, odd, 1);
  ASSERT_TRUE(next->allocateSegmentBuffer());
  EXPECT_EQ(next->getBuffer(), first);
  next->getBuffer()[odd - 1] = 3;
}

}  // namespace
