// Overlapped extraction: a ZIP archive is written segment by segment, as the
// download engine writes it, while the extractor unpacks it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "download/packages/FileExtractManager.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "testing/ZipWriter.h"

namespace pdm = zarvo::PackageDownloadManager;
namespace fs = std::filesystem;
using lumora::testing::Sandbox;
using lumora::testing::ZipWriter;
using Extractor = pdm::FileExtractManager;
using lumora::testing::readWholeFile;

namespace {

// Feeds archives built in memory to the extractor one segment at a time and compares what appears
// in the output folder with the source data. A FakeDownload first creates the full-length partial
// file, start() then configures the extractor and starts it, and store() writes a segment before
// announcing its number. The partial file and these announcements are how the two sides meet, so a
// test steers the extractor by choosing which segments to store and in what order. The outcome is
// read from getState(), which is polled because unpacking goes on while the test runs.
constexpr uint64_t kSegment = 65536;

// The generator is seeded on every call, so the same size and seed give the same bytes again;
// tests use this to rebuild expected contents. Bytes 0 to 511 are letters (i = 30 gives 'a' + 7,
// an 'h'), bytes 512 to 1023 are random, and so on in turn.
std::string pattern(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text(size, '\0');
  // Half random, half repetitive: both compress differently.
  for (size_t i = 0; i < size; ++i)
    text[i] = (i / 512) % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 23);
  return text;
}

bool waitUntil(const std::function<bool()>& done) {
  return lumora::testing::waitUntil(done, std::chrono::seconds(20), std::chrono::milliseconds(5));
}

// Plays the download engine: the partial file has its full size at once and
// segments arrive in the given order, each announced after it is written.
class FakeDownload {
 public:
  FakeDownload(std::string folder, std::string name, std::string bytes)
      : folder_(std::move(folder)), name_(std::move(name)), bytes_(std::move(bytes)) {
    // O_TRUNC drops what an earlier download of the same name left in the folder, as happens when
    // one test plays two downloads of pkg.zip.
    fd_ = ::open(partial().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd_, 0);
    // The gaps read as zeros until their segment is written, so neither the file's size nor a
    // successful read shows that data has arrived; the announcement does.
    EXPECT_EQ(::ftruncate(fd_, static_cast<off_t>(bytes_.size())), 0);
  }
  ~FakeDownload() {
    // finish() has already closed the descriptor and set it to -1, so it is not closed twice.
    if (fd_ >= 0) ::close(fd_);
  }
  std::string partial() const { return folder_ + "/" + name_ + ".zordownload"; }
  std::string final() const { return folder_ + "/" + name_; }
  // Subtracting one before dividing keeps an exact multiple from naming a segment past the end:
  // 196608 bytes give 2, and 196609 give 3. The archive must not be empty, since the subtraction
  // would wrap.
  int32_t lastSegment() const { return static_cast<int32_t>((bytes_.size() - 1) / kSegment); }

  void store(int32_t segment, Extractor* extractor) {
    const uint64_t offset = static_cast<uint64_t>(segment) * kSegment;
    // The last segment is cut at the end of the archive: of 150000 bytes, segment 2 starts at
    // 131072 and holds 18928.
    const size_t length = std::min<uint64_t>(kSegment, bytes_.size() - offset);
    // A failed or short write returns from here, so a segment whose bytes are not in the file is
    // never announced.
    ASSERT_EQ(::pwrite(fd_, bytes_.data() + offset, length, static_cast<off_t>(offset)),
              static_cast<ssize_t>(length));
    // A null extractor means the bytes are stored without an announcement.
    if (extractor) extractor->addSegmentInfo(segment);
  }
  // Tail first (the end record and directory), then front to back.
  std::vector<int32_t> tailFirstOrder() const {
    std::vector<int32_t> order;
    const int32_t last = lastSegment();
    order.push_back(last);
    if (last > 0) order.push_back(last - 1);
    // The loop stops before last - 1, which was already added: last = 4 gives 4, 3, 0, 1, 2, and
    // last = 1 gives 1, 0.
    for (int32_t s = 0; s + 1 < last; ++s) order.push_back(s);
    return order;
  }
  // Nothing can be stored after this call, because the descriptor is gone and the file has left
  // its partial name.
  void finish() {
    ::close(fd_);
    fd_ = -1;
    fs::rename(partial(), final());
  }

 private:
  std::string folder_, name_, bytes_;
  int fd_ = -1;
};

class FileExtractManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = sandbox_.makeDir("/tmp/work");
    out_ = sandbox_.makeDir("/tmp/out");
  }

  void start(Extractor& extractor, const std::string& bytes, int32_t encoding = -1) {
    extractor.initialize("https://h/pkg.zip", work_, "pkg.zip");
    extractor.setExtractionParameters(out_, encoding, bytes.size(), kSegment);
    ASSERT_TRUE(extractor.startManager());
  }

  void expectExtracted(const std::map<std::string, std::string>& files) {
    for (const auto& [name, data] : files) {
      ASSERT_TRUE(fs::exists(out_ + "/" + name)) << name;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole binary files; the
      // name is enough to find the entry.
      EXPECT_TRUE(readWholeFile(out_ + "/" + name) == data) << name;
    }
  }

  Sandbox sandbox_;
  std::string work_, out_;
};

TEST_F(FileExtractManagerTest, ExtractsWhileSegmentsArrive) {
  std::map<std::string, std::string> files;
  ZipWriter zip;
  zip.addDirectory("App/");
  zip.addDirectory("App/empty/", 040700);
  // The product wraps at 150000: file1 has 7920 bytes, while file19 has 461 + 19 = 480. The
  // formula gives file0 no bytes at all, so an empty stored entry is covered too.
  for (int i = 0; i < 40; ++i) {
    // Sizes from a few bytes to several segments, so entries start and end
    // anywhere in a segment.
    const size_t size = static_cast<size_t>((i * 7919) % 150000 + i);
    const std::string name = "App/data/file" + std::to_string(i) + ".bin";
    files[name] = pattern(size, static_cast<unsigned>(i));
    zip.addFile(name, files[name], i % 3 ? ZipWriter::kDeflated : ZipWriter::kStored,
                i == 5 ? 0100755 : 0100644);
  }
  zip.addSymlink("App/current", "data/file1.bin");
  const std::string bytes = zip.bytes();
  ASSERT_GT(bytes.size(), 10 * kSegment);

  FakeDownload download(work_, "pkg.zip", bytes);
  Extractor extractor;
  start(extractor, bytes);
  const std::vector<int32_t> order = download.tailFirstOrder();
  // With 12 segments the first half is 11, 10, 0, 1, 2, 3: the directory at the tail and the front
  // of the archive. Segments 4 to 9 stay back, so the extractor cannot have finished when its
  // state is checked below.
  const size_t half = order.size() / 2;
  for (size_t i = 0; i < half; ++i) download.store(order[i], &extractor);
  // Entries that lie wholly in the segments stored so far come out before the
  // rest of the archive has arrived.
  EXPECT_TRUE(waitUntil([&] { return fs::exists(out_ + "/App/data/file0.bin"); }));
  EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_RUNNING);
  EXPECT_FALSE(fs::exists(out_ + "/App/current"));  // links come last
  for (size_t i = half; i < order.size(); ++i) download.store(order[i], &extractor);

  ASSERT_TRUE(waitUntil([&] { return extractor.getState() != Extractor::EXTRACTOR_RUNNING; }));
  ASSERT_EQ(extractor.getState(), Extractor::EXTRACTOR_COMPLETE);
  expectExtracted(files);
  EXPECT_EQ(fs::read_symlink(out_ + "/App/current"), "data/file1.bin");
  EXPECT_TRUE(fs::is_directory(out_ + "/App/empty"));
  EXPECT_EQ(fs::status(out_ + "/App/empty").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(fs::status(out_ + "/App/data/file5.bin").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST_F(FileExtractManagerTest, TinyEntriesAcrossSegmentBoundaries) {
  // Hundreds of entries of a few hundred bytes: many local headers lie just
  // behind a segment that arrives later than the entries before them.
  std::map<std::string, std::string> files;
  ZipWriter zip;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "t/" + std::to_string(i);
    files[name] = pattern(200 + (i * 37) % 300, static_cast<unsigned>(i + 100));
    zip.addFile(name, files[name], i % 2 ? ZipWriter::kDeflated : ZipWriter::kStored);
  }
  const std::string bytes = zip.bytes();
  FakeDownload download(work_, "pkg.zip", bytes);
  Extractor extractor;
  start(extractor, bytes);
  for (int32_t segment : download.tailFirstOrder()) {
    download.store(segment, &extractor);
    // The pause lets the extractor use up what is stored and run into the gap; without it the
    // segments could all be there before it looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  ASSERT_TRUE(waitUntil([&] { return extractor.getState() != Extractor::EXTRACTOR_RUNNING; }));
  ASSERT_EQ(extractor.getState(), Extractor::EXTRACTOR_COMPLETE);
  expectExtracted(files);
}

TEST_F(FileExtractManagerTest, Lzma2EntriesCountTheirBytes) {
  std::map<std::string, std::string> files;
  ZipWriter zip;
  uint64_t total = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "lz/" + std::to_string(i);
    files[name] = pattern(40000 * (i + 1), static_cast<unsigned>(i + 7));
    total += files[name].size();
    // The method number in the archive alternates although all the data is LZMA2. The encoding of
    // 1 given to start() is the same for both, so entries must unpack under either number.
    zip.addLzma2(name, files[name], i % 2 ? ZipWriter::kStored : ZipWriter::kBzip2Number);
  }
  const std::string bytes = zip.bytes();
  FakeDownload download(work_, "pkg.zip", bytes);
  Extractor extractor;
  start(extractor, bytes, 1);
  for (int32_t segment : download.tailFirstOrder()) download.store(segment, &extractor);
  ASSERT_TRUE(waitUntil([&] { return extractor.getState() != Extractor::EXTRACTOR_RUNNING; }));
  ASSERT_EQ(extractor.getState(), Extractor::EXTRACTOR_COMPLETE);
  expectExtracted(files);
  EXPECT_EQ(extractor.getBytesWritten(), total);
}

TEST_F(FileExtractManagerTest, SizeThatIsAnExactMultipleOfTheSegment) {
  // Pads one stored entry until the archive ends exactly on a segment edge.
  auto build = [](size_t filler) {
    ZipWriter zip;
    zip.addFile("a.txt", pattern(1000, 1), ZipWriter::kDeflated);
    zip.addFile("filler", std::string(filler, 'f'), ZipWriter::kStored);
    return zip.bytes();
  };
  std::string bytes = build(3 * kSegment);
  // A stored entry costs one byte of archive per byte of data, so shortening the filler by the
  // remainder lands on the edge. If the first build has 197900 bytes, the remainder is 1292, the
  // filler becomes 195316 and the archive 196608, three whole segments.
  const size_t filler = 3 * kSegment - (bytes.size() % kSegment);
  bytes = build(filler);
  ASSERT_EQ(bytes.size() % kSegment, 0u);
  FakeDownload download(work_, "pkg.zip", bytes);
  Extractor extractor;
  start(extractor, bytes);
  const int32_t last = download.lastSegment();
  ASSERT_EQ(last, static_cast<int32_t>(bytes.size() / kSegment) - 1);
  // The last segment alone is not enough: the one before it is waited for.
  download.store(last, &extractor);
  // An absence cannot be waited for, so the extractor gets a fixed time in which it could wrongly
  // begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(out_ + "/a.txt"));
  download.store(last - 1, &extractor);
  download.store(0, &extractor);
  EXPECT_TRUE(waitUntil([&] { return fs::exists(out_ + "/a.txt"); }));
  for (int32_t s = 1; s < last - 1; ++s) download.store(s, &extractor);
  ASSERT_TRUE(waitUntil([&] { return extractor.getState() != Extractor::EXTRACTOR_RUNNING; }));
  EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_COMPLETE);
  expectExtracted({{"a.txt", pattern(1000, 1)}, {"filler", std::string(filler, 'f')}});
}

TEST_F(FileExtractManagerTest, CloseMidDownloadLeavesOnlyWholeFiles) {
  std::map<std::string, std::string> files;
  ZipWriter zip;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i);
    files[name] = pattern(60000 + i * 1000, static_cast<unsigned>(i + 50));
    zip.addFile(name, files[name], ZipWriter::kDeflated);
  }
  const std::string bytes = zip.bytes();
  FakeDownload download(work_, "pkg.zip", bytes);
  Extractor extractor;
  start(extractor, bytes);
  const std::vector<int32_t> order = download.tailFirstOrder();
  for (size_t i = 0; i < order.size() / 2; ++i) download.store(order[i], &extractor);
  EXPECT_TRUE(waitUntil([&] { return fs::exists(out_ + "/f0"); }));
  extractor.closeExtractor();
  // The thread must have ended before the folder is examined, or a file could still appear between
  // the checks.
  extractor.waitForThread();
  EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_CLOSE_ASKED);
  size_t present = 0;
  for (const auto& [name, data] : files) {
    if (!fs::exists(out_ + "/" + name)) continue;
    ++present;
    EXPECT_TRUE(readWholeFile(out_ + "/" + name) == data) << name << " is not whole";
  }
  // Both bounds are needed: with no file or with all of them present, the loop above would prove
  // nothing about stopping midway.
  EXPECT_GT(present, 0u);
  EXPECT_LT(present, files.size());
}

TEST_F(FileExtractManagerTest, DownloadCompleteReleasesAResumedArchive) {
  // A resumed download announces only the segments it fetched itself; the
  // finished file then carries its final name.
  std::map<std::string, std::string> files{{"x/a", pattern(200000, 3)}, {"x/b", "bee"}};
  ZipWriter zip;
  for (const auto& [name, data] : files) zip.addFile(name, data, ZipWriter::kDeflated);
  const std::string bytes = zip.bytes();
  FakeDownload download(work_, "pkg.zip", bytes);
  // These segments stand for an earlier run: their bytes are in the file, but the extractor is
  // never told about them.
  for (int32_t s = 0; s <= download.lastSegment(); ++s) download.store(s, nullptr);
  Extractor extractor;
  start(extractor, bytes);
  download.store(0, &extractor);
  download.finish();
  extractor.downloadComplete();
  ASSERT_TRUE(waitUntil([&] { return extractor.getState() != Extractor::EXTRACTOR_RUNNING; }));
  EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_COMPLETE);
  expectExtracted(files);
}

TEST_F(FileExtractManagerTest, BadArchivesFail) {
  {
    const std::string bytes = pattern(3 * kSegment, 9);
    FakeDownload download(work_, "pkg.zip", bytes);
    Extractor extractor;
    start(extractor, bytes);
    for (int32_t s = 0; s <= download.lastSegment(); ++s) download.store(s, &extractor);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_RUNNING);  // may still be arriving
    // Once nothing more can arrive, a missing end record is no longer a reason to wait, and the
    // same bytes now count as a failure.
    extractor.downloadComplete();
    ASSERT_TRUE(waitUntil([&] { return extractor.getState() != Extractor::EXTRACTOR_RUNNING; }));
    EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_FAILED);
  }
  {
    ZipWriter zip;
    zip.addFile("ok", "fine");
    // From /tmp/out this name climbs two levels and would land in /escaped; one level less would
    // give /tmp/escaped. Both places are checked below, and the failure must come without
    // downloadComplete().
    zip.addRaw("../../escaped/evil", "x", ZipWriter::kStored, ZipWriter::crc32Of("x"), 1, "",
               0100644);
    const std::string bytes = zip.bytes();
    FakeDownload download(work_, "pkg.zip", bytes);
    Extractor extractor;
    start(extractor, bytes);
    download.store(0, &extractor);
    ASSERT_TRUE(waitUntil([&] { return extractor.getState() != Extractor::EXTRACTOR_RUNNING; }));
    EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_FAILED);
    EXPECT_FALSE(fs::exists(sandbox_.path("/escaped")));
    EXPECT_FALSE(fs::exists(sandbox_.path("/tmp/escaped")));
  }
}

TEST_F(FileExtractManagerTest, SegmentBookkeeping) {
  Extractor extractor;
  extractor.initialize("u", work_, "n");
  EXPECT_EQ(extractor.getSegmentSize(), Extractor::kDefaultSegmentSize);
  // A range whose first segment lies behind its last is empty and counts as present, even with
  // nothing announced.
  EXPECT_TRUE(extractor.checkAllSegmentsInRange(3, 2));
  extractor.addSegmentInfo(1);
  extractor.addSegmentInfo(2);
  EXPECT_TRUE(extractor.checkAllSegmentsInRange(1, 2));
  EXPECT_FALSE(extractor.checkAllSegmentsInRange(0, 2));
  extractor.downloadComplete();
  EXPECT_TRUE(extractor.checkAllSegmentsInRange(0, 99));
  extractor.initialize("u", work_, "n");
  // A second initialize() forgets both the announced segments and the completed download; segment
  // 1 was known under either before.
  EXPECT_FALSE(extractor.checkAllSegmentsInRange(1, 1));
  // Closing a finished extractor keeps its result; closing a new one asks it to stop.
  extractor.closeExtractor();
  EXPECT_EQ(extractor.getState(), Extractor::EXTRACTOR_CLOSE_ASKED);
}

}  // namespace
