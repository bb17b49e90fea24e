// The package-service address and the application-list and package downloads
// against the services simulator.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/RecordingLogger.h"
#include "testing/TempDir.h"
#include "utility/LogHooks.h"
#include "testing/net/TestCertificates.h"
#include "webinstaller/core/AssetDownloader.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
namespace pdm = zarvo::PackageDownloadManager;
namespace sim = lumora::standins::sim;

// Runs AssetDownloader against a simulated package service served over TLS and checks the list
// address it builds, the files it leaves on disk and the error codes it sends to the page. A test
// lays files below the fixtures folder, points packageServiceUrl or a manifest address at the
// simulator and calls the downloader. The outcome is then read from two sides: the simulator's
// request log and the messages the mediator collected. The progress test needs no transfer,
// because it hands events straight to the downloader's callback.
class AssetDownloads : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    fixtures = work.path() + "/fixtures";
    sim::ServicesSimulator::Options options;
    options.fixturesDir = fixtures;
    ASSERT_TRUE(sim::startOverTls(work.path() + "/certs", certs, server, options)) << server->lastError();
    // The tests write their fixtures with a plain ofstream, which does not create missing folders,
    // so the files folder has to exist before a test body runs.
    fs::create_directories(fixtures + "/files");
  }
  void setLwt(bool on) {
    // The feature flag is changed under the context's valuesLock, which is released again before
    // the downloader is called.
    std::lock_guard<std::mutex> lock(context->valuesLock);
    context->featuresData->enableLwt = on;
  }

  // Members are destroyed in reverse order, so the simulator goes before the certificates, and the
  // temporary folder that holds the fixtures goes last.
  lumora::testing::TempDir work;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::string fixtures;
  std::unique_ptr<sim::ServicesSimulator> server;
};

// The name key repeats once per application, and QZLWT joins as a third name when the flag is on.
// An empty version leaves its key out altogether. A version of "1&x=2" must arrive as "1%26x%3D2",
// otherwise the service would read an extra parameter x.
TEST_F(AssetDownloads, TheListQueryKeepsKeyOrderAndEscapesTheVersion) {
  context->configXml.setValueForKey("packageServiceUrl", "https://pkg.example.test/core/v1/applications");
  struct Case {
    bool lwt;
    const char* version;
    const char* url;
  } cases[] = {
      {false, "", "https://pkg.example.test/core/v1/applications?name=Lumora&name=QZQBT&osVersion=12.6.0&platform=osx10"},
      {true, "6.4.0.361", "https://pkg.example.test/core/v1/applications?name=Lumora&name=QZQBT&name=QZLWT&osVersion=12.6.0&platform=osx10&version=6.4.0.361"},
      {false, "1&x=2", "https://pkg.example.test/core/v1/applications?name=Lumora&name=QZQBT&osVersion=12.6.0&platform=osx10&version=1%26x%3D2"},
  };
  for (const Case& c : cases) {
    // Both inputs are set for each case, so nothing carries over from the case before.
    setLwt(c.lwt);
    context->setZqzVersion(c.version);
    EXPECT_EQ(AssetDownloader().getResolvedPackageServiceUrl(), c.url) << c.version;
  }
}

TEST_F(AssetDownloads, TheListReplacesALeftoverAndTheServiceSeesTheQuery) {
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // simulator is asked for it.
  std::ofstream(fixtures + "/files/applications.xml") << "<applications/>";
  context->configXml.setValueForKey("packageServiceUrl", server->baseURL() + "/files/applications.xml");
  const std::string leftover = context->getTempLocation() + "/applications.xml";
  // The old text has 47 characters and the new list 15, so writing over it without truncating
  // would leave a tail that the comparison below would catch.
  std::ofstream(leftover) << "left over from before, longer than the new list";
  std::string path;
  ASSERT_TRUE(AssetDownloader().downloadApplicationXml(path));
  EXPECT_EQ(path, leftover);
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<applications/>");
  ASSERT_FALSE(server->requests().empty());
  // The configured address carries no query, so what the service sees here was added by the
  // downloader.
  EXPECT_EQ(server->requests().back().query, "name=Lumora&name=QZQBT&osVersion=12.6.0&platform=osx10");
  EXPECT_TRUE(mediator->messages().empty());
}

// A leftover that cannot be removed is never taken for the new list.
TEST_F(AssetDownloads, ALeftoverThatCannotBeRemovedFailsWithError1) {
  std::ofstream(fixtures + "/files/applications.xml") << "<applications/>";
  context->configXml.setValueForKey("packageServiceUrl", server->baseURL() + "/files/applications.xml");
  // A folder with something inside stands where the list should go, and a plain file removal
  // cannot clear it.
  fs::create_directories(context->getTempLocation() + "/applications.xml/inside");
  std::string path;
  EXPECT_FALSE(AssetDownloader().downloadApplicationXml(path));
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), "1");
  // The failure comes before the request: the service is not asked for a list that could not be
  // stored.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(AssetDownloads, DownloadsThatCannotStartFailAtOnceWithError1) {
  // Plain http is refused before anything is sent.
  context->configXml.setValueForKey("packageServiceUrl", "http://127.0.0.1:1/applications.xml");
  std::string path;
  EXPECT_FALSE(AssetDownloader().downloadApplicationXml(path));
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), "1");

  // The first failure is wiped from both the mediator and the workflow, so the checks below can
  // pass only on what downloadPackage reports itself.
  mediator->clear();
  workflow->clearError();
  EXPECT_FALSE(AssetDownloader().downloadPackage("http://127.0.0.1:1/m.xml", work.path(), false));
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), "1");
  const std::string text = record().errorText;
  // Either text is accepted, since the test does not fix the stage at which the refusal is
  // noticed.
  EXPECT_TRUE(text == "QZQBTDownloadInitFailure" || text == "QZQBTDownloadFailure") << text;
  EXPECT_TRUE(server->requests().empty());
}

// A manifest the service does not have is asked for once and ends with 213. A package whose asset
// fails validation is asked for twice and ends with 205. The asset is swapped after addPackage and
// keeps its 4096 bytes, so its size still matches and only the content differs.
TEST_F(AssetDownloads, FailedPackagesAreRetriedOnlyForTheirCodes) {
  sim::PackageService packages(*server, fixtures);
  sim::PackageFixture f;
  f.name = "qzqbt";
  f.fileName = "qzqbt.zip";
  f.content = std::string(4096, 'a');
  f.extractAction = false;
  ASSERT_TRUE(packages.addPackage(f));
  // The asset no longer matches its validation data.
  std::ofstream(fixtures + "/packages/qzqbt/qzqbt.zip", std::ios::trunc) << std::string(4096, 'b');
  struct Case {
    std::string manifest;
    size_t attempts;
    const char* code;
  } cases[] = {
      {"/packages/none/manifest.xml", 1, "213"},
      {packages.manifestURL("qzqbt").substr(server->baseURL().size()), 2, "205"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    mediator->clear();
    workflow->clearError();
    // The simulator's request log keeps growing across the cases, so counting starts from its
    // length before this download.
    const size_t before = server->requests().size();
    EXPECT_FALSE(AssetDownloader().downloadPackage(server->baseURL() + c.manifest, work.path(), false));
    const std::string code = mediator->lastJson("showErrorAlert")["errorCode"].asString();
    size_t attempts = 0;
    const auto requests = server->requests();
    // An attempt is counted by its request for the manifest, and requests for other paths such as
    // the asset add 0. The manifest is therefore kept as a path without the base address, the form
    // in which the simulator records it.
    for (size_t i = before; i < requests.size(); ++i) attempts += requests[i].path == c.manifest;
    EXPECT_EQ(attempts, c.attempts) << code;
    EXPECT_EQ(code, c.code);
  }
}

// Standard output is kept for what a person reads: progress goes to the log.
TEST_F(AssetDownloads, ProgressEventsAreLoggedOneLineEachAndNotPrinted) {
  lumora::testing::RecordingLogger log;
  // The logger is global and points at a local object, so it has to be taken out again before this
  // test returns.
  KIVAUtils::SetLogger(nullptr, &log);
  AssetDownloader downloader;
  pdm::PDMProgressStruct progress;
  progress.percent = 42;
  pdm::PDMErrorStruct error(-60, true);
  pdm::PDMInterceptType type = pdm::PDM_INTERCEPT_PROGRESS;
  ::testing::internal::CaptureStdout();
  // The callback is called directly with the event's type, its structure and that structure's
  // size, and returns 0 for the progress event as well as for the error.
  EXPECT_EQ(downloader.execute(type, &progress, sizeof progress), 0);
  type = pdm::PDM_INTERCEPT_ERROR;
  EXPECT_EQ(downloader.execute(type, &error, sizeof error), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  KIVAUtils::SetLogger(nullptr, nullptr);
  size_t lines = 0;
  for (const auto& record : log.records()) lines += record.message.find("Progress of PDM") == 0;
  // Two events went in, but just one line may start with the progress text: the error event must
  // not be logged as progress, nor the progress event logged twice.
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(log.contains("Progress of PDM is 42"));
}

}  // namespace
}  // namespace webinstaller::testing
