/*
 * The engine's file helpers, job states and library reference are run against real files below a
 * sandbox folder. DLEFileUtil does not create a missing file in the mode used here, so
 * openEmptyFile makes one through dleUtilities before init opens it. Tests that check log text
 * declare the DLECapture after the sandbox, so it is destroyed first and the engine's logger is
 * closed while the sandbox still exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>
#include <unistd.h>

#include "download/engine/BaseJob.h"
#include "download/engine/DLEFileUtil.h"
#include "download/engine/DLEInterface.h"
#include "download/engine/dleLogger.h"
#include "download/engine/dleUtilities.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"
#include "download/engine/tests/DLECapture.h"

namespace {
// Supplies just enough to make BaseJob concrete; the pause, resume and terminate requests under
// test are BaseJob's own.
class TestJob : public BaseJob {
 public:
  JobResult execute(uint32_t) override { return JOB_DONE; }
  bool forceTerminateJob() override { return true; }
  void reset() override {}
};

// A new, empty partial file, open for reading and writing.
bool openEmptyFile(const std::string& path, DLEFileUtil& f) {
  // The && matters: init is tried only once the file exists, since on a missing file it fails
  // after a noticeable wait.
  uint64_t err = 0;
  return dleUtilities::createFile(path.c_str(), err) &&
         f.init(path, DLEFileUtil::FILE_MODE_READ_WRITE);
}
}  // namespace

TEST(DLEFileUtil, ReadsAndWritesAtOffsets) {
  lumora::testing::Sandbox box;
  const std::string path = box.path("/tmp/part.bin");
  DLEFileUtil f;
  ASSERT_TRUE(openEmptyFile(path, f));
  uint8_t* all = nullptr;
  // Starting from 99 shows that the call really sets the length to zero for an empty file.
  uint64_t length = 99;
  ASSERT_TRUE(f.readCompleteFile(all, length, 0));
  EXPECT_EQ(length, 0u);
  // Even an empty file yields a buffer with a closing zero byte, and the caller has to release it
  // with delete[].
  EXPECT_EQ(all[0], 0);
  delete[] all;
  const uint8_t data[] = {'a', 'b', 'c'};
  ASSERT_TRUE(f.writeSegment(10, data, 3));  // beyond the end: the gap reads as zeros
  uint8_t back[20] = {};
  uint64_t read = 0;
  // The file is now 10 + 3 = 13 bytes long, so asking for 20 bytes from offset 8 succeeds with 5:
  // two zeros of the gap, then the three letters.
  ASSERT_TRUE(f.readSegment(8, back, 20, read));
  EXPECT_EQ(read, 5u);
  // The length is given to the string because the leading zeros would otherwise end it at once.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 5), std::string("\0\0abc", 5));
  // The last argument is the offset to start from: 13 - 11 leaves two bytes. The closing zero lets
  // the next check treat the buffer as a C string.
  ASSERT_TRUE(f.readCompleteFile(all, length, 11));
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(all)), "bc");
  delete[] all;
  f.closeFile();
  EXPECT_FALSE(f.writeSegment(0, data, 3));
}

// A segment's write goes to the file in pieces: every byte lands at its
// offset, whatever the length and however the offset is aligned.
TEST(DLEFileUtil, AWriteLongerThanItsPiecesLandsWhole) {
  lumora::testing::Sandbox box;
  const std::string path = box.path("/tmp/part.bin");
  DLEFileUtil f;
  ASSERT_TRUE(openEmptyFile(path, f));
  std::vector<uint8_t> data((3u << 20) + 12345);
  // The first term alone repeats every 256 bytes, so a piece misplaced by a multiple of that could
  // go unnoticed. The second term shifts the pattern by one every 4099 bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4099);
  // The odd offset, 1048579, keeps the write from starting on a block boundary.
  const uint64_t offset = (1u << 20) + 3;
  ASSERT_TRUE(f.writeSegment(offset, data.data(), data.size()));
  // Ten spare bytes let the read run past the end, so the count it returns shows where the data
  // stops.
  std::vector<uint8_t> back(data.size() + 10, 0xAA);
  uint64_t read = 0;
  ASSERT_TRUE(f.readSegment(offset, back.data(), back.size(), read));
  EXPECT_EQ(read, data.size());
  back.resize(read);
  EXPECT_TRUE(back == data);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), offset + data.size());
}

TEST(DLEFileUtil, AMissingFileFailsAfterTwoAttempts) {
  lumora::testing::Sandbox box;
  DLECapture log;
  DLEFileUtil f;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(f.init(box.path("/tmp/none.bin"), DLEFileUtil::FILE_MODE_READ_WRITE));
  // The lower bound on the elapsed time shows that init waits before giving up instead of failing
  // at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
  EXPECT_EQ(f.getLastError().errorType, ERROR_PLATFORM_FILE);
  EXPECT_EQ(f.getLastError().errorCode, kDLEFileExceptionCode);  // the volume has room
  EXPECT_TRUE(log.contains("Retry count: 2 reached"));
}

TEST(DLEUtilities, FileOperations) {
  lumora::testing::Sandbox box;
  uint64_t err = 0;
  const std::string a = box.path("/tmp/a"), b = box.path("/tmp/b");
  EXPECT_TRUE(dleUtilities::deleteFile(a.c_str(), err));  // missing counts as deleted
  EXPECT_FALSE(dleUtilities::deleteFile(nullptr, err));
  // The error is unsigned, so -80 arrives wrapped round to a value near the top of the 64-bit
  // range and has to be compared after the same cast.
  EXPECT_EQ(err, static_cast<uint64_t>(-80));
  ASSERT_TRUE(dleUtilities::createFile(a.c_str(), err));
  ASSERT_TRUE(dleUtilities::extendFileSize(a.c_str(), err, 4096, false));
  struct stat st {};
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  ASSERT_TRUE(dleUtilities::createFile(b.c_str(), err));
  // The target comes first and the source second. An existing target is refused, not replaced,
  // which is why b is deleted before the second attempt.
  EXPECT_FALSE(dleUtilities::renameFile(b.c_str(), a.c_str(), err));  // target exists
  EXPECT_EQ(err, 516u);
  ASSERT_TRUE(dleUtilities::deleteFile(b.c_str(), err));
  EXPECT_TRUE(dleUtilities::renameFile(b.c_str(), a.c_str(), err));
  // Starting from true shows that PathExists writes the flag for a plain file.
  bool folder = true;
  EXPECT_TRUE(KIVAUtils::FileUtils::PathExists(b, folder));
  EXPECT_FALSE(folder);
  EXPECT_FALSE(KIVAUtils::FileUtils::PathExists(a));
  const std::string deep = box.path("/tmp/x/y/z");
  EXPECT_TRUE(dleUtilities::createDirectory(deep.c_str(), err));
  // A folder that already exists counts as success, so the call can be repeated.
  EXPECT_TRUE(dleUtilities::createDirectory(deep.c_str(), err));
  EXPECT_TRUE(KIVAUtils::FileUtils::PathExists(deep, folder));
  EXPECT_TRUE(folder);
  // Removal takes the nested folders y and z along with x.
  EXPECT_TRUE(dleUtilities::deleteDirectory(box.path("/tmp/x").c_str(), err));
  EXPECT_FALSE(KIVAUtils::FileUtils::PathExists(box.path("/tmp/x")));
  // Unlike createDirectory, createFile does not make missing parent folders.
  EXPECT_FALSE(dleUtilities::createFile(box.path("/tmp/no/such/dir/f").c_str(), err));
  EXPECT_EQ(err, static_cast<uint64_t>(ENOENT));
}

// A failed step says which step failed: a folder that cannot be removed is
// no folder that could not be made.
TEST(DLEUtilities, AFailedFolderRemovalIsLoggedAsOne) {
  lumora::testing::Sandbox box;
  DLECapture log;
  uint64_t err = 0;
  const std::string path = box.path("/tmp/none/x");
  EXPECT_FALSE(dleUtilities::deleteDirectory(path.c_str(), err));
  EXPECT_NE(err, 0u);
  EXPECT_TRUE(log.contains("Unable to delete directory " + path));
  EXPECT_FALSE(log.contains("Unable to create directory"));
}

TEST(DLEUtilities, RoomAndQuota) {
  lumora::testing::Sandbox box;
  uint64_t err = 7, available = 0;
  // The file does not exist yet, and the check still finds room for it. Success also clears the 7
  // left in err.
  EXPECT_TRUE(dleUtilities::utilHaveEnoughSpace(box.path("/tmp/new-file").c_str(), 1, err));
  EXPECT_EQ(err, 0u);
  EXPECT_FALSE(dleUtilities::utilHaveEnoughSpace(box.path("/tmp").c_str(), UINT64_MAX, err));
  EXPECT_EQ(dleUtilities::quotaAvailable(0, 0, 500, available), 0);  // no limit: no quota
  // A non-zero first limit decides: 1000 - 400 = 600. With zero in its place the second one
  // applies: 2000 - 400 = 1600. The return value 1 says that a limit exists, even when nothing is
  // left.
  EXPECT_EQ(dleUtilities::quotaAvailable(1000, 2000, 400, available), 1);
  EXPECT_EQ(available, 600u);
  EXPECT_EQ(dleUtilities::quotaAvailable(0, 2000, 400, available), 1);
  EXPECT_EQ(available, 1600u);
  EXPECT_EQ(dleUtilities::quotaAvailable(1000, 0, 1000, available), 1);  // exactly at the limit
  EXPECT_EQ(available, 0u);
  uint64_t q = 0;
  if (geteuid() == 0) {
    EXPECT_EQ(dleUtilities::util_getAvailableQuotaSize(box.path("/tmp").c_str(), q), 0);
  }
}

TEST(DLEUtilities, NumbersAndTexts) {
  uint64_t v = 9;
  // One stray character rejects the whole text and sets the value to zero; neither the old 9 nor
  // the leading 12 remains.
  EXPECT_FALSE(dleUtilities::getInt64FromString("12a", 3, v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(dleUtilities::getInt64FromString("007", 3, v));
  EXPECT_EQ(v, 7u);
  EXPECT_TRUE(dleUtilities::getInt64FromString("", 0, v));
  EXPECT_EQ(v, 0u);
  int32_t i = 0;
  // The 32-bit version is more lenient: it takes the leading digits and ignores what follows.
  dleUtilities::getInt32FromString("42 bytes", i);
  EXPECT_EQ(i, 42);
  dleUtilities::getInt32FromString("none", i);
  EXPECT_EQ(i, 0);
  std::string s;
  // This is the largest unsigned 64-bit value, which a conversion by way of a signed type would
  // turn negative.
  dleUtilities::getStringFromInt64(18446744073709551615ull, s);
  EXPECT_EQ(s, "18446744073709551615");
}

TEST(BaseJob, Transitions) {
  lumora::testing::Sandbox box;
  // Pausing a running job only records a request, while pausing a paused one moves it to idle. A
  // refused pause leaves the state as it was.
  struct Case {
    JobState from;
    bool pauseOk;
    JobState afterPause;
    bool resumeOk;
    JobState afterTerminate;
  } cases[] = {
      {RUNNING_STATE, true, PAUSE_REQUESTED_STATE, true, CANCEL_REQUESTED_STATE},
      {IDLE_STATE, true, IDLE_STATE, true, CANCEL_REQUESTED_STATE},
      {PAUSED_STATE, true, IDLE_STATE, true, CANCEL_REQUESTED_STATE},
      {COMPLETED_STATE, false, COMPLETED_STATE, false, STOPPED_STATE},
      {STOPPED_STATE, false, STOPPED_STATE, false, STOPPED_STATE},
      {CANCEL_REQUESTED_STATE, false, CANCEL_REQUESTED_STATE, false, CANCEL_REQUESTED_STATE},
  };
  for (const Case& k : cases) {
    TestJob j;
    j.setState(k.from);
    EXPECT_EQ(j.pauseJob(), k.pauseOk) << k.from;
    EXPECT_EQ(j.getState(), k.afterPause) << k.from;
    // The previous request may have moved the job, so the starting state is set again before each
    // one.
    j.setState(k.from);
    EXPECT_EQ(j.resumeJob(), k.resumeOk) << k.from;
    if (k.resumeOk) {
      EXPECT_EQ(j.getState(), RUNNING_STATE);
    }
    j.setState(k.from);
    // Termination reports success from every state in the table, even where a cancel request is
    // already pending.
    EXPECT_TRUE(j.terminateJob());
    EXPECT_EQ(j.getState(), k.afterTerminate) << k.from;
  }
  TestJob fresh;
  EXPECT_EQ(fresh.getState(), IDLE_STATE);
}

TEST(DLELibrary, ReferenceAndLogBanners) {
  lumora::testing::Sandbox box;
  DLECapture log;
  // The reference has to start out null, as createDLELibRef answers DLE_ALREADY_DONE for one that
  // is set.
  DLELibraryStruct* ref = nullptr;
  EXPECT_EQ(createDLELibRef(ref), DLE_SUCCESS);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(createDLELibRef(ref), DLE_ALREADY_DONE);
  // The number is the level at which the line must have been logged.
  EXPECT_TRUE(log.contains("*******************start of Download****************", 30));
  EXPECT_TRUE(log.contains("GQE Version is 5.9.0.13"));
  EXPECT_TRUE(log.contains("lib ref already initialized", 10));
  const std::string file = box.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/DLM.log";
  // The file is read only after closing, because the end banner is written by then.
  EXPECT_EQ(closeDLELibRef(ref), DLE_SUCCESS);
  EXPECT_EQ(ref, nullptr);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("GQE Version is 5.9.0.13"), std::string::npos) << file;
  EXPECT_NE(text.find("*******************End****************"), std::string::npos);
  EXPECT_EQ(closeDLELibRef(ref), DLE_INVALID_PARAM);
}

// A partial file renamed onto another file system is copied, then removed.
TEST(DLEUtilities, RenameAcrossFileSystems) {
  lumora::testing::Sandbox box;
  struct stat here {}, there {};
  char shm[] = "/dev/shm/lumora-rename-XXXXXX";
  // The test stat comes first, so a failure there leaves no temporary folder behind. mkdtemp
  // replaces the X characters in place and therefore needs a writable array.
  if (stat(box.root().c_str(), &here) != 0 || !mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm";
  // Equal device numbers mean one file system, where a plain rename would succeed and the copying
  // would go untested.
  if (stat(shm, &there) != 0 || here.st_dev == there.st_dev) {
    rmdir(shm);
    GTEST_SKIP() << "/dev/shm is on the sandbox's file system";
  }
  uint64_t err = 0;
  const std::string from = std::string(shm) + "/part", to = box.path("/tmp/whole");
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before it is renamed.
  std::ofstream(from) << "segmented bytes";
  EXPECT_TRUE(dleUtilities::renameFile(to.c_str(), from.c_str(), err));
  EXPECT_FALSE(KIVAUtils::FileUtils::PathExists(from));
  std::ifstream in(to);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "segmented bytes");
  // After a successful rename this finds nothing. After a failed one it clears the leftover, since
  // rmdir removes only an empty folder.
  unlink(from.c_str());
  rmdir(shm);
}
