#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/queue/FileQueue.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"

namespace meridot {
namespace {

using lumora::testing::readWholeFile;
using lumora::testing::Sandbox;
using testing::InstalledLogger;
using Queue = FileQueue<std::string>;

std::vector<uint64_t> u64s(const std::string& bytes, size_t offset, size_t n) {
  std::vector<uint64_t> out(n);
  std::memcpy(out.data(), bytes.data() + offset, n * 8);
  return out;
}
void writeFile(const Path& path, const std::string& bytes) {
  std::ofstream(path.toString(), std::ios::binary | std::ios::trunc) << bytes;
}
void patch(std::string& bytes, size_t offset, uint64_t value, size_t size = 8) {
  std::memcpy(&bytes[offset], &value, size);
}
std::vector<std::string> peekAll(Queue& q) {
  std::vector<std::string> out;
  q.peekN(q.count(), &out);
  return out;
}

class FileQueueTest : public ::testing::Test {
 protected:
  Sandbox sandbox;
  Path path{sandbox.makeDir("/tmp/fq") + "/queue"};
};

TEST_F(FileQueueTest, NewLimitedFileIsSizedWithTheFreshHeaderInSlotOne) {
  { Queue q(path, 1000); }
  const std::string bytes = readWholeFile(path.toString());
  ASSERT_EQ(bytes.size(), 1000u);
  EXPECT_EQ(u64s(bytes, 0, 1)[0], kFileQueueMagic);
  EXPECT_EQ(bytes[8], 1);
  EXPECT_EQ(u64s(bytes, 16, 8), std::vector<uint64_t>(8, 0));
  EXPECT_EQ(u64s(bytes, 80, 8), (std::vector<uint64_t>{0, 0, 0, 0, 0, 856, 856, 856}));
}

TEST_F(FileQueueTest, UnlimitedFileHoldsOnlyTheMagicUntilItsFirstPush) {
  {
    Queue q(path, 0);
    EXPECT_EQ(readWholeFile(path.toString()).size(), 8u);
  }
  InstalledLogger installed;
  Queue q(path, 0);  // too short: replaced
  EXPECT_EQ(installed.log->count("Invalid filesize: size=8"), 1u);
  q.push(std::string(10, 'r'));
  ASSERT_TRUE(q.commit());
  const std::string bytes = readWholeFile(path.toString());
  ASSERT_EQ(bytes.size(), 224u);
  EXPECT_EQ(u64s(bytes, 16 + 64 * bytes[8], 8),
            (std::vector<uint64_t>{1, 1, 0, 0, 14, 80, 80, 80}));
  EXPECT_EQ(u64s(bytes, 144, 1)[0] & 0xffffffff, 10u);
  EXPECT_EQ(bytes.substr(148, 10), std::string(10, 'r'));
}

TEST_F(FileQueueTest, RingWrapsOverflowsAndAdoptsTheOverflowArea) {
  Queue q(path, 144 + 40);  // a 40-byte ring
  q.push("aaaaaaaaaaaa");   // 16 bytes at 0
  q.push("bbbbbbbbbbbb");   // 16 bytes at 16
  q.pop(1);
  q.push("cccccccccccc");  // no room up to 40: wraps to 0, below pop_pos 16
  EXPECT_EQ(q.header().push_pos, 16u);
  EXPECT_EQ(q.header().run_count, 1u);
  // Ring full and no room to grow within the limit.
  EXPECT_THROW(
      try { q.push(""); } catch (const FQException& e) {
        EXPECT_EQ(e.code(), make_error_code(fq_error::file_limit_exceeded));
        EXPECT_STREQ(e.what(), "max-size-limit-exceeded: file_limit_exceeded");
        throw;
      },
      FQException);
  EXPECT_EQ(peekAll(q), (std::vector<std::string>{"bbbbbbbbbbbb", "cccccccccccc"}));

  Path unlimited = path + "2";
  Queue u(unlimited, 0);
  for (int i = 0; i < 5; ++i) u.push(std::string(12, char('0' + i)));  // 80 bytes: one ring
  u.pop(1);
  u.push("x");                   // wraps to 0
  u.push(std::string(30, 'y'));  // no room below pop_pos: overflow grows
  EXPECT_TRUE(u.header().overflowInUse());
  EXPECT_EQ(u.header().ovf_count, 1u);
  u.pop(4);  // the first run
  EXPECT_EQ(peekAll(u).front(), "x");
  u.pop(1);  // the ring is drained: the overflow becomes the ring
  EXPECT_FALSE(u.header().overflowInUse());
  EXPECT_EQ(peekAll(u), std::vector<std::string>{std::string(30, 'y')});
}

// Random pushes and pops against a std::deque, reopening the file between
// steps: whatever was committed is what a restart reads.
TEST_F(FileQueueTest, RandomSequencesMatchADequeAcrossReopens) {
  for (uint64_t limit : {uint64_t(0), uint64_t(144 + 600)}) {
    std::mt19937 random(limit + 7);
    Filesystem::remove(path);
    std::deque<std::string> model;
    auto q = std::make_unique<Queue>(path, limit);
    bool sawOverflow = false, sawWrap = false;
    for (int step = 0; step < 1500; ++step) {
      const int action = random() % 10;
      if (action < 5) {
        std::string record(random() % 60, char('a' + random() % 26));
        try {
          q->push(record);
          ASSERT_TRUE(q->commit());
          model.push_back(record);
        } catch (const FQException& e) {
          ASSERT_NE(limit, 0u);
          ASSERT_EQ(e.code(), make_error_code(fq_error::file_limit_exceeded));
          q = std::make_unique<Queue>(path, limit);  // back to the committed header
        }
        sawOverflow |= q->header().overflowInUse();
        sawWrap |= q->header().run_count < q->header().ring_count;
      } else if (action < 9 && !model.empty()) {
        uint64_t n = 1 + random() % std::min<size_t>(model.size(), 5);
        q->pop(n);
        ASSERT_TRUE(q->commit());
        model.erase(model.begin(), model.begin() + n);
      } else {
        q = std::make_unique<Queue>(path, limit);
      }
      ASSERT_EQ(q->count(), model.size()) << "step " << step;
      // Every step: a read after a write must never see the bytes before it.
      ASSERT_EQ(peekAll(*q), std::vector<std::string>(model.begin(), model.end()))
          << "step " << step;
    }
    // A limited file is full-sized from the start: it never overflows.
    EXPECT_EQ(sawOverflow, limit == 0) << limit;
    EXPECT_TRUE(sawWrap) << limit;
  }
}

// A file laid out byte by byte as the format places records: a ring whose
// run wraps to offset 0, an overflow area, and stale bytes in the gaps.
TEST_F(FileQueueTest, FileBuiltByHandReadsInQueueOrder) {
  std::string bytes(144 + 120, '\xee');
  patch(bytes, 0, kFileQueueMagic);
  bytes[8] = 1;
  for (size_t i = 9; i < 16; ++i) bytes[i] = 0;
  // run_count ring_count ovf_count pop_pos push_pos ring_end ovf_pos ovf_end
  const uint64_t slot[8] = {2, 3, 1, 40, 11, 80, 92, 120};
  for (size_t i = 0; i < 8; ++i) patch(bytes, 80 + 8 * i, slot[i]);
  auto record = [&](size_t pos, const std::string& text) {
    patch(bytes, 144 + pos, text.size(), 4);
    bytes.replace(144 + pos + 4, text.size(), text);
  };
  record(40, "run-one");
  record(51, "run-two");
  record(62, "stale-record-1");  // after the run: not in the queue
  record(0, "wrapped");
  record(80, "overflow");
  writeFile(path, bytes);
  {
    Queue q(path, 0);
    ASSERT_EQ(q.count(), 4u);
    EXPECT_EQ(peekAll(q),
              (std::vector<std::string>{"run-one", "run-two", "wrapped", "overflow"}));
    q.pop(2);
    ASSERT_TRUE(q.commit());
  }
  Queue q(path, 0);
  EXPECT_EQ(peekAll(q), (std::vector<std::string>{"wrapped", "overflow"}));
  q.pop(1);  // the drained ring gives way to the overflow area
  EXPECT_EQ(q.header().pop_pos, 80u);
  EXPECT_EQ(peekAll(q), std::vector<std::string>{"overflow"});
}

// Records about the read buffer's size and its quarter, each among small
// ones, so that records start at every kind of place in the buffer, and
// about the 2 KiB up to which a record is written from one buffer: read
// whole after each pop and again after a reopen.
TEST_F(FileQueueTest, RecordsAroundTheReadBufferSizeReadBackWhole) {
  const size_t buffer = kFileQueueReadBuffer;
  std::deque<std::string> model;
  Queue q(path, 0);
  int tag = 0;
  for (size_t size : {size_t(0), size_t(1), size_t(2048), size_t(2049), buffer / 4 - 5, buffer / 4 - 4, buffer / 4 - 3,
                      buffer - 5, buffer - 4, buffer - 3, buffer + 1, 3 * buffer + 5}) {
    std::string record(size, '\0');
    for (size_t i = 0; i < size; ++i) record[i] = static_cast<char>('a' + (i * 7 + tag) % 26);
    ++tag;
    for (const std::string& r : {std::string(37, char('A' + tag)), record}) {
      q.push(r);
      model.push_back(r);
    }
  }
  ASSERT_TRUE(q.commit());
  {
    Queue reopened(path, 0);
    ASSERT_EQ(peekAll(reopened), std::vector<std::string>(model.begin(), model.end()));
  }
  while (!model.empty()) {
    ASSERT_EQ(peekAll(q), std::vector<std::string>(model.begin(), model.end()))
        << model.size() << " left";
    q.pop(1);
    model.pop_front();
  }
}

uint64_t bytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// A part file is created at its full size, mostly a hole: reading its few
// records must not read on into the hole, which costs the kernel a zeroed
// page (and read-ahead) for every page of it.
TEST_F(FileQueueTest, ReadsStopAtTheLastRecordOfAPartFile) {
  Queue q(path, 10 * 1024 * 1024);
  for (int i = 0; i < 10; ++i) q.push(std::string(100, char('a' + i)));
  ASSERT_TRUE(q.commit());
  std::vector<std::string> out;
  const uint64_t before = bytesReadByThisProcess();
  q.peekN(10, &out);
  q.pop(3);
  q.peekN(7, &out);
  const uint64_t read = bytesReadByThisProcess() - before;
  EXPECT_EQ(out.front(), std::string(100, 'd'));
  // The records' 1040 bytes, and what reading /proc/self/io itself counts.
  EXPECT_LT(read, 2048u) << "bytes read for 10 records of 104 bytes";
}

TEST_F(FileQueueTest, SlotWrittenWithoutTheSelectorFlipReopensAsBefore) {
  {
    Queue q(path, 1000);
    q.push("first");
    ASSERT_TRUE(q.commit());
  }
  std::string bytes = readWholeFile(path.toString());
  const uint8_t current = bytes[8];
  // What a crash after the slot write leaves: the second record and the
  // other slot written, the selector unchanged.
  {
    Queue q(path, 1000);
    q.push("second");
    ASSERT_TRUE(q.commit());
  }
  std::string crashed = readWholeFile(path.toString());
  crashed[8] = static_cast<char>(current);
  writeFile(path, crashed);
  Queue q(path, 1000);
  EXPECT_EQ(peekAll(q), std::vector<std::string>{"first"});
}

TEST_F(FileQueueTest, CorruptFilesAreRefusedOrFailTheirRead) {
  std::string good;
  {
    Queue q(path, 0);
    q.push("hello");
    q.push("world");
    ASSERT_TRUE(q.commit());
    good = readWholeFile(path.toString());
  }
  const size_t slot = 16 + 64 * good[8];
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool refused;  // else opened, and reading fails with code 3
  } cases[] = {
      {"wrong magic", [](std::string& b) { b[0] ^= 1; }, true},
      {"short file", [](std::string& b) { b.resize(100); }, true},
      {"selector 2", [](std::string& b) { b[8] = 2; }, true},
      {"ovf_end beyond the file", [&](std::string& b) { patch(b, slot + 56, 1 << 20); }, true},
      {"ring count beyond the ring", [&](std::string& b) { patch(b, slot + 8, 1000); }, true},
      {"pop_pos beyond the ring", [&](std::string& b) { patch(b, slot + 24, 500); }, true},
      {"truncated data area", [](std::string& b) { b.resize(150); }, true},
      {"record length beyond its area", [](std::string& b) { patch(b, 144, 0xfffffff0, 4); },
       false},
      {"second length beyond its area", [](std::string& b) { patch(b, 144 + 9, 70, 4); }, false},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    writeFile(path, bytes);
    InstalledLogger installed;
    Queue q(path, 0);
    if (c.refused) {
      EXPECT_EQ(q.count(), 0u) << c.what;
      EXPECT_EQ(readWholeFile(path.toString()).size(), 8u) << c.what;
      continue;
    }
    EXPECT_EQ(q.count(), 2u) << c.what;
    try {
      peekAll(q);
      ADD_FAILURE() << c.what << ": read succeeded";
    } catch (const FQException& e) {
      EXPECT_EQ(e.code(), make_error_code(fq_error::file_corrupt)) << c.what;
      EXPECT_STREQ(e.what(), "read-failed: file_corrupt");
    }
    EXPECT_EQ(installed.log->count("Failed to read data of len="), 1u) << c.what;
  }
}

TEST_F(FileQueueTest, FailedCommitReloadsTheHeaderFromTheFile) {
  Queue q(path, 1000);
  q.push("kept");
  ASSERT_TRUE(q.commit());
  q.push("lost");
  ASSERT_TRUE(Filesystem::resizeFile(path, 8));  // the slots are gone
  EXPECT_FALSE(q.commit());
  EXPECT_EQ(q.count(), 0u);
}

}  // namespace
}  // namespace meridot
