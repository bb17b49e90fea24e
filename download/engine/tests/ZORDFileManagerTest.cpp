/*
 * Pins down the resume file byte by byte, then checks how it behaves: which changes make a resume
 * fail, how counters move and what is left after a kill in the middle of committing. The fixture
 * gives a test its own sandbox folder, one resume path and a set of download facts, so a test
 * changes just what it is about. Files are written by a ZORDFileManager in some tests and by hand
 * in others, so the writer is compared with known bytes and the reader is fed bytes it did not
 * write itself.
 */
#include "download/engine/ZORDFileManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testing/Files.h"
#include "testing/Sandbox.h"

using lumora::testing::readWholeFile;

namespace {

// Truncating matters: a shorter edited copy must not keep the tail of the longer file it replaces.
// The stream closes on return, so the bytes are in the file before the caller opens it.
void writeAllTo(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class ZORDFileManagerTest : public ::testing::Test {
 protected:
  ZORDFileManagerTest() : folder_(sandbox_.makeDir("/tmp/downloads")) {}

  // The byte count is built from whole segments plus a tail: facts(4, 100) gives 4 * 65536 + 100 =
  // 262244. File size and bytes to download are equal because the download starts at address 0,
  // which is the value the layout test expects in the headers.
  ZORDFileManager::DownloadFacts facts(uint64_t segments, uint64_t tail) const {
    ZORDFileManager::DownloadFacts f;
    f.serverPath = "http://127.0.0.1:8080/files/app.zip";
    f.etag = "\"5f1-abc\"";
    f.segmentSize = 65536;
    f.bytesToDownload = segments * f.segmentSize + tail;
    f.fileSize = f.bytesToDownload;
    return f;
  }
  std::string resumePath() const { return folder_ + "/app.zip.zordownload.zord"; }

  // Must stay declared before folder_: members are built in declaration order and folder_ is
  // filled from sandbox_.makeDir.
  lumora::testing::Sandbox sandbox_;
  std::string folder_;
};

// The file a download of four full segments writes, built by hand: marker,
// four counters, an empty fifth slot, then the headers in key order.
TEST_F(ZORDFileManagerTest, LayoutOfFourFullSegmentsMatchesHandBuiltFile) {
  ZORDFileManager zord;
  ASSERT_TRUE(zord.createForFreshStart(resumePath(), facts(4, 0)));
  ASSERT_TRUE(zord.updateZORDSegmentData(0, 65536));
  ASSERT_TRUE(zord.updateZORDSegmentData(1, 7));
  // A 20-digit value fills its slot with no padding. The largest uint64_t also has 20 digits, so
  // no counter can outgrow the slot. Segment 2 is left out on purpose, to show what an unwritten
  // slot holds.
  ASSERT_TRUE(zord.updateZORDSegmentData(3, 12345678901234567890ull));
  ASSERT_TRUE(zord.commit());

  // A slot is 21 bytes, a counter right-aligned in 20 characters and a line feed, so slot i starts
  // at 18 + 21 * i; slot 3 is at 18 + 63 = 81.
  std::string expected = "Zarvo_Download_001";
  expected += "               65536\n";                  // offset 18
  expected += "                   7\n";                  // offset 39
  expected += std::string(21, '\0');                     // offset 60, never written
  expected += "12345678901234567890\n";                  // offset 81
  expected += std::string(21, '\0');                     // offset 102, slot 4 stays empty
  expected +=                                            // offset 123
      "<headers>@START@DOWNLOAD_START_ADDRESS{|}0@END@@START@ETAG{|}\"5f1-abc\"@END@"
      "@START@FILE_SIZE{|}262144@END@@START@NO_Of_BYTES_TO_DOWNLOAD{|}262144@END@"
      "@START@SEGMENT_SIZE{|}65536@END@"
      "@START@SERVER_PATH{|}http://127.0.0.1:8080/files/app.zip@END@</headers>";
  EXPECT_EQ(readWholeFile(resumePath()), expected);
  // Guards the hand-built text itself: an 18-byte marker and five slots of 21 bytes end at 18 +
  // 105 = 123.
  EXPECT_EQ(expected.find("<headers>"), 123u);
}

TEST_F(ZORDFileManagerTest, FreshFileKeepsMarkerLineFeedAndTailSlotBeforeHeaders) {
  ZORDFileManager zord;
  ASSERT_TRUE(zord.createForFreshStart(resumePath(), facts(4, 100)));
  ASSERT_TRUE(zord.updateZORDSegmentData(4, 100));
  ASSERT_TRUE(zord.commit());
  const std::string file = readWholeFile(resumePath());
  // The line feed after the marker lies in the first byte of slot 0. Writing counter 0 overwrites
  // it, which is why the layout test above sees no line feed there.
  EXPECT_EQ(file.substr(0, 19), "Zarvo_Download_001\n");
  EXPECT_EQ(file.substr(102, 21), "                 100\n");
  EXPECT_EQ(file.find("<headers>"), 123u);

  // The preset 99 shows that a blank slot really stores 0 in the caller's variable rather than
  // leaving it alone.
  uint64_t bytes = 99;
  ASSERT_TRUE(zord.getBytesDownloadedForSegment(0, bytes));  // only the marker's line feed
  EXPECT_EQ(bytes, 0u);
  bytes = 99;
  ASSERT_TRUE(zord.getBytesDownloadedForSegment(2, bytes));  // all zero bytes
  EXPECT_EQ(bytes, 0u);
  ASSERT_TRUE(zord.getBytesDownloadedForSegment(4, bytes));
  EXPECT_EQ(bytes, 100u);
}

TEST_F(ZORDFileManagerTest, ReadsAHandBuiltFileAndResumes) {
  std::string file = "Zarvo_Download_001";
  file += "               65536\n";
  file += "xyz                 \n";  // damaged slot: the caller's preset stays
  file += "               32768\n";
  file += std::string(21, '\0');
  file += "<headers>@START@DOWNLOAD_START_ADDRESS{|}0@END@@START@ETAG{|}\"5f1-abc\"@END@"
          "@START@FILE_SIZE{|}196608@END@@START@NO_Of_BYTES_TO_DOWNLOAD{|}196608@END@"
          "@START@SEGMENT_SIZE{|}65536@END@"
          "@START@SERVER_PATH{|}http://127.0.0.1:8080/files/app.zip@END@</headers>";
  writeAllTo(resumePath(), file);

  ZORDFileManager zord;
  ASSERT_TRUE(zord.checkForResume(resumePath(), facts(3, 0)));
  // c1 starts at 5 so that the damaged slot can be told from one read as 0. The call for it still
  // returns true, so the return value alone does not show that a counter was read.
  uint64_t c0 = 0, c1 = 5, c2 = 0;
  EXPECT_TRUE(zord.getBytesDownloadedForSegment(0, c0));
  EXPECT_TRUE(zord.getBytesDownloadedForSegment(1, c1));
  EXPECT_TRUE(zord.getBytesDownloadedForSegment(2, c2));
  EXPECT_EQ(c0, 65536u);
  EXPECT_EQ(c1, 5u);
  EXPECT_EQ(c2, 32768u);
}

// Each case damages or changes one thing; every one makes the download
// start over and removes the resume file.
TEST_F(ZORDFileManagerTest, ResumeChecksRejectChangedOrDamagedFiles) {
  // A case sets either edit, which rewrites the bytes on disk, or change, which alters the facts
  // of the second run; the other stays null and is skipped below.
  struct Case {
    const char* name;
    std::string (*edit)(std::string);
    void (*change)(ZORDFileManager::DownloadFacts&);
  };
  // The first edit turns the marker's 001, at offsets 15 to 17, into 002. The second cuts 10
  // characters, exactly the length of the closing headers tag.
  const Case cases[] = {
      {"other marker version", [](std::string f) { return f.replace(15, 3, "002"); }, nullptr},
      {"no end tag", [](std::string f) { return f.substr(0, f.size() - 10); }, nullptr},
      {"empty file", [](std::string) { return std::string(); }, nullptr},
      {"etag changed", nullptr, [](ZORDFileManager::DownloadFacts& f) { f.etag = "\"other\""; }},
      {"server path changed", nullptr,
       [](ZORDFileManager::DownloadFacts& f) { f.serverPath += "?v=2"; }},
      {"file size changed", nullptr, [](ZORDFileManager::DownloadFacts& f) { f.fileSize += 1; }},
      {"segment size changed", nullptr,
       [](ZORDFileManager::DownloadFacts& f) { f.segmentSize *= 2; }},
      {"bytes to download changed", nullptr,
       [](ZORDFileManager::DownloadFacts& f) { f.bytesToDownload -= 1; }},
      {"start address changed", nullptr,
       [](ZORDFileManager::DownloadFacts& f) { f.startAddress = 10; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope ends the writer before the file is edited, so it no longer has the file
      // open when the damage is done.
      ZORDFileManager writer;
      ASSERT_TRUE(writer.createForFreshStart(resumePath(), facts(4, 1)));
    }
    if (c.edit) writeAllTo(resumePath(), c.edit(readWholeFile(resumePath())));
    ZORDFileManager::DownloadFacts current = facts(4, 1);
    if (c.change) c.change(current);
    ZORDFileManager zord;
    EXPECT_FALSE(zord.checkForResume(resumePath(), current));
    EXPECT_FALSE(sandbox_.exists("/tmp/downloads/app.zip.zordownload.zord"));
  }
}

// An empty etag is a value like the others here: equal on both runs, it does not stand in the way
// of a resume.
TEST_F(ZORDFileManagerTest, ServerWithoutEtagOnBothRunsCanResume) {
  ZORDFileManager::DownloadFacts f = facts(2, 0);
  f.etag = "";
  {
    ZORDFileManager writer;
    ASSERT_TRUE(writer.createForFreshStart(resumePath(), f));
  }
  ZORDFileManager zord;
  EXPECT_TRUE(zord.checkForResume(resumePath(), f));
}

TEST(ZORDHeadersTest, ParsingTable) {
  struct Case {
    const char* text;
    bool ok;
    std::map<std::string, std::string> expected;
  };
  // The rules in order: a value may itself contain the separator, since the first one splits the
  // record; a record without a separator is skipped; the last of two equal keys wins; both outer
  // tags must be there, in the right order; a record that is never closed is dropped; and start
  // and end marks sharing one @ do not spoil the record after them.
  const Case cases[] = {
      {"<headers>@START@A{|}1@END@@START@B{|}x{|}y@END@</headers>", true,
       {{"A", "1"}, {"B", "x{|}y"}}},
      {"<headers>@START@A{|}1@END@@START@broken@END@@START@C{|}3@END@</headers>", true,
       {{"A", "1"}, {"C", "3"}}},
      {"<headers>@START@A{|}1@END@@START@A{|}2@END@</headers>", true, {{"A", "2"}}},
      {"<headers>@START@A{|}1@END@", false, {}},
      {"</headers><headers>", false, {}},
      {"", false, {}},
      {"<headers>@END@@START@A{|}1</headers>", true, {}},
      {"<headers>@START@END@@START@A{|}1@END@</headers>", true, {{"A", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::map<std::string, std::string> headers;
    EXPECT_EQ(ZORDFileManager::populateHeadersDictFromHeadersXml(c.text, headers), c.ok);
    EXPECT_EQ(headers, c.expected);
  }
}

// Raising keeps the larger value, so 1000 after 3000 leaves 3000. Updating stores what it is
// given, even a smaller value, which is how a segment goes back to 0.
TEST_F(ZORDFileManagerTest, RaisingACounterNeverLowersIt) {
  ZORDFileManager zord;
  ASSERT_TRUE(zord.createForFreshStart(resumePath(), facts(2, 0)));
  uint64_t c = 0;
  zord.raiseZORDSegmentData(1, 3000);
  zord.raiseZORDSegmentData(1, 1000);  // an older write finishing late
  zord.getBytesDownloadedForSegment(1, c);
  EXPECT_EQ(c, 3000u);
  zord.updateZORDSegmentData(1, 0);  // a segment that failed validation
  zord.getBytesDownloadedForSegment(1, c);
  EXPECT_EQ(c, 0u);
}

TEST_F(ZORDFileManagerTest, ChangesReachTheDiskOnlyByCommit) {
  ZORDFileManager zord;
  ASSERT_TRUE(zord.createForFreshStart(resumePath(), facts(2, 0)));
  const std::string before = readWholeFile(resumePath());
  zord.updateZORDSegmentData(0, 65536);
  EXPECT_EQ(readWholeFile(resumePath()), before);
  zord.close();  // close commits
  EXPECT_NE(readWholeFile(resumePath()), before);
  // No temporary neighbour of the resume file may be left behind once the commit is over.
  EXPECT_FALSE(sandbox_.exists("/tmp/downloads/app.zip.zordownload.zord.tmp"));
}

// Reset and delete differ: after a reset the manager stays initialized on a file of zero length,
// while a delete removes the file and also succeeds when there is none.
TEST_F(ZORDFileManagerTest, ResetLeavesAnEmptyFileThatNoLongerValidates) {
  ZORDFileManager zord;
  ASSERT_TRUE(zord.createForFreshStart(resumePath(), facts(2, 0)));
  ASSERT_TRUE(zord.resetZORDFile());
  EXPECT_TRUE(zord.isInitialized());
  EXPECT_EQ(readWholeFile(resumePath()), "");
  EXPECT_FALSE(zord.validateZORDFile());
  ASSERT_TRUE(zord.deleteZORDFile());
  EXPECT_FALSE(sandbox_.exists("/tmp/downloads/app.zip.zordownload.zord"));
  EXPECT_TRUE(zord.deleteZORDFile());  // already gone
}

TEST_F(ZORDFileManagerTest, OperationsOnAClosedManagerFail) {
  ZORDFileManager zord;
  uint64_t c = 0;
  std::map<std::string, std::string> h;
  // Nothing has created the file in this test's folder, so init fails and the calls below meet a
  // manager that never opened one.
  EXPECT_FALSE(zord.init(resumePath()));  // missing file
  EXPECT_FALSE(zord.writeZORDMetaInfoString());
  EXPECT_FALSE(zord.validateZORDFile());
  EXPECT_FALSE(zord.updateZORDSegmentData(0, 1));
  EXPECT_FALSE(zord.getBytesDownloadedForSegment(0, c));
  EXPECT_FALSE(zord.writeHeaders(h, 0));
  EXPECT_FALSE(zord.readHeaders(h));
  EXPECT_TRUE(zord.deleteZORDFile());
}

// A process killed at random moments while it commits counters leaves a
// file that always validates, always has its headers and whose counters
// only ever grow.
TEST_F(ZORDFileManagerTest, KilledWhileCommittingLeavesOldOrNewState) {
  {
    ZORDFileManager writer;
    ASSERT_TRUE(writer.createForFreshStart(resumePath(), facts(64, 0)));
  }
  uint64_t lastSeen = 0;
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ZORDFileManager zord;
      // _exit skips destructors and exit handlers, so the child cannot tear down the sandbox it
      // shares with the parent.
      if (!zord.init(resumePath())) _exit(3);
      for (uint64_t value = 1;; ++value) {
        // All 64 slots get the same number before each commit, so a file mixing two commits would
        // show unequal counters. The child has its own copy of lastSeen from the fork and counts
        // on from it.
        for (uint64_t i = 0; i < 64; ++i) zord.updateZORDSegmentData(i, lastSeen + value);
        zord.commit();
      }
    }
    // The delay cycles through 2, 5, 8, 11 and 14 ms, so that kills land at different points of
    // the child's work.
    usleep(2000 + 3000 * (round % 5));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped, it can no longer write while the reader checks the file.
    waitpid(child, &status, 0);

    ZORDFileManager reader;
    ASSERT_TRUE(reader.checkForResume(resumePath(), facts(64, 0))) << "round " << round;
    uint64_t first = 0;
    reader.getBytesDownloadedForSegment(0, first);
    for (uint64_t i = 1; i < 64; ++i) {
      uint64_t c = 0;
      reader.getBytesDownloadedForSegment(i, c);
      EXPECT_EQ(c, first) << "segment " << i << " in round " << round;
    }
    // Equality is allowed because the kill may come before the child's first commit of the round.
    EXPECT_GE(first, lastSeen);
    lastSeen = first;
  }
}

}  // namespace
