#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "analytics/meridot-ingest/event/EventStore.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"

namespace meridot {
namespace {

using lumora::testing::ForkedChild;
using lumora::testing::Sandbox;
using testing::InstalledLogger;

// Parts of 544 bytes hold four 96-byte events (100 bytes with their length).
constexpr uint64_t kRotation = 144 + 400;
const std::string kEvent(96, 'e');

struct Purge {
  std::string name, reason;
  uint64_t count, bytes;
  bool operator==(const Purge& o) const {
    return std::tie(name, reason, count, bytes) == std::tie(o.name, o.reason, o.count, o.bytes);
  }
};
std::ostream& operator<<(std::ostream& out, const Purge& p) {
  return out << p.name << "/" << p.reason << "/" << p.count << "/" << p.bytes;
}

class EventStoreTest : public ::testing::Test {
 protected:
  void open(uint64_t folderSize = 1 << 20, int64_t ttl = 3600000) {
    store.reset();
    store = getQueue(
        folder,
        [this](const std::string& name, const std::string& reason, uint64_t count, uint64_t bytes) {
          purges.push_back({name, reason, count, bytes});
        },
        QueueParams{"anon", kRotation, folderSize, ttl});
  }
  void pushN(int n, const std::string& event = kEvent) {
    for (int i = 0; i < n; ++i) store->push(event);
  }
  // The manifest's part names, oldest first; only while no store is open.
  std::vector<std::string> parts() {
    FileQueue<PartName> manifest(folder / "manifest", 0);
    std::vector<PartName> names;
    manifest.peekN(manifest.count(), &names);
    return {names.begin(), names.end()};
  }
  void age(const std::string& part, int64_t seconds) {
    const time_t when = std::time(nullptr) - seconds;
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime((folder / part).toString().c_str(), &times), 0);
  }

  Sandbox sandbox;
  Path folder{sandbox.makeDir("/tmp/store")};
  std::vector<Purge> purges;
  std::unique_ptr<Queue> store;
};

TEST_F(EventStoreTest, FirstPushMakesOneFullSizedPart) {
  open();
  store->push("{}");
  EXPECT_EQ(store->count(), 1u);
  EXPECT_TRUE(purges.empty());
  store.reset();
  auto names = parts();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 36u);
  EXPECT_EQ((folder / names[0]).getFileSize(), kRotation);
}

// The system calls of this process so far: (reads, writes). Read with plain
// system calls and no virtual ones: the sanitizer build's type checks probe
// memory through a pipe on a virtual call, which would count as writes.
std::pair<uint64_t, uint64_t> ioCalls() {
  char text[1024];
  size_t length = 0;
  const int fd = ::open("/proc/self/io", O_RDONLY);
  if (fd < 0) return {0, 0};
  ssize_t got;
  while (length < sizeof text - 1 && (got = ::read(fd, text + length, sizeof text - 1 - length)) > 0)
    length += static_cast<size_t>(got);
  ::close(fd);
  text[length] = '\0';
  auto value = [&](const char* key) -> uint64_t {
    const char* at = std::strstr(text, key);
    return at ? std::strtoull(at + std::strlen(key), nullptr, 10) : 0;
  };
  return {value("syscr:"), value("syscw:")};
}

// The store holds its folder: a push into an open part writes the record and
// the header, and reads nothing back; what it pushed reads back in order
// after a reopen.
TEST_F(EventStoreTest, APushIntoAnOpenPartIsTwoWritesAndNoRead) {
  open();
  store->push("e0");  // makes the part
  // What reading /proc/self/io itself costs.
  const auto first = ioCalls();
  const auto before = ioCalls();
  const uint64_t ownReads = before.first - first.first;
  const uint64_t ownWrites = before.second - first.second;
  for (const char* e : {"e1", "e2", "e3"}) store->push(e);
  const auto after = ioCalls();
  EXPECT_EQ(after.first - before.first, ownReads);
  EXPECT_EQ(after.second - before.second, ownWrites + 6u);
  open();
  EXPECT_EQ(store->peek(4), (std::vector<std::string>{"e0", "e1", "e2", "e3"}));
}

// Popping what a peek just read reads none of it again: only the header is
// written.
TEST_F(EventStoreTest, APopAfterAPeekReadsNothingAgain) {
  open();
  pushN(3);
  ASSERT_EQ(store->peek(2).size(), 2u);
  const auto first = ioCalls();
  const auto before = ioCalls();
  store->pop(2);
  const auto after = ioCalls();
  EXPECT_EQ(after.first - before.first, before.first - first.first);
  EXPECT_EQ(after.second - before.second, before.second - first.second + 1u);
  EXPECT_EQ(store->peek(5), std::vector<std::string>{kEvent});
}

TEST_F(EventStoreTest, EventTooBigForAnEmptyPartIsRefusedAndTheNewPartStays) {
  open();
  const std::string huge(kRotation, 'h');
  auto expectTooBig = [&] {
    try {
      store->push(huge);
      ADD_FAILURE() << "pushed";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), make_error_code(meridot_error_event_too_big));
    }
  };
  expectTooBig();  // into the first, empty part
  EXPECT_EQ(store->count(), 0u);
  pushN(2);
  expectTooBig();  // starts a new part first, which then refuses it
  EXPECT_EQ(store->count(), 2u);
  EXPECT_EQ(store->peek(10).size(), 2u);
  store.reset();
  EXPECT_EQ(parts().size(), 2u);
}

TEST_F(EventStoreTest, PeekStaysWithinTheReadPartAndDrainedPartsAreDeleted) {
  const std::string big(130, 'b');  // 30 of them fill a part of 144 + 4020 bytes
  store = getQueue(folder, nullptr, QueueParams{"anon", 144 + 4020, 1 << 20, 3600000});
  pushN(30, big);
  pushN(40);
  EXPECT_EQ(store->count(), 70u);
  auto batch = store->peek(50);
  ASSERT_EQ(batch.size(), 30u);
  EXPECT_EQ(batch[0], big);
  store->pop(30);
  EXPECT_EQ(store->count(), 40u);
  batch = store->peek(50);
  ASSERT_EQ(batch.size(), 40u);
  EXPECT_EQ(batch[0], kEvent);
  store->pop(40);
  EXPECT_EQ(store->count(), 0u);
  store.reset();
  // The drained first part is gone; the last one, also the write part, stays.
  EXPECT_EQ(parts().size(), 1u);
}

TEST_F(EventStoreTest, PopAfterAPurgeIsIgnoredUntilTheNextPeek) {
  open();
  pushN(4);  // the first part is full
  store.reset();
  age(parts()[0], 7200);
  open();
  auto batch = store->peek(4);
  ASSERT_EQ(batch.size(), 4u);
  InstalledLogger installed(meridot_loglevel_info);
  store->push("new");  // a new part starts: the expired one is dropped
  EXPECT_EQ(store->count(), 1u);
  store->pop(batch.size());
  EXPECT_EQ(store->count(), 1u);
  EXPECT_EQ(installed.log->count("ignore pop=4 name=anon"), 1u);
  batch = store->peek(4);
  EXPECT_EQ(batch, std::vector<std::string>{"new"});
  store->pop(1);
  EXPECT_EQ(store->count(), 0u);
  EXPECT_EQ(purges, (std::vector<Purge>{{"anon", "Expire", 4, kRotation}}));
}

TEST_F(EventStoreTest, PurgeStopsAtTheFirstPartToKeep) {
  open();
  pushN(12);  // three full parts
  store.reset();
  auto names = parts();
  age(names[0], 7200);
  age(names[2], 7200);  // expired too, but behind a part that is kept
  open();
  store->push("x");
  EXPECT_EQ(purges, (std::vector<Purge>{{"anon", "Expire", 4, 3 * kRotation}}));
  EXPECT_EQ(store->count(), 9u);
  store.reset();
  EXPECT_EQ(parts().size(), 3u);
}

TEST_F(EventStoreTest, PurgeReportsEmptyThenExpireThenOverflowWithTheBytesBefore) {
  open();
  pushN(12);
  store.reset();
  auto names = parts();
  // A damaged first part is replaced by an empty one when the store opens.
  {
    std::fstream f((folder / names[0]).toString(), std::ios::in | std::ios::out | std::ios::binary);
    f.write("junk", 4);
  }
  age(names[1], 7200);
  open(500);  // the third part is over the folder's budget
  EXPECT_EQ(store->count(), 8u);
  store->push("x");
  EXPECT_EQ(purges, (std::vector<Purge>{{"anon", "Empty", 1, 3 * kRotation},
                                        {"anon", "Expire", 4, 3 * kRotation},
                                        {"anon", "Overflow", 4, 3 * kRotation}}));
  EXPECT_EQ(store->count(), 1u);
}

TEST_F(EventStoreTest, TooManyPartsAtStartClearTheFolder) {
  open();
  pushN(8);  // two parts
  store.reset();
  InstalledLogger installed;
  open(kRotation / 10 + 1);  // room for one part
  EXPECT_EQ(installed.log->count("too many files: num_files=2 max_num_files=1"), 1u);
  EXPECT_EQ(store->count(), 0u);
  store.reset();
  EXPECT_TRUE(parts().empty());
}

TEST_F(EventStoreTest, UnreadablePartIsTruncatedAndTheNextOneRead) {
  open();
  pushN(6);  // a full part and one with two events
  store.reset();
  {
    // The first record's length runs past its part.
    std::fstream f((folder / parts()[0]).toString(),
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(144);
    const uint32_t length = 100000;
    f.write(reinterpret_cast<const char*>(&length), 4);
  }
  open();
  InstalledLogger installed;
  EXPECT_EQ(store->peek(10).size(), 2u);
  EXPECT_EQ(store->count(), 2u);
  EXPECT_EQ(installed.log->count("peek failed: truncating fq with num_events=4 batchSize=10"), 1u);
}

// A part that cannot be opened (here a folder took its place) is set aside:
// its events are lost and logged so, the others are read in order, pushes go
// on, and the next start no longer meets it.
TEST_F(EventStoreTest, PartThatCannotBeOpenedIsSetAsideAndTheStoreGoesOn) {
  auto event = [](int i) { return std::string(96, static_cast<char>('a' + i)); };
  for (int bad = 0; bad < 3; ++bad) {
    SCOPED_TRACE(bad);
    Filesystem::removeAll(folder);
    Filesystem::makeDirectories(folder);
    open();
    for (int i = 0; i < 12; ++i) store->push(event(i));  // three full parts
    store.reset();
    const std::vector<std::string> names = parts();
    ASSERT_EQ(names.size(), 3u);
    const Path replaced = folder / names[bad];
    Filesystem::remove(replaced);
    Filesystem::makeDirectories(replaced / "inside");
    {
      InstalledLogger installed;
      open();
      EXPECT_EQ(installed.log->count("part cannot be opened: set aside, its events are lost"), 1u);
      EXPECT_EQ(store->count(), 8u);
      store->push(event(12));
      std::vector<std::string> read;
      for (int turn = 0; turn < 10 && store->count() > 0; ++turn) {
        const auto batch = store->peek(10);
        read.insert(read.end(), batch.begin(), batch.end());
        store->pop(batch.size());
      }
      std::vector<std::string> expected;
      for (int i = 0; i < 13; ++i)
        if (i / 4 != bad) expected.push_back(event(i));
      EXPECT_EQ(read, expected);
      store->push(event(13));
      store.reset();
    }
    InstalledLogger installed;
    open();
    EXPECT_EQ(installed.log->count("part cannot be opened"), 0u);
    EXPECT_EQ(store->peek(10), std::vector<std::string>{event(13)});
    store.reset();
    EXPECT_TRUE((replaced / "inside").exists());  // left where it was
  }
}

TEST_F(EventStoreTest, ManifestNamingAnythingButAPartStartsAfresh) {
  for (const char* name : {"manifest", "../outside", ""}) {
    open();
    pushN(2);
    store.reset();
    {
      FileQueue<PartName> manifest(folder / "manifest", 0);
      manifest.push(PartName(name));
      ASSERT_TRUE(manifest.commit());
    }
    const std::string outside = sandbox.writeFile("/tmp/outside", "kept");
    InstalledLogger installed;
    open();
    EXPECT_EQ(store->count(), 0u) << name;
    EXPECT_EQ(installed.log->count("manifest unreadable: truncating folder"), 1u) << name;
    store->push("x");
    EXPECT_EQ(store->peek(5), std::vector<std::string>{"x"}) << name;
    store.reset();
    EXPECT_EQ(parts().size(), 1u) << name;
    EXPECT_EQ(Path(outside).getFileSize(), 4u) << name;
  }
}

TEST_F(EventStoreTest, WorkFoldersHeldByOtherProcessesAreSkippedAndFreedOnesReused) {
  Filesystem::_g_rootPath = Path(sandbox.makeDir("/tmp/sdk"));
  auto holder = [](ForkedChild& self) {
    LockedPath work = StoragePaths::workPath<1>("inst", true);
    self.tell(work.getFilename()[0]);
    self.hear();
    return 0;
  };
  auto first = std::make_unique<ForkedChild>(holder);
  ASSERT_EQ(first->expect(), '0');
  ForkedChild second(holder);
  ASSERT_EQ(second.expect(), '1');
  EXPECT_FALSE(StoragePaths::workPath<1>("inst", false).isLocked());
  LockedPath mine = StoragePaths::workPath<1>("inst", true);
  EXPECT_EQ(mine, Filesystem::getDataPath(false) / "inst" / "v1" / "2");
  EXPECT_TRUE(mine.isLocked());
  first.reset();  // its process ends; folder 0 is free again
  LockedPath again = StoragePaths::workPath<1>("inst", true);
  EXPECT_EQ(again.getFilename(), "0");
  EXPECT_EQ(StoragePaths::anonFilePath(again, true), again / "anon_events");
  EXPECT_TRUE((again / "anon_events").isDirectory());
  Filesystem::_g_rootPath = Path();
}

// An orphan drain deletes every free folder it finds empty, also one another
// instance has just made and not yet locked: that instance goes on to the
// next folder, and never holds one that is gone.
TEST_F(EventStoreTest, AFolderDeletedBeforeItIsLockedIsPassedOver) {
  Filesystem::_g_rootPath = Path(sandbox.makeDir("/tmp/sdk"));
  std::atomic<bool> done{false};
  std::thread drain([&] {
    while (!done) {
      LockedPath found = StoragePaths::workPath<1>("inst", false);
      if (found.isLocked()) Filesystem::removeAll(found);
    }
  });
  std::string failure;
  for (int i = 0; i < 3000 && failure.empty(); ++i) {
    try {
      LockedPath mine = StoragePaths::workPath<1>("inst", true);
      if (!mine.isLocked() || !mine.isDirectory()) failure = "held a folder that is gone: " + mine.toString();
    } catch (const std::exception& e) {
      failure = std::string("threw ") + e.what() + " after " + std::to_string(i) + " starts";
    }
  }
  done = true;
  drain.join();
  EXPECT_EQ(failure, "");
  Filesystem::_g_rootPath = Path();
}

}  // namespace
}  // namespace meridot
