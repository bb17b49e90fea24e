// Package downloads end to end: every workflow type against the services
// simulator (https with a test CA) and nginx, progress and error trails,
// resume, cancel, a segment that fails validation, a process killed
// mid-download.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "download/packages/AssetDownloadHandle.h"
#include "download/packages/LoggerBridge.h"
#include "download/packages/tests/PackageTestSupport.h"
#include "platform/pauses/Pauses.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/net/TestCertificates.h"
#include "testing/net/TestServers.h"
#include "testing/SmallVolume.h"

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;
using lumora::testing::TestCertificates;
using namespace pdmtest;
using lumora::testing::readWholeFile;

namespace {

// Runs package workflows through AssetDownloadHandle against real local servers and checks the
// result from outside. A test publishes a package, fills a PDMInputStruct, calls initialize() and
// then startWorkflow(), and waits with waitForStatus() until the workflow has stopped. It then
// compares the progress and error records, the log, the requests the server saw and the files on
// disk. PackageBase supplies the sandbox, log and certificates, and its two subclasses add the
// simulator or nginx; the checks of the handle alone need no server.
size_t folderCount(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_directory()) ++n;
  return n;
}

// A sandbox whose HTTP layer trusts a test CA, and the manager's log.
class PackageBase : public ::testing::Test {
 protected:
  // The root is redirected before the certificates are put under it and before a handle exists, so
  // the test CA and the files of a workflow stay inside the sandbox.
  void SetUp() override {
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    pdm::LoggerBridge::GetInstance()->setLoggerInfo(&log_, "PDM");
    certs_ = std::make_unique<TestCertificates>(box_.makeDir("/private/var/db/lumora/test-ca"));
    certs_->trustUnderSystemRoot();
    fixtures_ = box_.makeDir("/Library/WebServer/Documents");
  }
  // The logger bridge is a single shared instance that outlives the fixture, so it must let go of
  // log_ before that member is destroyed.
  void TearDown() override {
    pdm::LoggerBridge::GetInstance()->setLoggerInfo(nullptr, "");
    unsetenv("LUMORA_ROOT");
  }

  // The archive is called name.zip, which is why tests look for paths such as
  // /packages/app/app.zip. The default segment is 256 KiB; tests that need finer steps pass
  // 131072.
  sim::PackageFixture fixture(const std::string& name, const Package& package,
                              uint64_t segment = 262144) {
    sim::PackageFixture f;
    f.name = name;
    f.fileName = name + ".zip";
    f.content = package.zip;
    f.segmentSize = segment;
    return f;
  }

  void expectFiles(const std::string& folder, const Package& package) {
    for (const auto& [name, data] : package.files) {
      ASSERT_TRUE(fs::exists(folder + "/" + name)) << name;
      EXPECT_TRUE(readWholeFile(folder + "/" + name) == data) << name;
    }
  }

  // The record is filled with type 0 and an empty message first, so a handle without an error
  // compares equal to those values.
  pdm::PDMErrorStruct error(pdm::AssetDownloadHandle& handle) {
    pdm::PDMErrorStruct e(0, true, "");
    handle.getCurrentError(e);
    return e;
  }

  // Members are destroyed in reverse order, so the sandbox goes last, after the certificates that
  // were written into it.
  Sandbox box_;
  RecordingLogger log_;
  Recorder recorder_;
  std::unique_ptr<TestCertificates> certs_;
  std::string fixtures_;
};

// The services simulator on https, with its package service.
class PackageWorkflow : public PackageBase {
 protected:
  // The base must run first: the options below take the document root and the certificate files
  // that it creates.
  void SetUp() override {
    PackageBase::SetUp();
    sim::ServicesSimulator::Options options;
    options.fixturesDir = fixtures_;
    options.tls = true;
    options.certFile = certs_->serverCert();
    options.keyFile = certs_->serverKey();
    server_ = std::make_unique<sim::ServicesSimulator>(options);
    ASSERT_TRUE(server_->start()) << server_->lastError();
    packages_ = std::make_unique<sim::PackageService>(*server_, fixtures_);
  }

  // Fills in what the workflow type reads: type 0 fetches its manifest from an address, and types
  // 2 and 3 get the manifest text itself. For type 1 the initiator is left empty, and the caller
  // must set the file's address. The intercept is set for all types, so recorder_ sees their
  // progress and errors.
  pdm::PDMInputStruct request(int32_t type, const std::string& name, const std::string& operation) {
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = type;
    input.assetInfo.operationURL = operation;
    input.assetInfo.intercept = &recorder_;
    if (type == 0) input.assetInfo.initiatorURL = packages_->manifestURL(name);
    if (type == 2 || type == 3) input.assetInfo.initiatorData = packages_->manifestXML(name);
    return input;
  }

  // An asset may be fetched in several ranges, each a request of its own, so callers ask whether
  // the count is zero and don't expect an exact number.
  size_t requestsFor(const std::string& path, const std::string& method = "GET") {
    size_t n = 0;
    for (const auto& r : server_->requests())
      if (r.path == path && r.method == method) ++n;
    return n;
  }

  // The package service holds a reference to the simulator; declared after it, it is destroyed
  // first.
  std::unique_ptr<sim::ServicesSimulator> server_;
  std::unique_ptr<sim::PackageService> packages_;
};

// ---- The handle's own checks ----

TEST(PackageHandle, ChecksResultsAndStatuses) {
  Sandbox box;
  RecordingLogger log;
  pdm::LoggerBridge::GetInstance()->setLoggerInfo(&log, "PDM");
  // A fresh record starts at -1, below any real percentage, so it differs from a download that
  // stands at 0.
  const pdm::PDMProgressStruct fresh;
  EXPECT_EQ(fresh.percent, -1);
  EXPECT_EQ(fresh.status, pdm::PDM_STATUS_IDLE);

  pdm::AssetDownloadHandle handle;
  // Before initialize() all three calls answer -40 and do nothing else, which keeps that case
  // apart from the -1 of a refused start or resume below.
  EXPECT_EQ(handle.startWorkflow(), -40);
  EXPECT_EQ(handle.resumeWorkflow(), -40);
  EXPECT_EQ(handle.closeWorkflow(), -40);

  struct Case {
    int32_t type;
    std::string initiatorURL, initiatorData, operationURL;
    int32_t result;
    std::string message;
  };
  const std::string folder = box.makeDir("/Users/Shared/op");
  const std::vector<Case> cases = {
      {0, "", "", folder, -10, "Failed to Init PDM instance as the initiator URL is empty"},
      {1, "https://h/f.bin", "", "", -10, "Failed to Init PDM instance as the operation URL is empty"},
      {2, "", "", folder, -10, "Failed to Init PDM instance as the initiator data is empty"},
      {0, "http://h/manifest.xml", "", folder, -10, "initiator URL is not an https URL"},
      {1, "ftp://h/f.bin", "", folder, -10, "initiator URL is not an https URL"},
      {2, "", "<manifest/>", folder, 0, ""},
      {3, "", "<manifest/>", folder, 0, ""},
  };
  for (const Case& c : cases) {
    // Two cases expect the same message, so the log is emptied each time; otherwise the first case
    // could satisfy the second.
    log.clear();
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = c.type;
    input.assetInfo.initiatorURL = c.initiatorURL;
    input.assetInfo.initiatorData = c.initiatorData;
    input.assetInfo.operationURL = c.operationURL;
    // Every case gets its own handle, which leaves the outer one uninitialised until the checks
    // after the loop.
    pdm::AssetDownloadHandle h;
    EXPECT_EQ(h.initialize(input), c.result) << c.message;
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
  }

  // An initialised idle handle: nothing to resume, nothing to cancel.
  pdm::PDMInputStruct input;
  // Type 7 is outside the four known types, yet initialize() accepts it because both addresses are
  // in order.
  input.assetInfo.workflowType = 7;
  input.assetInfo.initiatorURL = "https://h/x";
  input.assetInfo.operationURL = folder;
  ASSERT_EQ(handle.initialize(input), 0);
  // The handle is initialised now, so the refusal is -1 instead of -40: resuming needs a workflow
  // that an error has paused.
  EXPECT_EQ(handle.resumeWorkflow(), -1);
  EXPECT_TRUE(log.contains("paused by error so it might be running/stopped so no need to resume. "
                           "State is 8"));
  EXPECT_EQ(handle.closeWorkflow(), 0);

  // An unknown workflow type runs no state and finishes; again from 32.
  ASSERT_EQ(handle.startWorkflow(), 0);
  EXPECT_EQ(waitForStatus(handle, {32}).status, 32);
  // 32 counts as startable, so the same handle may run again without another initialize(). A
  // workflow stopped by an error refuses this.
  ASSERT_EQ(handle.startWorkflow(), 0);
  EXPECT_EQ(waitForStatus(handle, {32}).status, 32);
  EXPECT_EQ(handle.closeWorkflow(), 0);
  pdm::PDMProgressStruct progress;
  handle.getCurrentProgress(progress);
  // Closing leaves the finished status as it is here; a finished overlapped workflow goes back to
  // 8 instead.
  EXPECT_EQ(progress.status, 32);

  // Types 2 and 3 need their operation folder to exist.
  pdm::AssetDownloadHandle missing;
  input.assetInfo.workflowType = 2;
  input.assetInfo.initiatorData = "<manifest/>";
  // path() names the folder without making it. initialize() still accepts the input, so the folder
  // is looked for at the start of the workflow and not earlier.
  input.assetInfo.operationURL = box.path("/Users/Shared/none");
  ASSERT_EQ(missing.initialize(input), 0);
  EXPECT_EQ(missing.startWorkflow(), -1);
  EXPECT_TRUE(log.contains("operation location does not exist."));
  missing.getCurrentProgress(progress);
  // A refused start is no failed workflow: the handle stays idle, and the caller learns of it from
  // the return value.
  EXPECT_EQ(progress.status, 8);
  // The log is a local object, so the shared bridge must drop it before the test returns.
  pdm::LoggerBridge::GetInstance()->setLoggerInfo(nullptr, "");
}

// ---- Each workflow type against the simulator ----

TEST_F(PackageWorkflow, ManifestDownloadExtractsAndRemovesItsTemporaryFolder) {
  const Package package = deflatedPackage();
  ASSERT_TRUE(packages_->addPackage(fixture("app", package)));
  const std::string operation = box_.makeDir("/Applications/App");
  // The folders are counted beforehand because the sandbox may already hold some; the checks below
  // look at the difference of one.
  const size_t tmpFolders = folderCount(box_.path("/tmp"));
  {
    // The inner block ends the handle's life before the second count: the temporary folder still
    // exists after the workflow has finished and goes away with the handle.
    pdm::AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(request(0, "app", operation)), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    const auto progress = waitForStatus(handle, kStopped);
    // Types 0, 1 and 2 finish with 32. The overlapped type 3 ends with 128, or with 64 when its
    // extraction fails.
    ASSERT_EQ(progress.status, 32) << error(handle).message;
    EXPECT_EQ(progress.percent, 100);
    // The total is the size of the archive that is downloaded, not of the files that come out of
    // it.
    EXPECT_EQ(progress.totalSize, package.zip.size());
    EXPECT_EQ(error(handle).errorType, 0);
    EXPECT_EQ(folderCount(box_.path("/tmp")), tmpFolders + 1);  // the GUID folder
  }
  EXPECT_EQ(folderCount(box_.path("/tmp")), tmpFolders);
  expectFiles(operation, package);
  EXPECT_EQ(fs::read_symlink(operation + "/Pkg.app/Contents/current"), "Resources/r1.dat");
  const auto percents = recorder_.percents();
  // Progress gathered over the whole run must never step back, not even where the work passes from
  // one stage to the next.
  EXPECT_TRUE(nonDecreasing(percents));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(log_.contains("DOWNLOAD_ASSET_MANIFEST done"));
  EXPECT_TRUE(log_.contains("Download Start app"));
  EXPECT_TRUE(log_.contains("Extraction End app"));
}

// The manager follows a finished download at once instead of on its next
// tick: a sleep of the tick never ends early, a wait that its work ends does.
TEST_F(PackageWorkflow, TheEndOfEachDownloadWakesTheManagerBeforeItsTick) {
  const std::string pauseLog = box_.path("/tmp/pauses.log");
  std::ofstream(pauseLog).flush();
  // The variable is set before recording() is first asked here, since a process that has already
  // decided against recording does not change its mind.
  setenv("LUMORA_PAUSE_LOG", pauseLog.c_str(), 1);
  if (!lumora::platform::pauses::recording())
    GTEST_SKIP() << "this process chose not to record pauses before the test began";
  const Package package = deflatedPackage();
  ASSERT_TRUE(packages_->addPackage(fixture("app", package)));
  const std::string operation = box_.makeDir("/Applications/App");
  {
    pdm::AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(request(0, "app", operation)), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    ASSERT_EQ(waitForStatus(handle, kStopped).status, 32) << error(handle).message;
  }
  // The handle is gone by now, so the waits of its workflow are in the log before the file is
  // read.
  unsetenv("LUMORA_PAUSE_LOG");
  // Lines: name pid start-ns end-ns. The manifest, the validation file and
  // the asset each end one wait early.
  std::istringstream lines(readWholeFile(pauseLog));
  std::string name;
  long long pid = 0, start = 0, end = 0;
  int waits = 0, early = 0;
  while (lines >> name >> pid >> start >> end) {
    // Other processes and other kinds of pause can write to the same log; rfind with position 0
    // accepts a name only when it begins with the prefix.
    if (pid != getpid() || name.rfind("package-tick", 0) != 0) continue;
    ++waits;
    // The limit is 100 ms in nanoseconds. A wait that lasts 40 ms, or 40000000 ns, was ended by
    // its work and counts; one that runs its full tick does not.
    if (end - start < 100000000LL) ++early;
  }
  EXPECT_GT(waits, 0);
  EXPECT_GE(early, 3) << "of " << waits << " waits";
  expectFiles(operation, package);
}

TEST_F(PackageWorkflow, AssetAddressesRelativeCdnAndPlainHttp) {
  const Package package = deflatedPackage(6, 50000);
  struct Case {
    const char* name;
    sim::PackageFixture::AssetAddress address;
    int32_t status;
    std::string trail;
  };
  const std::vector<Case> cases = {
      {"relative", sim::PackageFixture::AssetAddress::Relative, 32, ""},
      {"cdn", sim::PackageFixture::AssetAddress::CdnRelative, 32, ""},
      {"plain", sim::PackageFixture::AssetAddress::PlainHttp, 4, "P:-3"},
  };
  for (const Case& c : cases) {
    auto f = fixture(c.name, package);
    f.address = c.address;
    ASSERT_TRUE(packages_->addPackage(f));
    const std::string operation = box_.makeDir(std::string("/Applications/") + c.name);
    pdm::AssetDownloadHandle handle;
    auto input = request(0, c.name, operation);
    // The base address is given in every case, so the outcome depends on how the manifest writes
    // the asset's address and not on a missing setting.
    input.assetInfo.cdnBaseURL = server_->baseURL();
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    EXPECT_EQ(waitForStatus(handle, kStopped).status, c.status) << c.name;
    const auto e = error(handle);
    EXPECT_EQ(e.message, c.trail) << c.name;
    if (c.status == 32) {
      expectFiles(operation, package);
    } else {
      EXPECT_EQ(e.errorType, pdm::PDM_ERROR_MANIFEST);
      EXPECT_FALSE(e.recoverable);
      // No request for the asset means that the plain-http address is turned down while the
      // manifest is read, before any connection is made for it.
      EXPECT_EQ(requestsFor(std::string("/packages/") + c.name + "/" + c.name + ".zip"), 0u);
    }
  }
}

TEST_F(PackageWorkflow, SingleFileAndItsSignature) {
  box_.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
  lumora::testing::CodeSigning signing(box_.makeDir("/Users/Shared/certs"));
  signing.trustUnderSystemRoot();
  const std::string helper = box_.writeFile("/Users/Shared/stage/helper", "#!/bin/sh\necho helper\n");
  ASSERT_TRUE(lumora::testing::CodeSigning::sign(box_.path("/usr/bin/codesign"),
                                                 signing.identity("Zarvo, Inc."), helper));
  // The copy is made after signing, so the server hands out the signed bytes.
  box_.writeFile("/Library/WebServer/Documents/files/helper", readWholeFile(helper));
  box_.writeFile("/Library/WebServer/Documents/files/unsigned", "#!/bin/sh\necho other\n");

  struct Case {
    std::string file;
    bool check;
    int32_t status;
    std::string trail;
  };
  for (const Case& c : std::vector<Case>{{"helper", true, 32, ""},
                                         {"unsigned", false, 32, ""},
                                         {"unsigned", true, 4, "P:-220"}}) {
    // The flag becomes 0 or 1 in the folder name, so the unsigned file goes to dl-unsigned0 and
    // then to dl-unsigned1. A shared folder would make the second download fail, because a file
    // that is already there is not overwritten.
    const std::string operation = box_.path("/Users/Shared/dl-" + c.file + std::to_string(c.check));
    pdm::AssetDownloadHandle handle;
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = 1;
    input.assetInfo.initiatorURL = server_->baseURL() + "/files/" + c.file;
    input.assetInfo.operationURL = operation;  // made when missing
    input.assetInfo.validateSignature = c.check;
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    const auto progress = waitForStatus(handle, kStopped);
    EXPECT_EQ(progress.status, c.status) << c.file;
    EXPECT_EQ(error(handle).message, c.trail) << c.file;
    // A single file has no manifest to state its size, so the total stays 0 even after success.
    EXPECT_EQ(progress.totalSize, 0u);
    // The file is there in all three cases, also after a rejected signature. A caller must go by
    // the status and not by the presence of the file.
    EXPECT_TRUE(fs::exists(operation + "/" + c.file));
    if (c.status == 32) {
      EXPECT_EQ(progress.percent, 100);
    }
  }
}

TEST_F(PackageWorkflow, ManifestDataSkipsAValidAssetAndReplacesAnInvalidOne) {
  const Package package = deflatedPackage(10, 200000);
  ASSERT_TRUE(packages_->addPackage(fixture("data", package)));
  const std::string assetPath = "/packages/data/data.zip";
  for (const bool valid : {true, false}) {
    // Requests are cleared here and the log at the end of each round, because the second round
    // expects the opposite of the first and would otherwise find its traces.
    server_->clearRequests();
    const std::string operation = box_.makeDir(valid ? "/Applications/V" : "/Applications/I");
    std::string present = package.zip;
    // Flipping bits of one byte in the middle keeps the size, so the damage can be found by
    // checking the contents but not by comparing lengths.
    if (!valid) present[present.size() / 2] ^= 0x55;
    // The stream is a temporary that is closed at the end of this statement, so the whole file is
    // on disk before the workflow looks at it.
    std::ofstream(operation + "/data.zip", std::ios::binary) << present;
    pdm::AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(request(2, "data", operation)), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    const auto progress = waitForStatus(handle, kStopped);
    ASSERT_EQ(progress.status, 32) << error(handle).message;
    EXPECT_EQ(progress.percent, 100);
    EXPECT_EQ(requestsFor(assetPath) > 0, !valid);
    EXPECT_EQ(log_.contains("Asset is already downloaded and validated at"), valid);
    EXPECT_TRUE(readWholeFile(operation + "/data.zip") == package.zip);
    expectFiles(operation, package);
    log_.clear();
  }
}

TEST_F(PackageWorkflow, OverlappedExtractionOfLzma2Entries) {
  const Package package = lzma2Package();
  auto f = fixture("lz", package, 131072);
  // The manifest asks for no extraction of its own; in a type 3 workflow the files come out
  // through the overlapped extractor.
  f.extractAction = false;
  ASSERT_TRUE(packages_->addPackage(f));
  const std::string operation = box_.makeDir("/Applications/Lz");
  const std::string extraction = box_.path("/Applications/Lz/Extracted");
  pdm::AssetDownloadHandle handle;
  auto input = request(3, "lz", operation);
  // The folder is only named, not made: the workflow creates it.
  input.assetInfo.extractionFolder = extraction;
  input.assetInfo.entryEncoding = 1;
  ASSERT_EQ(handle.initialize(input), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  const auto progress = waitForStatus(handle, kStopped);
  ASSERT_EQ(progress.status, 128) << error(handle).message;
  expectFiles(extraction, package);
  uint64_t total = 0;
  for (const auto& [name, data] : package.files) total += data.size();
  // The extracted size counts unpacked bytes, so it is compared with the sum of the file contents
  // and not with the archive.
  EXPECT_EQ(progress.extractedSize, total);
  EXPECT_EQ(fs::read_symlink(extraction + "/lz/first"), "part0");
  EXPECT_TRUE(log_.contains("zip file list is populated"));
}

TEST_F(PackageWorkflow, OverlappedWithAValidAssetExtractsWithoutDownloading) {
  const Package package = deflatedPackage(8, 100000);
  auto f = fixture("ov", package);
  f.extractAction = false;
  ASSERT_TRUE(packages_->addPackage(f));
  const std::string operation = box_.makeDir("/Applications/Ov");
  // The complete archive is put in place before the start, so there is nothing left to fetch and
  // the extractor has to work from the file as it stands.
  std::ofstream(operation + "/ov.zip", std::ios::binary) << package.zip;
  pdm::AssetDownloadHandle handle;
  auto input = request(3, "ov", operation);
  input.assetInfo.extractionFolder = operation + "/out";
  ASSERT_EQ(handle.initialize(input), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  const auto progress = waitForStatus(handle, kStopped);
  ASSERT_EQ(progress.status, 128) << error(handle).message;
  EXPECT_EQ(progress.percent, 100);
  EXPECT_EQ(requestsFor("/packages/ov/ov.zip"), 0u);
  expectFiles(operation + "/out", package);
}

TEST_F(PackageWorkflow, OverlappedExtractionFailureEndsWith64) {
  Package notAnArchive;
  // The bytes are served and validated like those of any asset, so the download succeeds and the
  // failure can come from the extraction alone.
  notAnArchive.zip = pattern(700000, 5);
  auto f = fixture("bad", notAnArchive);
  f.extractAction = false;
  ASSERT_TRUE(packages_->addPackage(f));
  const std::string operation = box_.makeDir("/Applications/Bad");
  pdm::AssetDownloadHandle handle;
  auto input = request(3, "bad", operation);
  input.assetInfo.extractionFolder = operation + "/out";
  ASSERT_EQ(handle.initialize(input), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  EXPECT_EQ(waitForStatus(handle, kStopped).status, 64);
  // A failed extraction shows in the status, while the error record stays at 0; callers of type 3
  // have to look at both.
  EXPECT_EQ(error(handle).errorType, 0);
  // Closing a finished overlapped workflow makes it idle.
  EXPECT_EQ(handle.closeWorkflow(), 0);
  pdm::PDMProgressStruct progress;
  handle.getCurrentProgress(progress);
  EXPECT_EQ(progress.status, 8);
}

// A disk without room for what a workflow writes stops it with the download
// engine's disk-full error (-30, which callers name as a full disk), not as a
// failed extraction or download; with room the same request completes.
TEST_F(PackageWorkflow, AFullDiskStopsWithTheDiskFullErrorAndRoomCompletes) {
  std::string why;
  // The small disk needs mounts of its own, which not every machine grants; without them the test
  // is skipped, not failed.
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  const Package package = deflatedPackage(4, 200000);
  ASSERT_TRUE(packages_->addPackage(fixture("full", package)));
  box_.writeFile("/Library/WebServer/Documents/files/big", pattern(300000, 3));
  struct Case {
    const char* what;
    int32_t type;  // the workflow type
    std::string folder;
  };
  const Case cases[] = {
      {"the manifest download's extraction", 0, "/Applications/Full"},
      {"a single file's download", 1, "/Users/Shared/Full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string operation = box_.path(c.folder);
    // 16 << 10 is 16 KiB, far too little for the 300000-byte single file.
    lumora::testing::SmallVolume volume(operation, 16 << 10);
    ASSERT_TRUE(volume.ok()) << volume.error();
    auto input = request(c.type, "full", operation);
    if (c.type == 1) {
      input.assetInfo.initiatorURL = server_->baseURL() + "/files/big";
      input.assetInfo.validateSignature = false;
    }
    {
      pdm::AssetDownloadHandle handle;
      ASSERT_EQ(handle.initialize(input), 0);
      ASSERT_EQ(handle.startWorkflow(), 0);
      waitForStatus(handle, kStopped);
      EXPECT_EQ(error(handle).errorType, -30) << error(handle).message;
    }
    // The volume grows in place to 8 MiB, so the second attempt meets the same folder with
    // whatever the first one left in it.
    ASSERT_TRUE(volume.resize(8 << 20));
    // A single file is never written over (-100): its callers download into
    // a new folder each time, as the partial file is removed here.
    fs::remove(operation + "/big");
    pdm::AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    EXPECT_EQ(waitForStatus(handle, kStopped).status, 32) << error(handle).message;
    if (c.type == 0) expectFiles(operation, package);
  }
}

TEST_F(PackageWorkflow, ManifestFaultsStopWithTheManifestError) {
  struct Case {
    const char* name;
    std::string manifest;
  };
  const std::vector<Case> cases = {
      {"no version", "<manifest><asset_list/></manifest>"},
      {"no asset", "<manifest><version>1</version><asset_list/></manifest>"},
      {"not xml", "<manifest><version>"},
  };
  for (const Case& c : cases) {
    pdm::AssetDownloadHandle handle;
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = 2;
    input.assetInfo.initiatorData = c.manifest;
    input.assetInfo.operationURL = box_.makeDir("/Applications/M");
    // This input is not built by request(), so the intercept has to be set here for the count of
    // errors below.
    input.assetInfo.intercept = &recorder_;
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    EXPECT_EQ(waitForStatus(handle, kStopped).status, 4) << c.name;
    EXPECT_EQ(error(handle).message, "P:-3") << c.name;
  }
  // Each stop reached the intercept once, after its record was filled.
  const auto errors = recorder_.errors();
  // Equal sizes mean one report for each of the three stops; a repeated report would show up as a
  // larger count.
  ASSERT_EQ(errors.size(), cases.size());
  for (const auto& e : errors) EXPECT_EQ(e.message, "P:-3");
}

// A manifest is read whole: one past the document limit stops the workflow
// while it downloads, before anything else is fetched.
TEST_F(PackageWorkflow, AManifestPastTheDocumentLimitStopsTheWorkflow) {
  const Package package = deflatedPackage();
  ASSERT_TRUE(packages_->addPackage(fixture("big", package)));
  const std::string url = packages_->manifestURL("big");
  sim::Fault huge;
  huge.path = url.substr(url.find('/', url.find("//") + 2));
  huge.status = 200;
  // The body has 10 + 16777217 = 16777227 bytes, just over 16 MiB. The blanks after the opening
  // tag mean that only a limit on size can stop it early.
  huge.body = "<manifest>" + std::string((16u << 20) + 1, ' ');
  server_->addFault(huge);
  pdm::AssetDownloadHandle handle;
  ASSERT_EQ(handle.initialize(request(0, "big", box_.makeDir("/Applications/Big"))), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  const auto progress = waitForStatus(handle, kStopped);
  EXPECT_NE(progress.status, 32) << "a manifest past the limit was taken";
  EXPECT_EQ(error(handle).errorType, ERROR_DOWNLOAD_FILE_INVALID) << error(handle).message;
  // The validation file and the asset have paths of their own, so any request for them after the
  // oversized manifest fails here.
  for (const auto& r : server_->requests()) EXPECT_EQ(r.path, huge.path) << "fetched after the manifest";
}

TEST_F(PackageWorkflow, AssetSizeMustMatchTheValidationFile) {
  const Package package = deflatedPackage(4, 30000);
  auto f = fixture("size", package);
  // One byte too many is enough: the sizes are compared for equality, not against a limit, and the
  // mismatch is reported as a manifest error.
  f.statedSize = package.zip.size() + 1;
  ASSERT_TRUE(packages_->addPackage(f));
  pdm::AssetDownloadHandle handle;
  ASSERT_EQ(handle.initialize(request(2, "size", box_.makeDir("/Applications/S"))), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  EXPECT_EQ(waitForStatus(handle, kStopped).status, 4);
  EXPECT_EQ(error(handle).message, "P:-3");
  EXPECT_TRUE(log_.contains("The size of asset does not match with the size in the validator"));
}

TEST_F(PackageWorkflow, SegmentThatFailsValidationIsFetchedAgain) {
  const Package package = deflatedPackage(16, 300000);
  // The same value goes into the fixture and into the route below, so that byte segment + 10 lies
  // in segment 1.
  const uint64_t segment = 262144;
  ASSERT_TRUE(packages_->addPackage(fixture("seg", package, segment)));
  // The first answer that holds segment 1 carries one wrong byte.
  auto corrupted = std::make_shared<std::atomic<int>>(0);
  const std::string content = package.zip;
  server_->addRoute("GET", "/packages/seg/seg.zip",
                    [corrupted, content, segment](const sim::RecordedRequest& r,
                                                  sim::Response& answer) {
                      const std::string range = r.header("Range");
                      unsigned long long first = 0, last = 0;
                      // fetch_add comes last, so only ranges that cover byte 262154 are counted.
                      // The first such range, say 262144-524287, finds 0 and is answered here; the
                      // next finds 1, and returning false leaves it to the usual answer.
                      if (sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 ||
                          first > segment + 10 || last < segment + 10 || last >= content.size() ||
                          corrupted->fetch_add(1) != 0)
                        return false;
                      answer.status = 206;
                      answer.body = content.substr(first, last - first + 1);
                      // The index is relative to the range: for a range that starts at 262144 it
                      // is 10. Length and headers stay correct, so nothing but the segment's
                      // validation can notice the change.
                      answer.body[segment + 10 - first] ^= 0x01;
                      answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                              std::to_string(last) + "/" +
                                                              std::to_string(content.size())}};
                      return true;
                    });
  const std::string operation = box_.makeDir("/Applications/Seg");
  pdm::AssetDownloadHandle handle;
  ASSERT_EQ(handle.initialize(request(2, "seg", operation)), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  ASSERT_EQ(waitForStatus(handle, kStopped).status, 32) << error(handle).message;
  // Makes sure that the damaged answer was really sent; otherwise a plain download would pass the
  // checks on the files.
  EXPECT_GE(corrupted->load(), 1);
  EXPECT_TRUE(log_.contains("Segment 1 of size 262144 is Invalid"));
  EXPECT_TRUE(readWholeFile(operation + "/seg.zip") == package.zip);
  expectFiles(operation, package);
}

TEST_F(PackageWorkflow, CancelMidDownloadLeavesNoHalfExtractedFilesReportedAsDone) {
  const Package package = deflatedPackage(40, 200000);
  auto f = fixture("slow", package, 131072);
  f.extractAction = false;
  ASSERT_TRUE(packages_->addPackage(f));
  sim::Fault slow;
  slow.path = "/packages/slow/slow.zip";
  slow.method = "GET";
  // The limit stretches the download over many seconds, which leaves time to cancel between the
  // first extracted file and the end.
  slow.bytesPerSecond = 200000;
  server_->addFault(slow);
  const std::string operation = box_.makeDir("/Applications/Slow");
  const std::string extraction = operation + "/out";
  {
    pdm::AssetDownloadHandle handle;
    auto input = request(3, "slow", operation);
    input.assetInfo.extractionFolder = extraction;
    // A ZIP archive keeps its directory at the end, so fetching the tail first lets the extraction
    // begin while most of the archive is still to come.
    input.preferences.fetchTailFirst = true;
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    // Cancelled once the first entries are out, long before the end.
    pdm::PDMProgressStruct progress;
    // Polls for at most 3000 times 10 ms, about 30 seconds, and leaves early when the workflow
    // stops by itself, which the check for status 16 below then reports.
    for (int i = 0; i < 3000; ++i) {
      handle.getCurrentProgress(progress);
      if (progress.status != 16 || fs::exists(extraction + "/Pkg.app/Contents/Resources/r0.dat"))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LT(progress.percent, 90);
    ASSERT_EQ(progress.status, 16);
    EXPECT_EQ(handle.closeWorkflow(), 0);
    handle.getCurrentProgress(progress);
    EXPECT_EQ(progress.status, 8);
    // The status is read again after a pause, because work that was still under way at the close
    // must not overwrite the idle status later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    handle.getCurrentProgress(progress);
    EXPECT_EQ(progress.status, 8);
  }
  // Whatever came out is whole; the rest is missing, not cut short.
  size_t whole = 0;
  for (const auto& [name, data] : package.files) {
    const std::string path = extraction + "/" + name;
    if (!fs::exists(path)) continue;
    ++whole;
    EXPECT_TRUE(readWholeFile(path) == data) << name;
  }
  // Some files but not all of them: either extreme would mean that the cancel did not fall in the
  // middle of the extraction.
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, package.files.size());
}

TEST_F(PackageWorkflow, RecoverableDownloadErrorResumes) {
  const Package package = deflatedPackage(6, 100000);
  ASSERT_TRUE(packages_->addPackage(fixture("busy", package)));
  sim::Fault busy;
  busy.path = "/packages/busy/busy.zip";
  busy.status = 503;
  // Six answers fail before the server recovers, more than one attempt is meant to use up, so the
  // workflow stops at least once.
  busy.times = 6;
  server_->addFault(busy);
  const std::string operation = box_.makeDir("/Applications/Busy");
  pdm::AssetDownloadHandle handle;
  auto input = request(2, "busy", operation);
  // Keeps the engine from repeating the request by itself for such statuses, so the 503 reaches
  // the workflow as an error.
  input.preferences.noRetrialOnSpecificHTTPErrors = true;
  ASSERT_EQ(handle.initialize(input), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  auto progress = waitForStatus(handle, kStopped);
  // Status 2 is the stop that can be resumed; errors that cannot be mended by trying again end
  // with 4.
  ASSERT_EQ(progress.status, 2) << error(handle).message;
  auto e = error(handle);
  EXPECT_TRUE(e.recoverable);
  // The record names the asset's address, not the manifest's, so the caller can see which fetch
  // failed.
  EXPECT_EQ(e.url, server_->baseURL() + "/packages/busy/busy.zip");
  // A status the engine classes as an HTTP failure (-40) is the package's -210.
  EXPECT_EQ(e.errorType, pdm::PDM_ERROR_DOWNLOAD);
  EXPECT_EQ(e.message, "P:-210,PS:503,G:-40");
  EXPECT_EQ(handle.startWorkflow(), 30);  // stopped by an error: not startable
  // The caller resumes until the server answers again.
  for (int i = 0; i < 10 && progress.status == 2; ++i) {
    EXPECT_EQ(handle.resumeWorkflow(), 0);
    // Resuming clears the old error, so a caller who looks during the new attempt does not find
    // the previous failure.
    EXPECT_EQ(error(handle).errorType, 0);
    progress = waitForStatus(handle, kStopped);
  }
  ASSERT_EQ(progress.status, 32) << error(handle).message;
  expectFiles(operation, package);
}

TEST_F(PackageWorkflow, DownloadErrorsGiveTheirTrails) {
  // The engine's type (G) and extended code (PS) behind the package's (P).
  const Package package = deflatedPackage(3, 1000);
  ASSERT_TRUE(packages_->addPackage(fixture("gone", package)));
  // Only the asset is taken away; its manifest and validation file are still served, so the 404
  // belongs to the asset download itself.
  fs::remove(packages_->assetPath("gone"));
  {
    pdm::AssetDownloadHandle handle;
    ASSERT_EQ(handle.initialize(request(2, "gone", box_.makeDir("/Applications/Gone"))), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    EXPECT_EQ(waitForStatus(handle, kStopped).status, 4);
    const auto e = error(handle);
    // Unlike the 503 of the test before, which becomes -210, a 404 keeps the engine's own -4 and
    // cannot be resumed.
    EXPECT_EQ(e.errorType, -4);
    EXPECT_FALSE(e.recoverable);
    EXPECT_EQ(e.message, "P:-4,PS:404,G:-4");
  }
  {
    // A file already at the destination: the engine's -100 is a file-system error.
    box_.writeFile("/Library/WebServer/Documents/files/tool", "tool");
    box_.writeFile("/Users/Shared/there/tool", "old");
    pdm::AssetDownloadHandle handle;
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = 1;
    input.assetInfo.initiatorURL = server_->baseURL() + "/files/tool";
    input.assetInfo.operationURL = box_.path("/Users/Shared/there");
    input.assetInfo.validateSignature = false;
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    ASSERT_NE(waitForStatus(handle, kStopped).status, 0);
    const auto e = error(handle);
    EXPECT_EQ(e.errorType, pdm::PDM_ERROR_FILE_SYSTEM);
    // Only the first ten characters and the last seven are compared; the extended code between
    // them is left open.
    EXPECT_EQ(e.message.substr(0, 10), "P:-190,PS:");
    EXPECT_EQ(e.message.substr(e.message.size() - 7), ",G:-100");
    EXPECT_TRUE(log_.contains("File already exist. This should not happen"));
    // The file that was there first keeps its contents: the failed download neither replaces it
    // nor cuts it short.
    EXPECT_EQ(box_.readFile("/Users/Shared/there/tool"), "old");
  }
}

// ---- nginx ----

// nginx alone: no thread of this process serves, so a forked child is safe.
class NginxPackages : public PackageBase {
 protected:
  // Must run before publish(), which writes the server's address into the manifest. The default
  // rate of 0 means no limit to nginx.
  void startNginx(int64_t limitRate = 0) {
    if (!lumora::testing::NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
    lumora::testing::NginxServer::Options o;
    o.docRoot = fixtures_;
    o.tls = true;
    o.certFile = certs_->serverCert();
    o.keyFile = certs_->serverKey();
    o.limitRate = limitRate;
    accessLog_ = box_.path("/private/var/log/nginx-access.log");
    // nginx creates the log file but not the folder above it, so the folder has to exist before
    // the server starts.
    fs::create_directories(fs::path(accessLog_).parent_path());
    o.extraServerConfig = "    access_log " + accessLog_ + ";\n";
    nginx_ = std::make_unique<lumora::testing::NginxServer>(o);
  }
  // Writes the package's files and its manifest below the document root.
  std::string publish(const std::string& name, const Package& package, uint64_t segment,
                      bool extractAction = true) {
    sim::PackageFixture f = fixture(name, package, segment);
    // Type 3 tests turn this off, because there the overlapped extractor unpacks the archive.
    f.extractAction = extractAction;
    const std::string folder = fixtures_ + "/packages/" + name;
    fs::create_directories(folder);
    std::ofstream(folder + "/" + f.fileName, std::ios::binary) << package.zip;
    // The validation data is computed from the same bytes and the same segment size that the
    // manifest's fixture carries, so the two files agree.
    std::ofstream(folder + "/validation.xml")
        << sim::PackageService::makeValidationXML(package.zip, segment, "TYPE2");
    const std::string manifest = sim::PackageService::makeManifestXML(f, nginx_->baseURL());
    std::ofstream(folder + "/manifest.xml") << manifest;
    // Types 2 and 3 pass this text on as their initiator data, while type 0 fetches the copy
    // written above.
    return manifest;
  }
  uint64_t bytesSentFor(const std::string& path) {
    uint64_t total = 0;
    std::ifstream in(accessLog_);
    for (std::string line; std::getline(in, line);) {
      // The blanks on both sides demand the whole path, so a longer path that merely contains this
      // one is not counted.
      if (line.find(" " + path + " ") == std::string::npos) continue;
      // ... "GET /path HTTP/1.1" status bytes ...
      const size_t quote = line.find("\" ", line.find(path));
      if (quote == std::string::npos) continue;
      int status = 0;
      unsigned long long bytes = 0;
      // After the closing quote of "GET /packages/big/big.zip HTTP/1.1" 206 262144 the two numbers
      // are status and body bytes, so this line adds 262144. Lines for further ranges of the file
      // add to the same total.
      if (sscanf(line.c_str() + quote + 2, "%d %llu", &status, &bytes) == 2) total += bytes;
    }
    return total;
  }

  std::unique_ptr<lumora::testing::NginxServer> nginx_;
  std::string accessLog_;
};

TEST_F(NginxPackages, EveryWorkflowType) {
  startNginx();
  const Package package = deflatedPackage(20, 300000);
  for (const int32_t type : {0, 2, 3}) {
    const std::string name = "n" + std::to_string(type);
    const std::string manifest = publish(name, package, 262144, type != 3);
    const std::string operation = box_.makeDir("/Applications/" + name);
    pdm::AssetDownloadHandle handle;
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = type;
    input.assetInfo.operationURL = operation;
    if (type == 0)
      input.assetInfo.initiatorURL = nginx_->baseURL() + "/packages/" + name + "/manifest.xml";
    else
      input.assetInfo.initiatorData = manifest;
    // The extraction folder is set for every type, but only type 3 uses it; types 0 and 2 are
    // expected to unpack into the operation folder.
    input.assetInfo.extractionFolder = operation + "/out";
    ASSERT_EQ(handle.initialize(input), 0);
    ASSERT_EQ(handle.startWorkflow(), 0);
    const auto progress = waitForStatus(handle, kStopped);
    ASSERT_EQ(progress.status, type == 3 ? 128 : 32) << error(handle).message << nginx_->log();
    EXPECT_EQ(progress.percent, 100);
    expectFiles(type == 3 ? operation + "/out" : operation, package);
  }
  // The single file of type 1, without its signature check.
  pdm::AssetDownloadHandle handle;
  pdm::PDMInputStruct input;
  input.assetInfo.workflowType = 1;
  // This is the archive that the first round of the loop published, fetched here as a plain file
  // without its manifest.
  input.assetInfo.initiatorURL = nginx_->baseURL() + "/packages/n0/n0.zip";
  input.assetInfo.operationURL = box_.path("/Users/Shared/single");
  input.assetInfo.validateSignature = false;
  ASSERT_EQ(handle.initialize(input), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  ASSERT_EQ(waitForStatus(handle, kStopped).status, 32) << error(handle).message;
  EXPECT_TRUE(readWholeFile(box_.path("/Users/Shared/single/n0.zip")) == package.zip);
}

TEST_F(NginxPackages, PackageResumesAfterTheProcessIsKilled) {
  const Package package = deflatedPackage(60, 400000);
  // The archive must be big enough for the child to be killed well before its download ends.
  ASSERT_GT(package.zip.size(), 6u * 1048576);
  // nginx applies its rate to each connection: at 200000 bytes a second, 6 MiB over a single one
  // would take about 31 seconds.
  startNginx(200000);
  const std::string manifest = publish("big", package, 262144);
  const std::string operation = box_.makeDir("/Applications/Big");
  const std::string assetPath = "/packages/big/big.zip";

  pdm::PDMInputStruct input;
  input.assetInfo.workflowType = 2;
  input.assetInfo.initiatorData = manifest;
  input.assetInfo.operationURL = operation;
  {
    // A return from this function ends the child without the 'h', so the parent's expect() fails:
    // 1 stands for a refused start, 2 for a workflow that stopped before 30 percent.
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild& self) {
      pdm::AssetDownloadHandle handle;
      if (handle.initialize(input) != 0 || handle.startWorkflow() != 0) return 1;
      for (;;) {
        pdm::PDMProgressStruct progress;
        handle.getCurrentProgress(progress);
        if (progress.percent >= 30) {
          // The engine records stored segments in its resume file about once
          // a second.
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          self.tell('h');
          // The child stays alive with its download running until the parent kills it, so the
          // handle is never closed in an orderly way.
          std::this_thread::sleep_for(std::chrono::seconds(60));
        }
        if (progress.status != 16) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    ASSERT_EQ(child.expect(60000), 'h');
    // SIGKILL cannot be caught, so no destructor or final save runs; what the next process finds
    // is what was already on disk.
    child.kill(SIGKILL);
  }
  const uint64_t before = bytesSentFor(assetPath);
  // Shows that the child had fetched a real share but not everything: for an archive of 8000000
  // bytes the count must lie between 2000000 and 8000000.
  ASSERT_GT(before, package.zip.size() / 4);
  ASSERT_LT(before, package.zip.size());

  pdm::AssetDownloadHandle handle;
  // The same input names the same operation folder, which is the one link between this handle and
  // the killed process.
  ASSERT_EQ(handle.initialize(input), 0);
  ASSERT_EQ(handle.startWorkflow(), 0);
  // The server is still limited, so this wait gets a longer time of its own.
  ASSERT_EQ(waitForStatus(handle, kStopped, 120000).status, 32) << error(handle).message;
  const uint64_t second = bytesSentFor(assetPath) - before;
  // Only what the killed process had not stored is fetched again.
  EXPECT_LT(second, package.zip.size() - package.zip.size() / 5);
  // The archive is compared as a whole, since a piece wrongly taken as stored would leave a gap
  // where the two runs meet.
  EXPECT_TRUE(readWholeFile(operation + "/big.zip") == package.zip);
  expectFiles(operation, package);
}

}  // namespace
