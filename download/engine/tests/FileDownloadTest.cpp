// Whole downloads through the engine's interface against real servers:
// Debian's nginx for honest Range and ETag behaviour, the services simulator
// for servers that misbehave.
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "download/engine/DownloadJob.h"
#include "download/engine/FileDownloadManager.h"
#include "download/engine/ZORDFileManager.h"
#include "download/engine/tests/DownloadTestSupport.h"
#include "platform/pauses/Pauses.h"
#include "testing/BodyServer.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/net/TestServers.h"

namespace {

using namespace std::chrono_literals;
using dltest::Download;
using dltest::Recorder;
using lumora::standins::sim::Fault;
using lumora::standins::sim::ServicesSimulator;
using lumora::testing::readWholeFile;

constexpr uint64_t S = 65536;

class FileDownloadTest : public ::testing::Test {
 protected:
  FileDownloadTest()
      : docRoot_(sandbox_.makeDir("/tmp/www")), folder_(sandbox_.path("/tmp/downloads")) {}

  // A file on the servers' document root; returns its content.
  std::string serve(const std::string& name, size_t size, uint32_t seed) {
    std::string content = dltest::randomBytes(size, seed);
    dltest::writeFile(docRoot_ + "/" + name, content);
    return content;
  }
  std::string downloaded(const std::string& name) const {
    return readWholeFile(folder_ + "/" + name);
  }
  bool exists(const std::string& name) const {
    struct stat st;
    return ::stat((folder_ + "/" + name).c_str(), &st) == 0;
  }
  // The resume file beside name's partial file, as a run for url with
  // segments of S bytes leaves it, holding these (segment, bytes) counters.
  bool writeResumeFile(const std::string& name, const std::string& url, const std::string& etag,
                       uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>>& counters) {
    ZORDFileManager::DownloadFacts facts;
    facts.serverPath = url;
    facts.etag = etag;
    facts.fileSize = facts.bytesToDownload = size;
    facts.segmentSize = S;
    ZORDFileManager zord;
    if (!zord.createForFreshStart(folder_ + "/" + name + ".zordownload.zord", facts)) return false;
    for (auto [i, c] : counters) zord.updateZORDSegmentData(i, c);
    return zord.commit();
  }
  std::unique_ptr<lumora::testing::NginxServer> nginx(int64_t limitRate = 0) {
    lumora::testing::NginxServer::Options options;
    options.docRoot = docRoot_;
    options.limitRate = limitRate;
    return std::make_unique<lumora::testing::NginxServer>(options);
  }
  std::unique_ptr<ServicesSimulator> simulator() {
    ServicesSimulator::Options options;
    options.fixturesDir = docRoot_;
    auto sim = std::make_unique<ServicesSimulator>(options);
    EXPECT_TRUE(sim->start()) << sim->lastError();
    return sim;
  }

  // Gives a served file another modification time, so its ETag changes.
  void touch(const std::string& name, int seconds) {
    struct utimbuf times;
    times.actime = times.modtime = ::time(nullptr) + seconds;
    ::utime((docRoot_ + "/" + name).c_str(), &times);
  }
  // The server's ETag for a file, as the engine sees it.
  std::string etagOf(const std::string& url) {
    Download probe;
    EXPECT_EQ(probe.handle->initFileDownloader(Download::input(url, folder_)), DLE_SUCCESS);
    uint64_t size = 0;
    bool ranges = false;
    EXPECT_EQ(probe.handle->getFileSize(size, ranges), DLE_SUCCESS);
    auto messages = probe.recorder.read(probe.recorder.messages);
    const std::string prefix = "The value of ETAG for the file is ";
    return messages.empty() ? "" : messages[0].substr(prefix.size());
  }
  // The counters of the resume file on disk.
  std::vector<uint64_t> counters(const std::string& name, uint64_t segments) {
    ZORDFileManager zord;
    std::vector<uint64_t> out;
    if (!zord.init(folder_ + "/" + name + ".zordownload.zord")) return out;
    for (uint64_t i = 0; i < segments; ++i) {
      uint64_t c = 0;
      zord.getBytesDownloadedForSegment(i, c);
      out.push_back(c);
    }
    return out;
  }
  // Ranges of the GETs the simulator answered, probes of the last two bytes left out.
  static std::set<std::string> rangesAsked(ServicesSimulator& sim, uint64_t fileSize) {
    std::set<std::string> out;
    const std::string probe =
        "bytes=" + std::to_string(fileSize - 2) + "-" + std::to_string(fileSize - 1);
    for (const auto& r : sim.requests())
      if (r.method == "GET" && r.header("Range") != probe) out.insert(r.header("Range"));
    return out;
  }
  static std::string range(uint64_t first, uint64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  }
  static Fault slow(const std::string& path, int64_t bytesPerSecond) {
    Fault f;
    f.path = path;
    f.method = "GET";
    f.bytesPerSecond = bytesPerSecond;
    return f;
  }

  lumora::testing::Sandbox sandbox_;
  std::string docRoot_;
  std::string folder_;
};

TEST_F(FileDownloadTest, WholeFileOverSeveralConnectionsIsByteIdentical) {
  auto server = nginx();
  const std::string content = serve("app.zip", 5 * S + 1234, 1);
  Download download;
  ASSERT_EQ(download.start(Download::input(server->baseURL() + "/app.zip", folder_)), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).bytesDownloaded, content.size());
  EXPECT_EQ(download.recorder.read(download.recorder.completedPath), folder_ + "/app.zip");
  EXPECT_TRUE(downloaded("app.zip") == content);
  EXPECT_FALSE(exists("app.zip.zordownload"));
  EXPECT_FALSE(exists("app.zip.zordownload.zord"));
  EXPECT_EQ(download.recorder.read(download.recorder.started), 1);
  auto messages = download.recorder.read(download.recorder.messages);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("The value of ETAG for the file is \"", 0), 0u);
}


TEST_F(FileDownloadTest, ServerWithoutRangesGivesASingleStreamWithoutResumeFile) {
  auto sim = simulator();
  const std::string content = serve("plain.bin", 3 * S + 17, 2);
  Fault noRanges;
  noRanges.path = "/plain.bin";
  noRanges.ignoreRange = true;
  sim->addFault(noRanges);
  const std::string url = sim->baseURL() + "/plain.bin";

  Download download;
  ASSERT_EQ(download.handle->initFileDownloader(Download::input(url, folder_)), DLE_SUCCESS);
  uint64_t size = 0;
  bool ranges = true;
  ASSERT_EQ(download.handle->getFileSize(size, ranges), DLE_SUCCESS);
  EXPECT_EQ(size, content.size());
  EXPECT_FALSE(ranges);
  ASSERT_EQ(download.handle->startDownload(), DLE_SUCCESS);
  EXPECT_FALSE(exists("plain.bin.zordownload.zord"));
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("plain.bin") == content);
  EXPECT_FALSE(exists("plain.bin.zordownload.zord"));

  // A part of the file cannot be had from such a server.
  Download part;
  DLEInputStruct in = Download::input(url, folder_, "part.bin");
  in.preferences.startAddress = S;
  EXPECT_EQ(part.start(in), DLE_FAILURE);
  EXPECT_EQ(part.lastError().errorType, ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED);
  EXPECT_EQ(part.lastError().errorMessage, "File part download is not supported by the server");
}

TEST_F(FileDownloadTest, ConnectionsDroppedMidSegmentAreRetried) {
  auto sim = simulator();
  const std::string content = serve("big.bin", 8 * S + 5, 3);
  Fault cut;
  cut.path = "/big.bin";
  cut.method = "GET";
  cut.times = 4;
  cut.cutAfterBytes = 20000;
  sim->addFault(cut);
  Download download;
  DLEInputStruct in = Download::input(sim->baseURL() + "/big.bin", folder_);
  in.preferences.threadCount = 2;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("big.bin") == content);
  EXPECT_TRUE(download.recorder.read(download.recorder.errors).empty());
}

// With no intercept looking at a segment's bytes, a connection's answer goes
// in blocks to the file writers instead of through a segment buffer: the file
// is whole in either read mode, over dropped connections and across a pause
// in mid-segment, and the resume counters only ever name bytes on disk.
TEST_F(FileDownloadTest, WithoutSegmentWatchersTheAnswersGoStraightToTheFileWriters) {
  struct Case {
    const char* name;
    bool fast;
    bool cut;
    bool pause;
  };
  for (const Case& c : {Case{"fast read mode", true, false, false},
                        Case{"default read mode", false, false, false},
                        Case{"dropped connections, fast", true, true, false},
                        Case{"dropped connections, default", false, true, false},
                        Case{"paused mid-segment, fast", true, false, true},
                        Case{"paused mid-segment, default", false, false, true}}) {
    SCOPED_TRACE(c.name);
    auto sim = simulator();
    // Segments of 5 blocks and a bit, so that a pause finds blocks part-filled.
    const uint64_t segment = 5 * kSinkBlockBytes + 4096;
    const std::string content = serve("direct.bin", 6 * segment + 99, 7);
    if (c.cut) {
      Fault cut;
      cut.path = "/direct.bin";
      cut.method = "GET";
      cut.times = 4;
      cut.cutAfterBytes = 300000;
      sim->addFault(cut);
    }
    if (c.pause) sim->addFault(slow("/direct.bin", 2000000));
    Download download(false);
    DLEInputStruct in = Download::input(sim->baseURL() + "/direct.bin", folder_);
    in.preferences.segmentSize = segment;
    in.preferences.threadCount = 3;
    in.preferences.redfinchDownload = c.fast;
    ASSERT_EQ(download.start(in), DLE_SUCCESS);
    Recorder& r = download.recorder;
    if (c.pause) {
      ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.bytesDownloaded >= segment; }, 30s));
      ASSERT_EQ(download.handle->pauseDownload(), DLE_SUCCESS);
      ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.downloadState == DLE_STATE_PAUSED; }, 10s));
      const auto onDisk = counters("direct.bin", 7);
      const std::string partial = readWholeFile(folder_ + "/direct.bin.zordownload");
      for (uint64_t i = 0; i < onDisk.size(); ++i)
        EXPECT_EQ(partial.compare(i * segment, onDisk[i], content, i * segment, onDisk[i]), 0)
            << "segment " << i;
      ASSERT_EQ(download.handle->resumeDownload(), DLE_SUCCESS);
    }
    ASSERT_TRUE(r.waitForEnd());
    EXPECT_EQ(r.read(r.lastProgress).downloadState, DLE_STATE_COMPLETED);
    EXPECT_EQ(r.read(r.lastProgress).bytesDownloaded, content.size());
    EXPECT_TRUE(downloaded("direct.bin") == content);
    EXPECT_TRUE(r.read(r.validated).empty());
    std::remove((folder_ + "/direct.bin").c_str());
  }
}

TEST_F(FileDownloadTest, PauseAndResume) {
  auto sim = simulator();
  const std::string content = serve("p.bin", 20 * S + 3, 4);
  sim->addFault(slow("/p.bin", 200000));
  Download download;
  DLEInputStruct in = Download::input(sim->baseURL() + "/p.bin", folder_);
  in.preferences.threadCount = 3;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  Recorder& r = download.recorder;
  ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.bytesDownloaded >= 2 * S; }, 30s));
  ASSERT_EQ(download.handle->pauseDownload(), DLE_SUCCESS);
  EXPECT_EQ(download.handle->pauseDownload(), DLE_NOT_RUNNING);
  ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.downloadState == DLE_STATE_PAUSED; }, 5s));
  std::this_thread::sleep_for(300ms);
  const uint64_t paused = r.read(r.lastProgress).bytesDownloaded;
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(r.read(r.lastProgress).bytesDownloaded, paused);
  EXPECT_EQ(r.read(r.lastProgress).downloadState, DLE_STATE_PAUSED);
  // While paused, the counters on disk name what the partial file holds.
  const auto onDisk = counters("p.bin", 21);
  const std::string partial = readWholeFile(folder_ + "/p.bin.zordownload");
  for (uint64_t i = 0; i < onDisk.size(); ++i)
    EXPECT_EQ(partial.compare(i * S, onDisk[i], content, i * S, onDisk[i]), 0) << "segment " << i;

  ASSERT_EQ(download.handle->resumeDownload(), DLE_SUCCESS);
  EXPECT_EQ(download.handle->resumeDownload(), DLE_SUCCESS);  // not paused: nothing to do
  ASSERT_TRUE(r.waitForEnd());
  EXPECT_EQ(r.read(r.lastProgress).downloadState, DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("p.bin") == content);
}

// A download killed with SIGKILL resumes in a new run from its resume file:
// the segments it had finished are not fetched again and the file is whole.
TEST_F(FileDownloadTest, ResumesAfterTheProcessIsKilled) {
  const uint64_t segments = 24;
  const std::string content = serve("kill.bin", segments * S + 99, 5);
  // A server in a process of its own: the test process has no threads when
  // it forks the downloader.
  lumora::testing::SimulatorProcess::Options options;
  options.fixturesDir = docRoot_;
  options.faults = {R"({"path": "/kill.bin", "method": "GET", "bytesPerSecond": 150000})"};
  lumora::testing::SimulatorProcess server(options);
  DLEInputStruct in = Download::input(server.baseURL() + "/kill.bin", folder_);
  in.preferences.threadCount = 3;
  std::vector<uint64_t> atKill;
  {
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild& me) {
      Download download;
      if (download.start(in) != DLE_SUCCESS) return 1;
      me.tell('s');
      for (;;) std::this_thread::sleep_for(1s);
      return 0;
    });
    ASSERT_EQ(child.expect(), 's');
    auto complete = [&] {
      uint64_t n = 0;
      for (uint64_t c : counters("kill.bin", segments)) n += c == S;
      return n;
    };
    for (int i = 0; i < 300 && complete() < 4; ++i) std::this_thread::sleep_for(50ms);
    child.kill(SIGKILL);
    atKill = counters("kill.bin", segments + 1);
  }
  ASSERT_EQ(atKill.size(), segments + 1);
  std::set<uint64_t> finished;
  for (uint64_t i = 0; i < segments; ++i)
    if (atKill[i] == S) finished.insert(i);
  ASSERT_GE(finished.size(), 4u);

  Download second;
  ASSERT_EQ(second.start(in), DLE_SUCCESS);
  ASSERT_TRUE(second.recorder.waitForEnd());
  Recorder& r = second.recorder;
  EXPECT_EQ(r.read(r.lastProgress).downloadState, DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("kill.bin") == content);
  for (uint64_t index : r.read(r.stored))
    EXPECT_EQ(finished.count(index), 0u) << "segment " << index << " was fetched again";
  // The first progress report counts what was already on disk.
  ASSERT_FALSE(r.progress().empty());
  EXPECT_EQ(r.progress().front().bytesDownloaded, finished.size() * S);
}

// A real disk fault: under a file-size limit (writes fail with EFBIG) a
// download ends with the disk-full error, whether the limit refuses the
// partial file's size at the start or the writes past it later; the counters
// cover only bytes on disk, and once the limit is lifted it resumes whole.
TEST_F(FileDownloadTest, AFileSizeLimitEndsTheDownloadWithTheDiskError) {
  // Through segment buffers, and with nobody watching segments, in blocks.
  for (bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "segment buffers" : "blocks");
    const std::string name = watch ? "fsize.bin" : "fsize-blocks.bin";
    const uint64_t segments = 16;
    const rlim_t limit = 6 * S + 1000;
    const std::string content = serve(name, segments * S + 77, 13);
    lumora::testing::SimulatorProcess::Options options;
    options.fixturesDir = docRoot_;
    options.faults = {R"({"path": "/)" + name + R"(", "method": "GET", "bytesPerSecond": 200000})"};
    lumora::testing::SimulatorProcess server(options);
    DLEInputStruct in = Download::input(server.baseURL() + "/" + name, folder_);
    const std::string partial = folder_ + "/" + name + ".zordownload";
    enum Result { kOk, kStartedUnderTheLimit, kStartNotDiskFull, kPartialLeft, kNoStart,
                  kNoError, kWritesNotDiskFull };
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) -> int {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit unlimited {};
      ::getrlimit(RLIMIT_FSIZE, &unlimited);
      auto limitTo = [&](rlim_t bytes) {
        struct rlimit l = unlimited;
        l.rlim_cur = bytes;
        return ::setrlimit(RLIMIT_FSIZE, &l) == 0;
      };
      if (!limitTo(limit)) return 99;
      {
        Download download(watch);
        if (download.start(in) == DLE_SUCCESS) return kStartedUnderTheLimit;
        if (download.lastError().errorType != ERROR_OUTPUT_DISK_FULL) return kStartNotDiskFull;
      }
      struct stat st {};
      if (::stat(partial.c_str(), &st) == 0) return kPartialLeft;
      if (!limitTo(unlimited.rlim_cur)) return 99;
      Download download(watch);
      if (download.start(in) != DLE_SUCCESS) return kNoStart;
      if (!limitTo(limit)) return 99;  // the partial file has its full size now
      Recorder& r = download.recorder;
      if (!r.waitFor([&] { return !r.errors.empty(); }, 60s)) return kNoError;
      if (r.read(r.errors).front().errorType != ERROR_OUTPUT_DISK_FULL) return kWritesNotDiskFull;
      return kOk;
    });
    ASSERT_EQ(child.join(), kOk);

    // The pre-sized file reads zeros where nothing was written; served bytes never are.
    const auto onDisk = counters(name, segments + 1);
    ASSERT_EQ(onDisk.size(), segments + 1);
    const std::string bytes = readWholeFile(partial);
    uint64_t counted = 0;
    for (uint64_t i = 0; i <= segments; ++i) {
      EXPECT_EQ(bytes.compare(i * S, onDisk[i], content, i * S, onDisk[i]), 0) << "segment " << i;
      counted += onDisk[i];
    }
    EXPECT_LT(counted, content.size());

    Download second(watch);
    ASSERT_EQ(second.start(in), DLE_SUCCESS);
    ASSERT_TRUE(second.recorder.waitForEnd());
    EXPECT_EQ(second.recorder.read(second.recorder.lastProgress).downloadState, DLE_STATE_COMPLETED);
    EXPECT_TRUE(downloaded(name) == content);
  }
}

TEST_F(FileDownloadTest, EtagChangedBetweenRunsStartsOver) {
  auto sim = simulator();
  serve("e.bin", 16 * S, 6);
  sim->addFault(slow("/e.bin", 150000));
  DLEInputStruct in = Download::input(sim->baseURL() + "/e.bin", folder_);
  in.preferences.threadCount = 2;
  {
    Download first;
    ASSERT_EQ(first.start(in), DLE_SUCCESS);
    Recorder& r = first.recorder;
    ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.bytesDownloaded >= 2 * S; }, 30s));
    ASSERT_EQ(first.handle->pauseDownload(), DLE_SUCCESS);
  }
  ASSERT_TRUE(exists("e.bin.zordownload.zord"));  // a closed paused download can resume
  const std::string changed = serve("e.bin", 16 * S, 7);
  touch("e.bin", 100);
  sim->clearFaults();

  Download second;
  ASSERT_EQ(second.start(in), DLE_SUCCESS);
  ASSERT_TRUE(second.recorder.waitForEnd());
  Recorder& r = second.recorder;
  EXPECT_EQ(r.read(r.lastProgress).downloadState, DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("e.bin") == changed);
  EXPECT_EQ(r.read(r.stored).size(), 16u);
}

TEST_F(FileDownloadTest, ResumeAfterTheFileChangedOnTheServerIsRefused) {
  auto sim = simulator();
  serve("c.bin", 16 * S, 8);
  sim->addFault(slow("/c.bin", 150000));
  Download download;
  DLEInputStruct in = Download::input(sim->baseURL() + "/c.bin", folder_);
  in.preferences.threadCount = 2;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  Recorder& r = download.recorder;
  ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.bytesDownloaded >= S; }, 30s));
  ASSERT_EQ(download.handle->pauseDownload(), DLE_SUCCESS);
  touch("c.bin", 100);
  EXPECT_EQ(download.handle->resumeDownload(), DLE_FILE_CHANGED_ON_SERVER);
  const ErrorStruct error = download.lastError();
  EXPECT_EQ(error.errorType, ERROR_BITS_SWAPPED_ON_SERVER);
  EXPECT_EQ(error.errorAction, DLE_ACTION_FILE_CHANGED);
  EXPECT_EQ(error.errorMessage,
            "The file has changed on the server. Please close this workflow and try again.");
  EXPECT_EQ(download.handle->pauseDownload(), DLE_NOT_RUNNING);  // still paused
}

// A fatal error whose ETag check cannot reach the file keeps the progress;
// only an ETag that was fetched and differs throws it away.
TEST_F(FileDownloadTest, FatalErrorKeepsProgressUnlessTheFetchedEtagDiffers) {
  for (bool etagChanges : {false, true}) {
    SCOPED_TRACE(etagChanges ? "ETag changed" : "ETag unreachable");
    const std::string name = etagChanges ? "g.bin" : "f.bin";
    auto sim = simulator();
    serve(name, 12 * S, 9);
    sim->addFault(slow("/" + name, 200000));
    Download download;
    DLEInputStruct in = Download::input(sim->baseURL() + "/" + name, folder_);
    in.preferences.threadCount = 2;
    ASSERT_EQ(download.start(in), DLE_SUCCESS);
    Recorder& r = download.recorder;
    ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.bytesDownloaded >= 2 * S; }, 30s));
    Fault gone;
    gone.path = "/" + name;
    gone.status = 404;
    if (etagChanges) {
      gone.method = "GET";
      touch(name, 100);
    }
    sim->addFault(gone);
    ASSERT_TRUE(r.waitForEnd());
    EXPECT_TRUE(r.read(r.stopped));
    const ErrorStruct error = download.lastError();
    if (etagChanges) {
      EXPECT_EQ(error.errorType, ERROR_BITS_SWAPPED_ON_SERVER);
      EXPECT_EQ(error.errorAction, DLE_ACTION_FILE_CHANGED);
      EXPECT_FALSE(error.isUserRetryable);
      EXPECT_FALSE(exists(name + ".zordownload"));
      EXPECT_FALSE(exists(name + ".zordownload.zord"));
    } else {
      EXPECT_EQ(error.errorType, ERROR_HTTP_INVALID_URL);
      EXPECT_TRUE(exists(name + ".zordownload"));
      EXPECT_TRUE(exists(name + ".zordownload.zord"));
      EXPECT_GE(counters(name, 12).size(), 12u);
    }
    EXPECT_EQ(download.handle->startDownload(), DLE_ALREADY_DONE);  // failed until closed
  }
}

// A resume file and partial file made by hand: the engine asks only for the
// bytes the counters do not cover, and re-checks what they do cover.
TEST_F(FileDownloadTest, ResumeFetchesOnlyWhatTheCountersLeaveOpen) {
  auto sim = simulator();
  const uint64_t N = 5 * S + 100;
  const std::string content = serve("r.bin", N, 10);
  const std::string url = sim->baseURL() + "/r.bin";
  const std::string etag = etagOf(url);
  ASSERT_FALSE(etag.empty());

  // Segment 0 and 2 complete, 1 half, 3 counted complete but its bytes never
  // reached the disk, 4 missing; the tail's counter holds S although the tail
  // is 100 bytes long.
  std::string partial(N, '\0');
  partial.replace(0, S, content, 0, S);
  partial.replace(S, S / 2, content, S, S / 2);
  partial.replace(2 * S, S, content, 2 * S, S);
  sandbox_.makeDir("/tmp/downloads");
  dltest::writeFile(folder_ + "/r.bin.zordownload", partial);
  ASSERT_TRUE(writeResumeFile("r.bin", url, etag, N,
                              {{0, S}, {1, S / 2}, {2, S}, {3, S}, {4, 0}, {5, S}}));
  sim->clearRequests();

  Download download;
  DLEInputStruct in = Download::input(url, folder_);
  in.preferences.threadCount = 1;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  Recorder& r = download.recorder;
  EXPECT_EQ(r.read(r.lastProgress).downloadState, DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("r.bin") == content);
  EXPECT_EQ(rangesAsked(*sim, N),
            (std::set<std::string>{range(S + S / 2, 2 * S - 1), range(3 * S, 4 * S - 1),
                                   range(4 * S, 5 * S - 1), range(5 * S, N - 1)}));
  EXPECT_EQ(r.progress().front().bytesDownloaded, 2 * S);
}

TEST_F(FileDownloadTest, ResumedSegmentsMustPassTheCallersValidation) {
  auto sim = simulator();
  const uint64_t N = 4 * S;
  const std::string content = serve("v.bin", N, 11);
  const std::string url = sim->baseURL() + "/v.bin";
  const std::string etag = etagOf(url);
  std::string partial = content;
  partial[2 * S + 7] ^= 0x5a;  // one damaged byte in a segment counted complete
  sandbox_.makeDir("/tmp/downloads");
  dltest::writeFile(folder_ + "/v.bin.zordownload", partial);
  ASSERT_TRUE(writeResumeFile("v.bin", url, etag, N, {{0, S}, {1, S}, {2, S}, {3, S}}));
  sim->clearRequests();
  Download download;
  download.recorder.setValidator([&](const DLESegmentRecord& s) {
    return content.compare(s.index * S, s.length, reinterpret_cast<const char*>(s.buffer),
                           s.length) == 0 ? 0 : 1;
  });
  DLEInputStruct in = Download::input(url, folder_);
  in.preferences.threadCount = 2;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_TRUE(downloaded("v.bin") == content);
  EXPECT_EQ(rangesAsked(*sim, N), (std::set<std::string>{range(2 * S, 3 * S - 1)}));
}

TEST_F(FileDownloadTest, TailFirstFetchesTheEndFirstAndKeepsTheTemporaryName) {
  auto sim = simulator();
  const uint64_t N = 10 * S + 50;
  const std::string content = serve("t.zip", N, 12);
  Download download;
  DLEInputStruct in = Download::input(sim->baseURL() + "/t.zip", folder_);
  in.preferences.threadCount = 1;
  in.preferences.fetchTailFirst = true;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  std::vector<std::string> order;
  const std::string probe = range(N - 2, N - 1);
  for (const auto& r : sim->requests())
    if (r.method == "GET" && r.header("Range") != probe) order.push_back(r.header("Range"));
  ASSERT_EQ(order.size(), 11u);
  EXPECT_EQ(order[0], range(10 * S, N - 1));
  EXPECT_EQ(order[1], range(9 * S, 10 * S - 1));
  EXPECT_EQ(order[5], range(5 * S, 6 * S - 1));
  EXPECT_EQ(order[6], range(0, S - 1));
  EXPECT_EQ(download.recorder.read(download.recorder.completedPath), folder_ + "/t.zip");
  EXPECT_TRUE(readWholeFile(folder_ + "/t.zip.zordownload") == content);
  EXPECT_FALSE(exists("t.zip"));
}

TEST_F(FileDownloadTest, SegmentFailingValidationElevenTimesStopsTheDownload) {
  auto sim = simulator();
  serve("bad.bin", 3 * S, 13);
  Download download;
  download.recorder.setValidator([](const DLESegmentRecord& s) { return s.index == 1 ? -5 : 0; });
  ASSERT_EQ(download.start(Download::input(sim->baseURL() + "/bad.bin", folder_)), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_TRUE(download.recorder.read(download.recorder.stopped));
  EXPECT_EQ(download.lastError().errorType, ERROR_DOWNLOAD_FILE_INVALID);
  // The error step counts the failures it works off; the connection goes on
  // fetching meanwhile.
  uint64_t tries = 0;
  for (uint64_t i : download.recorder.read(download.recorder.validated)) tries += i == 1;
  EXPECT_GE(tries, 11u);
}

TEST_F(FileDownloadTest, FileChosenPartOnlyAndBadPartRefused) {
  auto server = nginx();
  const std::string content = serve("whole.bin", 6 * S, 14);
  {
    Download download;
    DLEInputStruct in = Download::input(server->baseURL() + "/whole.bin", folder_, "part.bin");
    in.preferences.startAddress = S + 10;
    in.preferences.bytesToDownload = 3 * S;
    ASSERT_EQ(download.start(in), DLE_SUCCESS);
    ASSERT_TRUE(download.recorder.waitForEnd());
    EXPECT_TRUE(downloaded("part.bin") == content.substr(S + 10, 3 * S));
  }
  Download beyond;
  DLEInputStruct in = Download::input(server->baseURL() + "/whole.bin", folder_, "beyond.bin");
  in.preferences.startAddress = 5 * S;
  in.preferences.bytesToDownload = 2 * S;
  EXPECT_EQ(beyond.start(in), DLE_FAILURE);
  EXPECT_EQ(beyond.lastError().errorType, ERROR_INVALID_CONFIGURATION);
  EXPECT_EQ(beyond.lastError().errorMessage,
            "File Part to be downloaded doesn't falls in the range of File size");
}

TEST_F(FileDownloadTest, TargetAlreadyPresentEndsFinishFailedAfterSixRenames) {
  auto server = nginx();
  serve("dup.bin", 2 * S, 15);
  sandbox_.writeFile("/tmp/downloads/dup.bin", "in the way");
  Download download;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(download.start(Download::input(server->baseURL() + "/dup.bin", folder_)), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_FINISH_FAILED);
  EXPECT_EQ(download.lastError().errorType, ERROR_RENAME_FAILED);
  EXPECT_EQ(downloaded("dup.bin"), "in the way");
  EXPECT_TRUE(exists("dup.bin.zordownload"));
}

// Closing never waits for the manager thread to finish what it waits for.
TEST_F(FileDownloadTest, CloseIsPromptInABackOffAndWhileRunning) {
  auto sim = simulator();
  serve("busy.bin", 4 * S, 16);
  Fault noRanges;
  noRanges.path = "/busy.bin";
  noRanges.ignoreRange = true;
  noRanges.method = "HEAD";
  sim->addFault(noRanges);
  Fault busy;
  busy.path = "/busy.bin";
  busy.method = "GET";
  busy.status = 503;
  busy.headers = {{"Retry-After", "30"}};
  sim->addFault(busy);
  {
    Download download;
    ASSERT_EQ(download.start(Download::input(sim->baseURL() + "/busy.bin", folder_)), DLE_SUCCESS);
    std::this_thread::sleep_for(1500ms);  // the error step has begun its wait
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(download.handle->closeDownloader(), DLE_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  }
  auto server = nginx(100000);
  serve("run.bin", 30 * S, 17);
  // Closed while starting, running, paused, or retrying a rename that a file
  // in the way makes fail.
  sandbox_.writeFile("/tmp/downloads/blocked", "in the way");
  for (int round = 0; round < 8; ++round) {
    Download download;
    ASSERT_EQ(download.start(Download::input(server->baseURL() + "/run.bin", folder_,
                                             round >= 6 ? "blocked" : "run" + std::to_string(round))),
              DLE_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * round));
    if (round % 2) download.handle->pauseDownload();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(download.handle->closeDownloader(), DLE_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << "round " << round;
  }
}

TEST_F(FileDownloadTest, SegmentCountFollowsTheSizeAndAnEmptyFileIsASingleStream) {
  auto server = nginx();
  for (uint64_t size : {4 * S, 4 * S + 1}) {
    SCOPED_TRACE(size);
    const std::string name = "n" + std::to_string(size);
    const std::string content = serve(name, size, 18);
    Download download;
    ASSERT_EQ(download.start(Download::input(server->baseURL() + "/" + name, folder_)), DLE_SUCCESS);
    ASSERT_TRUE(download.recorder.waitForEnd());
    EXPECT_TRUE(downloaded(name) == content);
    EXPECT_EQ(download.recorder.read(download.recorder.stored).size(), size == 4 * S ? 4u : 5u);
  }
  serve("empty", 0, 19);
  Download empty;
  ASSERT_EQ(empty.handle->initFileDownloader(Download::input(server->baseURL() + "/empty", folder_)),
            DLE_SUCCESS);
  uint64_t size = 1;
  bool ranges = true;
  ASSERT_EQ(empty.handle->getFileSize(size, ranges), DLE_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ranges);
  ASSERT_EQ(empty.handle->startDownload(), DLE_SUCCESS);
  EXPECT_FALSE(exists("empty.zordownload.zord"));
  ASSERT_TRUE(empty.recorder.waitForEnd());
  EXPECT_EQ(empty.recorder.read(empty.recorder.lastProgress).downloadState, DLE_STATE_COMPLETED);
  EXPECT_TRUE(exists("empty"));
  EXPECT_EQ(downloaded("empty"), "");
}

TEST_F(FileDownloadTest, EverythingOnDiskCompletesAtOnce) {
  auto sim = simulator();
  const uint64_t N = 3 * S + 10;
  const std::string content = serve("done.bin", N, 20);
  const std::string url = sim->baseURL() + "/done.bin";
  const std::string etag = etagOf(url);
  sandbox_.makeDir("/tmp/downloads");
  dltest::writeFile(folder_ + "/done.bin.zordownload", content);
  ASSERT_TRUE(writeResumeFile("done.bin", url, etag, N, {{0, S}, {1, S}, {2, S}, {3, 10}}));
  sim->clearRequests();
  Download download;
  ASSERT_EQ(download.start(Download::input(url, folder_)), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).bytesDownloaded, N);
  EXPECT_TRUE(downloaded("done.bin") == content);
  EXPECT_TRUE(rangesAsked(*sim, N).empty());
}

TEST_F(FileDownloadTest, PartialFileCutShortIsNotTrustedBeyondItsEnd) {
  // The counters say everything is there, but the partial file ends 100 bytes
  // before the end of segment 1: those bytes are fetched, never left as a hole.
  auto sim = simulator();
  const uint64_t N = 3 * S;
  const std::string content = serve("cut.bin", N, 21);
  const std::string url = sim->baseURL() + "/cut.bin";
  const std::string etag = etagOf(url);
  sandbox_.makeDir("/tmp/downloads");
  dltest::writeFile(folder_ + "/cut.bin.zordownload", content.substr(0, 2 * S - 100));
  ASSERT_TRUE(writeResumeFile("cut.bin", url, etag, N, {{0, S}, {1, S}, {2, S}}));
  sim->clearRequests();
  Download download;
  DLEInputStruct in = Download::input(url, folder_);
  in.preferences.threadCount = 1;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("cut.bin") == content);
  EXPECT_EQ(rangesAsked(*sim, N),
            (std::set<std::string>{range(S, 2 * S - 1), range(2 * S, N - 1)}));
}

TEST_F(FileDownloadTest, SegmentRejectedAfterItsLastWriteIsFetchedAgain) {
  auto server = nginx();
  const std::string content = serve("s.bin", 4 * S, 21);
  Download download;
  int rejections = 0;
  download.recorder.setStoredCheck([&](const DLESegmentRecord& s) {
    return s.index == 1 && rejections++ == 0 ? 1 : 0;
  });
  ASSERT_EQ(download.start(Download::input(server->baseURL() + "/s.bin", folder_)), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("s.bin") == content);
  const auto stored = download.recorder.read(download.recorder.stored);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 1u), 2);
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).bytesDownloaded, 4 * S);
}

// However many connections fetch, one thread writes the file: the stored
// segments all reach the caller from the same thread, even while the caller
// is slow and the other connections' segments queue up behind it.
TEST_F(FileDownloadTest, OneThreadWritesTheFileForEveryConnection) {
  auto server = nginx();
  const std::string content = serve("w.bin", 12 * S, 22);
  Download download;
  std::mutex lock;
  std::set<std::thread::id> writers;
  download.recorder.setStoredCheck([&](const DLESegmentRecord&) {
    {
      std::lock_guard<std::mutex> guard(lock);
      writers.insert(std::this_thread::get_id());
    }
    // A slow consumer, so that the segments of the other connections wait.
    std::this_thread::sleep_for(20ms);
    return 0;
  });
  DLEInputStruct in = Download::input(server->baseURL() + "/w.bin", folder_);
  in.preferences.threadCount = 4;
  in.adaptiveDownload = false;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("w.bin") == content);
  EXPECT_EQ(download.recorder.read(download.recorder.stored).size(), 12u);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(writers.size(), 1u);
}

// The fixed pauses of a download are named, so that a benchmark can tell
// them from the rest of its time: the 10 ms before each connection thread,
// and the manager's turn after which it found every segment written.
TEST_F(FileDownloadTest, TheFixedPausesOfADownloadAreRecorded) {
  const std::string pauseLog = sandbox_.path("/tmp/pauses.log");
  std::ofstream(pauseLog).flush();
  setenv("LUMORA_PAUSE_LOG", pauseLog.c_str(), 1);
  if (!lumora::platform::pauses::recording())
    GTEST_SKIP() << "this process chose not to record pauses before the test began";
  auto server = nginx();
  const std::string content = serve("p.bin", 6 * S, 23);
  {
    Download download;
    DLEInputStruct in = Download::input(server->baseURL() + "/p.bin", folder_);
    in.preferences.threadCount = 3;
    in.adaptiveDownload = false;
    ASSERT_EQ(download.start(in), DLE_SUCCESS);
    ASSERT_TRUE(download.recorder.waitForEnd());
  }
  unsetenv("LUMORA_PAUSE_LOG");
  EXPECT_TRUE(downloaded("p.bin") == content);
  std::istringstream lines(readWholeFile(pauseLog));
  std::string name;
  long long pid = 0, start = 0, end = 0;
  std::map<std::string, std::vector<long long>> lengths;
  while (lines >> name >> pid >> start >> end)
    if (pid == getpid()) lengths[name].push_back(end - start);
  ASSERT_EQ(lengths[lumora::platform::pauses::kConnectionStart].size(), 3u);
  for (long long ns : lengths[lumora::platform::pauses::kConnectionStart]) EXPECT_GE(ns, 10000000LL);
  EXPECT_EQ(lengths[lumora::platform::pauses::kDownloadTurn].size(), 1u);
}

TEST_F(FileDownloadTest, SizeRequestGivesUpAfterFiveAttempts) {
  auto sim = simulator();
  serve("busy", 2 * S, 22);
  Fault busy;
  busy.path = "/busy";
  busy.method = "HEAD";
  busy.status = 503;
  sim->addFault(busy);
  Download download;
  ASSERT_EQ(download.handle->initFileDownloader(Download::input(sim->baseURL() + "/busy", folder_)),
            DLE_SUCCESS);
  uint64_t size = 0;
  bool ranges = false;
  EXPECT_EQ(download.handle->getFileSize(size, ranges), DLE_SIZE_REQUEST_FAILED);
  size_t heads = 0;
  for (const auto& r : sim->requests()) heads += r.method == "HEAD";
  EXPECT_EQ(heads, 5u);
  EXPECT_EQ(download.handle->startDownload(), DLE_FAILURE);
}

TEST_F(FileDownloadTest, HandleOperationsAnswerByState) {
  auto sim = simulator();
  serve("h.bin", 8 * S, 23);
  sim->addFault(slow("/h.bin", 200000));
  DLELibraryStruct* lib = nullptr;
  DLEFileDownloadHandle* none = nullptr;
  EXPECT_EQ(createFileDownloader(lib, none), DLE_INVALID_PARAM);
  EXPECT_EQ(closeFileDownloader(none), DLE_INVALID_PARAM);

  Download download;
  DLEPrefStruct preferences;
  EXPECT_EQ(download.handle->setPreference(preferences), DLE_NOT_INITIALIZED);
  EXPECT_EQ(download.handle->startDownload(), DLE_NOT_INITIALIZED);
  EXPECT_EQ(download.handle->pauseDownload(), DLE_NOT_INITIALIZED);
  EXPECT_EQ(download.handle->registerIntercept(IDleIntercept::INTERCEPT_PROGRESS, nullptr),
            DLE_SUCCESS);
  EXPECT_EQ(download.lastError().errorMessage, "target object is null");
  DLEInputStruct in = Download::input(sim->baseURL() + "/h.bin", folder_);
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  EXPECT_EQ(download.handle->initFileDownloader(in), DLE_ALREADY_DONE);
  EXPECT_EQ(download.handle->startDownload(), DLE_ALREADY_DONE);
  EXPECT_EQ(download.handle->setPreference(preferences), DLE_RUNNING);
  ASSERT_EQ(download.handle->pauseDownload(), DLE_SUCCESS);
  EXPECT_EQ(download.handle->startDownload(), DLE_ALREADY_DONE);
  EXPECT_EQ(download.handle->setPreference(preferences), DLE_SUCCESS);
  EXPECT_EQ(download.handle->closeDownloader(), DLE_SUCCESS);
  EXPECT_EQ(download.handle->pauseDownload(), DLE_NOT_INITIALIZED);
  // Closed, it starts again and resumes from its files.
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_EQ(download.handle->startDownload(), DLE_FAILURE);  // completed: data closed
}

std::string gzipped(const std::string& plain) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A single stream asked for by the caller takes a gzip answer and unpacks it
// into the target; without the encoding the bytes are kept as they came.
TEST_F(FileDownloadTest, RequestedSingleStreamUnpacksAGzipAnswer) {
  auto sim = simulator();
  const std::string plain = dltest::randomBytes(200000, 24) + std::string(300000, 'z');
  dltest::writeFile(docRoot_ + "/list.xml", gzipped(plain));
  Fault encoded;
  encoded.path = "/list.xml";
  encoded.headers = {{"Content-Encoding", "gzip"}};
  sim->addFault(encoded);
  Download download;
  DLEInputStruct in = Download::input(sim->baseURL() + "/list.xml", folder_);
  in.preferences.singleStreamDownload = true;
  ASSERT_EQ(download.start(in), DLE_SUCCESS);
  ASSERT_TRUE(download.recorder.waitForEnd());
  EXPECT_EQ(download.recorder.read(download.recorder.lastProgress).downloadState,
            DLE_STATE_COMPLETED);
  EXPECT_TRUE(downloaded("list.xml") == plain);
  EXPECT_FALSE(exists("list.xml.zordownload"));
  bool askedForGzip = false;
  for (const auto& r : sim->requests())
    if (r.method == "GET" && r.header("Accept-Encoding") == "gzip") askedForGzip = true;
  EXPECT_TRUE(askedForGzip);
  for (const auto& r : sim->requests()) EXPECT_NE(r.method, "HEAD");  // no size request
}

// A download with a size limit ends with the invalid-file error past it,
// whether the answer announces its size, comes without one, or is a gzip
// answer that inflates past it; no target is left, and a bomb costs no
// memory of its size. An answer of exactly the limit is whole.
TEST_F(FileDownloadTest, AFileLargerThanItsLimitIsRefused) {
  using lumora::testing::BodyServer;
  constexpr uint64_t kLimit = 1u << 20;
  BodyServer::Options announced, unannounced, bomb, exact;
  announced.fillBytes = 64u << 20;
  unannounced.fillBytes = 64u << 20;
  unannounced.announceLength = false;
  bomb.headers = "Content-Encoding: gzip\r\n";
  bomb.prefix = lumora::testing::gzipOfZeros(256u << 20);
  exact.fillBytes = kLimit;
  const struct {
    const char* name;
    BodyServer::Options answer;
    bool single;
    bool whole;
  } cases[] = {
      {"an announced size past the limit", announced, false, false},
      {"a single stream past the limit", unannounced, true, false},
      {"a gzip bomb", bomb, true, false},
      {"exactly the limit", exact, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BodyServer server(c.answer);
    const long before = lumora::testing::processStatusKiB("VmHWM:");
    Download download;
    DLEInputStruct in = Download::input(server.baseURL() + "/list.xml", folder_);
    in.preferences.singleStreamDownload = c.single;
    in.preferences.maxFileBytes = kLimit;
    // The size request of a segmented download comes first: its answer
    // ends the start at once.
    const int32_t started = download.start(in);
    if (started == DLE_SUCCESS) {
      ASSERT_TRUE(download.recorder.waitForEnd());
    } else {
      EXPECT_FALSE(c.single || c.whole);
    }
    const int32_t state = download.recorder.read(download.recorder.lastProgress).downloadState;
    if (c.whole) {
      EXPECT_EQ(state, DLE_STATE_COMPLETED);
      EXPECT_EQ(downloaded("list.xml").size(), kLimit);
      continue;
    }
    EXPECT_NE(state, DLE_STATE_COMPLETED);
    EXPECT_EQ(download.lastError().errorType, ERROR_DOWNLOAD_FILE_INVALID);
    EXPECT_FALSE(exists("list.xml"));
#if !defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer every byte the transfer's bounded buffers touch
    // costs shadow memory as well, and its allocator keeps freed blocks per
    // thread: the peak says nothing there of what the download holds.
    const long grownMiB = (lumora::testing::processStatusKiB("VmHWM:") - before) / 1024;
    EXPECT_LT(grownMiB, 64) << "the answer was held in memory";
#endif
    EXPECT_LT(server.bytesSent(), 64u << 20) << "the download went on past the limit";
  }
}

}  // namespace

// Servers that stop sending, on a download clock that runs fast. Without
// file data a download ends with the connection error 120 s (on its clock)
// after the last data came, however often its connections sent requests and
// retried meanwhile; a server that sends a little on every new request ends
// by the rule for connections that hang again and again.
TEST_F(FileDownloadTest, StalledServersEndWithTheConnectionError) {
  auto get = [](int times) {
    Fault f;
    f.path = "/stall.bin";
    f.method = "GET";
    f.times = times;
    return f;
  };
  auto silent = [&] {
    Fault f = get(-1);
    f.delayMs = 600000;
    return f;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // oldest first
    int speed;                  // how many times faster the download's clock runs
    bool bounded;               // nothing comes after the first data: 120 s apply
  };
  Fault noRanges = get(1);  // the range probe: the whole file, so a single stream
  noRanges.ignoreRange = true;
  Fault someBytes = get(4);  // the probe and three segment requests
  someBytes.stallAfterBytes = 3000;
  Fault trickle = get(-1);
  trickle.stallAfterBytes = 3000;
  const Case cases[] = {
      {"the size answered, then a silent single stream", {silent(), noRanges}, 20, true},
      {"the size answered, then no segment answered", {silent(), get(1)}, 20, true},
      {"some data, then silence", {silent(), someBytes}, 20, true},
      {"a little data on every request", {trickle}, 50, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto sim = simulator();
    serve("stall.bin", 6 * S, 11);
    for (const Fault& f : k.faults) sim->addFault(f);
    const auto start = std::chrono::steady_clock::now();
    const int speed = k.speed;
    auto clock = [start, speed] {
      return static_cast<uint64_t>(1000 + std::chrono::duration_cast<std::chrono::seconds>(
                                              (std::chrono::steady_clock::now() - start) * speed)
                                              .count());
    };
    FileDownloadManager manager(clock);
    Recorder recorder;
    manager.registerIntercept(IDleIntercept::INTERCEPT_ERROR, &recorder);
    manager.registerIntercept(IDleIntercept::INTERCEPT_PROGRESS, &recorder);
    ASSERT_EQ(manager.initFileDownloader(Download::input(sim->baseURL() + "/stall.bin", folder_)),
              DLE_SUCCESS);
    const uint64_t started = clock();
    ASSERT_EQ(manager.startDownload(), DLE_SUCCESS);
    // Over twenty minutes on the download's clock.
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.errors.empty(); }, 60s));
    const uint64_t ended = clock();
    const ErrorStruct error = recorder.read(recorder.errors).front();
    EXPECT_EQ(error.errorType, ERROR_SERVER_UNRESPONSIVE);
    if (k.bounded) {
      // All data came within the first moments: 120 s after it, plus the
      // once-a-second check and a loaded machine's delays.
      EXPECT_GE(ended - started, 120u);
      EXPECT_LE(ended - started, 240u);
    }
    EXPECT_EQ(manager.closeDownloader(), DLE_SUCCESS);
    if (k.faults.back().ignoreRange) {
      size_t whole = 0;  // requests of the single stream, retries included
      for (const auto& r : sim->requests()) whole += r.method == "GET" && r.header("Range").empty();
      EXPECT_GE(whole, 2u);
    }
  }
}

// The same servers on the real clock, with the watch's limits shortened. The
// end comes from the rule, not from a request left to its own time-out: a
// connection waiting for an answer is cancelled when the download stops, and
// a server that sends a few bytes on every new request and then stalls makes
// no progress across the retries.
TEST_F(FileDownloadTest, AStalledDownloadEndsByItsRuleNotByItsRequests) {
  auto get = [](int times) {
    Fault f;
    f.path = "/quiet.bin";
    f.method = "GET";
    f.times = times;
    return f;
  };
  Fault silent = get(-1);
  silent.delayMs = 600000;
  Fault trickle = get(-1);
  trickle.stallAfterBytes = 3000;
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // oldest first
    FileDownloadManager::Limits limits;
  };
  FileDownloadManager::Limits quick;
  quick.noProgressSeconds = 2;
  FileDownloadManager::Limits retries;
  retries.noProgressSeconds = 4;
  retries.hungConnectionSeconds = 1;  // the stalled-download rule keeps its 200 s
  const Case cases[] = {
      {"the size answered, then no segment answered", {silent, get(1)}, quick},
      {"a little data on every request", {trickle}, retries},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto sim = simulator();
    serve("quiet.bin", 6 * S, 17);
    for (const Fault& f : k.faults) sim->addFault(f);
    FileDownloadManager manager;
    manager.setLimits(k.limits);
    Recorder recorder;
    manager.registerIntercept(IDleIntercept::INTERCEPT_ERROR, &recorder);
    ASSERT_EQ(manager.initFileDownloader(Download::input(sim->baseURL() + "/quiet.bin", folder_)),
              DLE_SUCCESS);
    ASSERT_EQ(manager.startDownload(), DLE_SUCCESS);
    // Well before the requests' own waits (ten seconds for an answer's next
    // bytes, a minute for its header) or the stalled-download rule.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.errors.empty(); }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(k.limits.noProgressSeconds + 6));
    EXPECT_EQ(recorder.read(recorder.errors).front().errorType, ERROR_SERVER_UNRESPONSIVE);
    EXPECT_EQ(manager.closeDownloader(), DLE_SUCCESS);
  }
}

// Services that go away while the download connects (every connection ended
// inside its TLS handshake, closed or reset) are an unresponsive server the
// person may retry, after the size request's own attempts: never the fatal
// HTTP failure of a TLS problem, which ended it at its first attempt.
TEST_F(FileDownloadTest, AServerGoneDuringTheHandshakeIsUnresponsiveAfterRetries) {
  using Cut = lumora::testing::HandshakeCutter::Cut;
  for (Cut how : {Cut::kClose, Cut::kReset}) {
    SCOPED_TRACE(how == Cut::kClose ? "closed" : "reset");
    lumora::testing::HandshakeCutter server(how);
    Download download;
    ASSERT_EQ(download.handle->initFileDownloader(Download::input(server.url("/gone.bin"), folder_)),
              DLE_SUCCESS);
    uint64_t size = 0;
    bool ranges = false;
    EXPECT_EQ(download.handle->getFileSize(size, ranges), DLE_SIZE_REQUEST_FAILED);
    ErrorStruct error;
    download.handle->getLastError(error);
    EXPECT_EQ(error.errorType, ERROR_SERVER_UNRESPONSIVE) << error.errorMessage;
    EXPECT_TRUE(error.isUserRetryable);
    EXPECT_EQ(server.connections(), 5);
  }
}

// A busy server's Retry-After (seconds or an HTTP date) is waited for before
// a segment request is retried.
TEST_F(FileDownloadTest, RetryAfterOfABusyServerIsWaitedFor) {
  auto httpDate = [](int secondsFromNow) {
    const time_t when = ::time(nullptr) + secondsFromNow;
    struct tm gmt;
    gmtime_r(&when, &gmt);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    return std::string(text);
  };
  struct Case {
    const char* name;
    std::function<std::string()> retryAfter;  // made when the case runs
  } cases[] = {{"seconds", [] { return std::string("2"); }},
               {"an HTTP date", [&] { return httpDate(3); }}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto sim = simulator();
    const std::string content = serve("busy.bin", 2 * S, 13);
    Fault busy;
    busy.path = "/busy.bin";
    busy.method = "GET";
    busy.times = 1;
    busy.status = 503;
    busy.headers = {{"Retry-After", k.retryAfter()}};
    sim->addFault(busy);
    Fault probe = busy;  // the range probe, first, is answered
    probe.status = 0;
    probe.headers.clear();
    sim->addFault(probe);
    Download download;
    DLEInputStruct in = Download::input(sim->baseURL() + "/busy.bin", folder_);
    in.preferences.threadCount = 1;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(download.start(in), DLE_SUCCESS);
    ASSERT_TRUE(download.recorder.waitForEnd());
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(download.recorder.read(download.recorder.errors).empty());
    EXPECT_EQ(downloaded("busy.bin"), content);
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 30s);
    ::unlink((folder_ + "/busy.bin").c_str());
  }
}

// A download that ends unfinished keeps its partial file only together with
// the resume file that names what it holds.
TEST_F(FileDownloadTest, UnfinishedDownloadsKeepAPartialFileOnlyWithItsResumeFile) {
  struct Case {
    const char* name;
    int status;               // every GET's answer (0: served slowly, without ranges)
    bool probeAnswered;       // the range probe succeeds: a resume file is kept
    bool pausedByTheCaller;   // paused and closed instead of failing
  } cases[] = {{"416 for every request", 416, false, false},
               {"503 for every request", 503, false, false},
               {"503 for every segment", 503, true, false},
               {"a single stream paused and closed", 0, false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto sim = simulator();
    serve("gone.bin", 4 * S, 12);
    Fault refuse = k.status ? Fault() : slow("/gone.bin", 20000);
    refuse.path = "/gone.bin";
    refuse.method = "GET";
    refuse.status = k.status;
    refuse.ignoreRange = k.status == 0;
    sim->addFault(refuse);
    if (k.probeAnswered) {
      Fault probe;
      probe.path = "/gone.bin";
      probe.method = "GET";
      probe.times = 1;
      sim->addFault(probe);
    }
    {
      Download download;
      DLEInputStruct in = Download::input(sim->baseURL() + "/gone.bin", folder_);
      // A single stream would wait out its back-offs first.
      in.preferences.noRetrialOnSpecificHTTPErrors = !k.probeAnswered;
      ASSERT_EQ(download.start(in), DLE_SUCCESS);
      Recorder& r = download.recorder;
      if (k.pausedByTheCaller) {
        ASSERT_TRUE(r.waitFor([&] { return r.lastProgress.bytesDownloaded > 0; }, 30s));
        ASSERT_EQ(download.handle->pauseDownload(), DLE_SUCCESS);
        EXPECT_TRUE(exists("gone.bin.zordownload"));
      } else {
        ASSERT_TRUE(r.waitFor([&] { return !r.errors.empty(); }, 60s));
      }
    }
    EXPECT_EQ(exists("gone.bin.zordownload"), k.probeAnswered);
    EXPECT_EQ(exists("gone.bin.zordownload.zord"), k.probeAnswered);
    EXPECT_FALSE(exists("gone.bin"));
    ::unlink((folder_ + "/gone.bin.zordownload").c_str());
    ::unlink((folder_ + "/gone.bin.zordownload.zord").c_str());
  }
}
