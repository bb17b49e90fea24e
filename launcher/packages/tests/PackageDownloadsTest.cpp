/*
 * Runs the list and library downloads against a local TLS server and checks both the returned
 * codes and what lands on disk. The fixture makes certificates, starts the simulator on a fixtures
 * folder and keeps a separate run folder as the download target. A test puts a file or package on
 * the server side, calls the download with source(), then reads the run folder and the server's
 * recorded requests. The last test needs no server: it hands a progress event straight to the
 * printer and reads the log.
 */
#include "launcher/packages/PackageDownloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "launcher/packages/PackageLibrary.h"
#include "launcher/utilities/LauncherSettings.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "download/packages/LoggerBridge.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/ZipWriter.h"
#include "testing/net/TestCertificates.h"

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
using lumora::testing::Sandbox;
using lumora::testing::TempDir;
using lumora::testing::TestCertificates;
using lumora::testing::ZipWriter;

namespace {

class PackageDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_.path() + "/certs");
    certs_ = std::make_unique<TestCertificates>(work_.path() + "/certs");
    certs_->trustUnderSystemRoot();
    fixtures_ = work_.path() + "/fixtures";
    fs::create_directories(fixtures_ + "/files");
    sim::ServicesSimulator::Options options;
    options.fixturesDir = fixtures_;
    options.tls = true;
    options.certFile = certs_->serverCert();
    options.keyFile = certs_->serverKey();
    server_ = std::make_unique<sim::ServicesSimulator>(options);
    // A fatal failure here keeps the test body from running, so no test asks a server that is not
    // up for its base URL.
    ASSERT_TRUE(server_->start()) << server_->lastError();
    packages_ = std::make_unique<sim::PackageService>(*server_, fixtures_);
    folder_ = work_.path() + "/run";
    fs::create_directories(folder_);
  }

  qbt::DownloadSource source(const std::string& url) {
    qbt::DownloadSource s;
    s.url = url;
    s.folder = folder_;
    return s;
  }

  // Members go in reverse order: the package service before the server it was built on, and the
  // server before the temporary folder and the sandbox.
  Sandbox box_;
  TempDir work_;
  std::unique_ptr<TestCertificates> certs_;
  std::string fixtures_, folder_;
  std::unique_ptr<sim::ServicesSimulator> server_;
  std::unique_ptr<sim::PackageService> packages_;
};

}  // namespace

TEST_F(PackageDownloads, TheListComesWithTheApiKeySetting) {
  std::ofstream(fixtures_ + "/files/applications.xml") << "<applications/>";
  // The stale file makes the comparison below prove replacement: a download that kept or appended
  // to it would not read back as the served text alone.
  std::ofstream(folder_ + "/applications.xml") << "old";
  const std::string url = qbt::getResolvedPackageServiceUrl(
      server_->baseURL() + "/files/applications.xml", qbt::applicationListQuery(false, "12.6"));
  qbt::DownloadResult r = qbt::downloadApplicationList(source(url), false);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.errorType, 0);
  std::ifstream in(folder_ + "/applications.xml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<applications/>");
  ASSERT_FALSE(server_->requests().empty());
  const auto request = server_->requests().back();
  // The false passed to applicationListQuery gives platform osx10, and "name" appears twice, so
  // the query cannot be kept in a map with unique keys.
  EXPECT_EQ(request.query, "name=Lumora&name=QZQBT&osVersion=12.6&platform=osx10");
  EXPECT_EQ(request.header("x-api-key"), "KWTRD_M7_2");

  // The key is a setting.
  lumora::platform::Plist settings;
  // Saved into the sandbox between two downloads in one process: the second request must carry the
  // new key, so the value may not be cached after the first.
  settings.setString(launcher::kPackageServiceApiKeyKey, "OTHER_KEY");
  ASSERT_TRUE(settings.save(box_.path(launcher::kLauncherHostsPlist)));
  r = qbt::downloadApplicationList(source(url), false);
  EXPECT_EQ(r.errorType, 0);
  EXPECT_EQ(server_->requests().back().header("x-api-key"), "OTHER_KEY");
}

// The two failures differ in `started`: a plain http address is turned down beforehand, a missing
// file only after the transfer began. Both must give a nonzero error type that maps to a nonzero
// status, because 0 stands for success in both scales.
TEST_F(PackageDownloads, FailedListDownloads) {
  struct Case {
    const char* what;
    std::string url;
    bool started;
  } cases[] = {
      {"plain http never starts", "http://127.0.0.1:1/applications.xml", false},
      {"missing on the server", server_->baseURL() + "/files/none.xml", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qbt::DownloadResult r = qbt::downloadApplicationList(source(c.url), false);
    EXPECT_EQ(r.started, c.started);
    EXPECT_NE(r.errorType, 0);
    EXPECT_NE(qbt::getPKRErrorCodeForPDMErrorCode(r.errorType), 0);
  }
}

// An old list that cannot be removed is never taken for the new one.
TEST_F(PackageDownloads, AnOldListThatCannotBeRemovedFailsTheDownload) {
  // A folder with something in it stands where the old list would be. Removing it as a single file
  // fails whatever the user's rights are, which a read-only file would not ensure.
  fs::create_directories(folder_ + "/applications.xml/inside");
  const std::string url = qbt::getResolvedPackageServiceUrl(
      server_->baseURL() + "/files/applications.xml", qbt::applicationListQuery(false, "12.6"));
  const qbt::DownloadResult r = qbt::downloadApplicationList(source(url), false);
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.errorType, 0);
  // No request may have reached the server: the old list is dealt with before the transfer.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(PackageDownloads, TheLibraryPackageLandsBesideItsPkrx) {
  ZipWriter zip;
  zip.addFile("QZQBT/lib/ZarvoPKR.dylib", "library", ZipWriter::kDeflated, 0100755);
  zip.addFile("QZQBT/lib/ZarvoPKR.pkrx", "mark");
  sim::PackageFixture f;
  f.name = "qzqbt";
  f.fileName = "qzqbt.zip";
  f.content = zip.bytes();
  ASSERT_TRUE(packages_->addPackage(f));
  const std::string d = folder_ + "/QZQBT";
  fs::create_directories(d);
  qbt::DownloadSource s = source(packages_->manifestURL("qzqbt"));
  s.folder = d;
  qbt::DownloadResult r = qbt::downloadPackageLibrary(s, nullptr);
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.errorType, 0);
  const std::string library = qbt::libraryInDownloadFolder(d);
  EXPECT_EQ(fs::path(library).filename(), "ZarvoPKR.dylib");
  // The name check is not enough, since libraryInDownloadFolder also returns a path ending in
  // ZarvoPKR.dylib when it finds no pkrx. Only the file's presence shows that the archive was
  // unpacked.
  EXPECT_TRUE(fs::exists(library)) << library;

  // A manifest that is not there fails; a download that cannot start says so.
  s.url = server_->baseURL() + "/packages/none/manifest.xml";
  r = qbt::downloadPackageLibrary(s, nullptr);
  EXPECT_TRUE(r.started);
  EXPECT_NE(r.errorType, 0);
  s.url = "http://127.0.0.1:1/m.xml";
  EXPECT_FALSE(qbt::downloadPackageLibrary(s, nullptr).started);
}

// Standard output is kept for what a person reads: a download's progress goes
// to the log the download was given.
TEST(PdmProgress, IsLoggedAndNeverPrinted) {
  lumora::testing::RecordingLogger log;
  zarvo::PackageDownloadManager::LoggerBridge::GetInstance()->setLoggerInfo(&log, "PDM");
  qbt::PdmProgressPrinter printer;
  int percent = 42;
  auto type = zarvo::PackageDownloadManager::PDM_INTERCEPT_PROGRESS;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(printer.execute(type, &percent, sizeof percent), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The bridge is shared by the process and holds the address of a local logger, so it is detached
  // before `log` goes out of scope.
  zarvo::PackageDownloadManager::LoggerBridge::GetInstance()->setLoggerInfo(nullptr, "PDM");
  EXPECT_TRUE(log.contains("Progress of PDM is 42"));
}
