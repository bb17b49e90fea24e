// The desktop app's install through the package library's stand-in, in this
// test process with the real workflow manager: the library found, checked
// and loaded, its progress and errors translated, and the install's outcome.

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/pkr/PKRLibraryInterface.h"
#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/CodeSigning.h"
#include "testing/Files.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/ZipWriter.h"
#include "testing/desktopapp/DesktopAppPackages.h"
#include "testing/net/TestCertificates.h"
#include "webinstaller/core/AssetDownloader.h"
#include "webinstaller/core/AsyncProductInstallManager.h"
#include "webinstaller/ui/tests/PackageServiceFixture.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {
namespace {

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;
using lumora::testing::CodeSigning;
using lumora::testing::DesktopAppPackages;
using WM = WorkflowManager;

constexpr const char* kRecords = "/private/var/db/lumora/ZarvoPKR/";
constexpr const char* kDesktopApp =
    "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora";
constexpr const char* kMachineLibrary =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/Core/ZarvoPKR.dylib";

CallBackInfo callbackRecord(int32_t phase, float progress, int32_t error = 0,
                            bool recoverable = false) {
  CallBackInfo info{};
  info.eventType = phase;
  info.progressPercentage = progress;
  info.errorCode = error;
  info.recoverable = recoverable ? 1 : 0;
  return info;
}

// ---- The callback and the small operations, without a library ----

class PackageLibraryCallback : public WorkflowTest {};

TEST_F(PackageLibraryCallback, MapsTheLibrarysShareOntoFiveToHundred) {
  const std::pair<float, float> cases[] = {{0, 5}, {50, 52}, {100, 100}};
  for (const auto& [progress, shown] : cases) {
    CallBackInfo info = callbackRecord(4, progress);
    EXPECT_EQ(WM::updateProgressCallbackProc(&info), 0) << progress;
    EXPECT_EQ(record().zqzProgress, shown) << progress;
  }
  EXPECT_EQ(WM::updateProgressCallbackProc(nullptr), -1);
}

TEST_F(PackageLibraryCallback, APendingRequestIsAnsweredFirst) {
  struct Case {
    int32_t request, phase, answer, requestAfter;
  } cases[] = {
      {WM::PKR_REQUEST_WAIT, 7, 2, WM::PKR_REQUEST_WAIT},
      {WM::PKR_REQUEST_WAIT, 4, 0, WM::PKR_REQUEST_WAIT},  // progress goes on while paused
      {WM::PKR_REQUEST_GO_ON, 7, 3, WM::PKR_REQUEST_NONE},
      {WM::PKR_REQUEST_QUIT, 7, 4, WM::PKR_REQUEST_NONE},
      {WM::PKR_REQUEST_QUIT, 4, 0, WM::PKR_REQUEST_QUIT},
      {WM::PKR_REQUEST_RETRY_DOWNLOAD, 7, 5, WM::PKR_REQUEST_NONE},
  };
  for (const Case& c : cases) {
    workflow->setPackageLibraryRequest(c.request);
    CallBackInfo info = callbackRecord(c.phase, 10);
    EXPECT_EQ(WM::updateProgressCallbackProc(&info), c.answer) << c.request << "/" << c.phase;
    EXPECT_EQ(workflow->getPackageLibraryRequest(), c.requestAfter) << c.request << "/" << c.phase;
  }
}

TEST_F(PackageLibraryCallback, ARetryAfterAProxyChallengeCarriesTheCredentials) {
  context->setProxyCredentials("proxyuser", "proxysecret", false);
  workflow->setPackageLibraryRequest(WM::PKR_REQUEST_RETRY_DOWNLOAD);
  CallBackInfo info = callbackRecord(7, 10, 212, true);
  EXPECT_EQ(WM::updateProgressCallbackProc(&info), 5);
  ASSERT_NE(info.proxyUserName, nullptr);
  EXPECT_STREQ(info.proxyUserName, "proxyuser");
  EXPECT_STREQ(info.proxyPassword, "proxysecret");

  workflow->setPackageLibraryRequest(WM::PKR_REQUEST_RETRY_DOWNLOAD);
  CallBackInfo other = callbackRecord(7, 10, 205, true);
  EXPECT_EQ(WM::updateProgressCallbackProc(&other), 5);
  EXPECT_EQ(other.proxyUserName, nullptr);
}

TEST_F(PackageLibraryCallback, AnErrorAsksTheUserAndPausesOrQuits) {
  CallBackInfo recoverable = callbackRecord(7, 10, 205, true);
  EXPECT_EQ(WM::updateProgressCallbackProc(&recoverable), 2);
  EXPECT_EQ(workflow->getPackageLibraryRequest(), WM::PKR_REQUEST_WAIT);
  Json::Value alert = mediator->lastJson("showErrorAlert");
  EXPECT_EQ(alert["errorCode"].asString(), "205");
  EXPECT_NE(mediator->lastData("showErrorAlert").find("retry"), std::string::npos);

  workflow->setPackageLibraryRequest(WM::PKR_REQUEST_NONE);
  mediator->clear();
  CallBackInfo fatal = callbackRecord(4, 10, 208, false);
  EXPECT_EQ(WM::updateProgressCallbackProc(&fatal), 4);
  EXPECT_EQ(workflow->getPackageLibraryRequest(), WM::PKR_REQUEST_NONE);
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), "208");
  EXPECT_EQ(mediator->lastData("showErrorAlert").find("retry"), std::string::npos);
}

TEST_F(PackageLibraryCallback, DownloadPhasesSetTheRequestAndSendTheirEvents) {
  CallBackInfo start = callbackRecord(1, 0);
  EXPECT_EQ(WM::updateProgressCallbackProc(&start), 0);
  EXPECT_EQ(workflow->getPackageLibraryRequest(), WM::PKR_REQUEST_DOWNLOAD_STARTED);
  EXPECT_GT(workflow->downloadStartTime.load(), 0);
  CallBackInfo end = callbackRecord(2, 40);
  EXPECT_EQ(WM::updateProgressCallbackProc(&end), 0);
  EXPECT_EQ(workflow->getPackageLibraryRequest(), WM::PKR_REQUEST_DOWNLOAD_ENDED);
  struct Case {
    int32_t code;
    const char* subtype;
  } failures[] = {{208, "error"}, {215, "cancel"}};
  for (const Case& c : failures) {
    CallBackInfo failed = callbackRecord(3, 40, c.code);
    failed.subStatus = 7;
    EXPECT_EQ(WM::updateProgressCallbackProc(&failed), 0);
  }
  std::lock_guard<std::mutex> lock(parts.mutex);
  std::vector<std::string> names;
  for (const auto& e : parts.events) names.push_back(e.contextGuid + "/" + e.type + "/" + e.subtype);
  EXPECT_EQ(names, (std::vector<std::string>{"ZQZK_BOOTSTRAP_DL_START/download/start",
                                             "ZQZK_BOOTSTRAP_DL_END/download/end"}));
  ASSERT_EQ(parts.errorEvents.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(parts.errorEvents[i].contextGuid, "ZQZK_BOOTSTRAP_DL_FATAL_ERROR");
    EXPECT_EQ(parts.errorEvents[i].subtype, failures[i].subtype);
    EXPECT_EQ(parts.errorEvents[i].code, failures[i].code);
    EXPECT_EQ(parts.errorEvents[i].type, "download");
    EXPECT_EQ(parts.errorEvents[i].extra["trn.product"], "download");
  }
}

TEST_F(PackageLibraryCallback, ElapsedTimeCountsFromTheMatchingStart) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  workflow->downloadStartTime = now - 3;
  workflow->installStartTime = now - 2;
  EXPECT_EQ(workflow->getElapsedTime("", false), "3");
  EXPECT_EQ(workflow->getElapsedTime("", true), "3000");
  EXPECT_EQ(workflow->getElapsedTime("ZQZK_BOOTSTRAP_INSTALL_END", true), "2000");
  EXPECT_EQ(workflow->getElapsedTime("ZQZK_BOOTSTRAP_INSTALL_ENDX", false), "3");
  workflow->downloadStartTime = 0;
  EXPECT_EQ(workflow->getElapsedTime("", false), "");
  workflow->downloadStartTime = now + 100;
  EXPECT_EQ(workflow->getElapsedTime("", false), "");
}

TEST_F(PackageLibraryCallback, WeightsSplitTheBarByInstallKind) {
  struct Case {
    const char* what;
    bool inApp;
    const char* desktopAppVersion;
    const char* sent;  // null: nothing sent
  } cases[] = {
      {"in-app", true, "5.9.0.1", "{\"asyncWeightage\":10,\"productWeightage\":70,\"zqzWeightage\":20}\n"},
      {"async installs supported", false, "5.1.0.0", nullptr},
      {"desktop app alone", false, "5.0.9.0", "{\"asyncWeightage\":0,\"productWeightage\":0,\"zqzWeightage\":100}\n"},
  };
  context->configXml.setValueForKey("productSize", "1000000000");
  for (const Case& c : cases) {
    mediator->clear();
    context->configXml.setValueForKey("isInAppInstaller", c.inApp ? "true" : "false");
    context->setZqzVersion(c.desktopAppVersion);
    workflow->updateInstallWeightage(300000000ull);
    const std::vector<std::string> names = mediator->names();
    if (!c.sent) {
      EXPECT_EQ(std::count(names.begin(), names.end(), "updateInstallWeightage"), 0) << c.what;
      continue;
    }
    EXPECT_EQ(mediator->lastData("updateInstallWeightage"), c.sent) << c.what;
  }
}

// Holds the install thread in the event it sends after the library's call
// returned, until the analytics close or a second has passed.
class HoldingInstallParts : public TestParts {
 public:
  void sendInstallErrorEvent(const std::string& code) override {
    sending = true;
    lumora::testing::waitUntil([&] { return closed.load(); }, std::chrono::seconds(1));
    closedDuringSend = closed.load();
    if (!closedDuringSend) TestParts::sendInstallErrorEvent(code);
    sending = false;
  }
  void closeAnalytics() override {
    closed = true;
    TestParts::closeAnalytics();
  }
  std::atomic<bool> sending{false}, closed{false}, closedDuringSend{false};
};

using EndOfInstall = WorkflowTestOf<HoldingInstallParts>;

// The install thread outlives the workflow thread by its last events; the
// run's end joins it before the analytics close, which would free them under it.
TEST_F(EndOfInstall, TheAnalyticsCloseAfterTheInstallThreadsLastEvent) {
  // No library is loaded: the install fails at once and reports it.
  workflow->StartInstallWorkflow();
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return parts.sending.load(); }, std::chrono::seconds(60)));
  ApplicationContext::deleteInstance();
  EXPECT_TRUE(parts.closed);
  EXPECT_FALSE(parts.closedDuringSend);
  EXPECT_FALSE(parts.sending);
}

// ---- Against the stand-in, the packages on the simulator ----

class PackageLibraryRun : public PackageServiceTest {
 protected:
  // Publishes the packages and reads the list as the workflow does.
  void publish(DesktopAppPackages::Options o = {}) {
    o.packageLibrary = ZARVOPKR_STANDIN;
    o.desktopApp = STANDIN_DESKTOPAPP;
    o.codesignTool = CODESIGN_STANDIN;
    packages = std::make_unique<DesktopAppPackages>(*server, *service, *signing,
                                                    work.path() + "/packages", o);
    std::string list;
    ASSERT_TRUE(AssetDownloader().downloadApplicationXml(list));
    ASSERT_EQ(workflow->zqzApplication.parseApplicationInfoXML(list), 0) << lumora::testing::readWholeFile(list);
  }
  // The machine's copy at `version`, signed by `signer` (unsigned when empty).
  void machineLibrary(const std::string& version, const std::string& signer = DesktopAppPackages::kSigner) {
    const std::string target = box.path(kMachineLibrary);
    fs::create_directories(fs::path(target).parent_path());
    DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, version, target);
    if (!signer.empty()) {
      ASSERT_TRUE(CodeSigning::sign(CODESIGN_STANDIN, signing->identity(signer), target));
    }
  }
  // Entry point name -> dictionary, as the stand-in reads it.
  void scenario(const std::string& plistXml) {
    const std::string path = work.path() + "/scenario" + std::to_string(scenarios_++) + ".plist";
    std::ofstream(path) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << plistXml
                        << "</dict></plist>";
    setenv("LUMORA_ZARVOPKR_SCENARIO", path.c_str(), 1);
  }
  std::vector<std::string> records(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(box.path(kRecords + name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool libraryFetched() const {
    for (const auto& r : server->requests())
      if (r.path.find("/packages/qzqbt/") != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> eventNames() {
    std::lock_guard<std::mutex> lock(parts.mutex);
    std::vector<std::string> names;
    for (const auto& e : parts.events) names.push_back(e.contextGuid);
    return names;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::unique_ptr<DesktopAppPackages> packages;

 private:
  int scenarios_ = 0;
};

TEST_F(PackageLibraryRun, InstallsTheDesktopAppFromThePackageService) {
  publish();
  workflow->handleDownloadPKRState();
  ASSERT_EQ(record().state, WM::INSTALL_ZQZ) << record().errorCode;
  EXPECT_EQ(record().zqzProgress, 5);
  WM::InstallThreadProc(nullptr);
  EXPECT_EQ(record().state, WM::POST_ZQZ_INSTALL_ADMIN);
  EXPECT_EQ(record().errorCode, 0);
  EXPECT_EQ(record().zqzProgress, 100);
  EXPECT_TRUE(box.exists(kDesktopApp));
  const std::vector<std::string> requests = records("Requests");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().rfind("pkr_startWorkflow|kind=0|", 0), 0u) << requests.back();
  EXPECT_NE(requests.back().find("|application=Lumora"), std::string::npos);
  const std::vector<std::string> names = eventNames();
  for (const char* name : {"ZQZK_BOOTSTRAP_DL_START", "ZQZK_BOOTSTRAP_DL_END",
                           "ZQZK_BOOTSTRAP_INSTALL_START", "ZQZK_BOOTSTRAP_INSTALL_END"})
    EXPECT_TRUE(has(names, name)) << name;
  // The library was loaded from a private copy that is gone again.
  for (const auto& e : fs::directory_iterator(box.path("/tmp")))
    EXPECT_FALSE(fs::exists(e.path() / "ZarvoPKR.dylib") && e.path().filename() != "QZQBT")
        << e.path();
}

TEST_F(PackageLibraryRun, WhileLogsAreCollectedTheLoadedLibraryWaits) {
  publish();
  workflow->setCurrentState(WM::DOWNLOADING_PKR);
  workflow->lwtRunning = true;
  workflow->handleDownloadPKRState();
  EXPECT_TRUE(workflow->packageLibrary.isLoaded());
  EXPECT_EQ(record().state, WM::DOWNLOADING_PKR);
  EXPECT_EQ(record().zqzProgress, 0);
}

// The person quit, or the run failed, while the library was on its way: the
// run keeps its end and no install starts.
TEST_F(PackageLibraryRun, AnEndReachedWhileTheLibraryArrivesStartsNoInstall) {
  publish();
  for (const int32_t end : {WM::TERMINATE_QBT, WM::FATAL_ERROR_STATE}) {
    SCOPED_TRACE(end);
    workflow->setCurrentState(end);
    workflow->handleDownloadPKRState();
    EXPECT_EQ(record().state, end);
  }
}

TEST_F(PackageLibraryRun, ASourcePathInAWebRunIsIgnored) {
  publish();
  ASSERT_TRUE(workflow->downloadAndLoadPKR());
  // A web run with a source path still uses the entry point without data.
  context->commandLineParser.setValueForArgument("sourcePath", box.path("/Volumes/Elsewhere"));
  scenario("<key>pkr_startWorkflow</key><dict><key>Result</key><integer>0</integer></dict>");
  WM::InstallThreadProc(nullptr);
  ASSERT_FALSE(records("Requests").empty());
  EXPECT_EQ(records("Requests").back().rfind("pkr_startWorkflow|kind=0|", 0), 0u);
}

// An older library without the entry point that takes data: an ESD run
// that would hand it the source path cannot start.
TEST_F(PackageLibraryRun, ALibraryWithoutTheDataEntryPointIsInvalidForAnESDRun) {
  publish();
  const std::string target = box.path(kMachineLibrary);
  fs::create_directories(fs::path(target).parent_path());
  DesktopAppPackages::libraryAtVersion(ZARVOPKR_NODATA_STANDIN, "5.2.0.12", target);
  ASSERT_TRUE(CodeSigning::sign(CODESIGN_STANDIN, signing->identity(DesktopAppPackages::kSigner), target));
  ASSERT_TRUE(workflow->downloadAndLoadPKR());
  context->installMode = 1;
  context->commandLineParser.setValueForArgument("sourcePath", box.path("/Volumes/Media"));
  WM::InstallThreadProc(nullptr);
  EXPECT_EQ(std::string(record().errorText), "InvalidPKR");
  EXPECT_EQ(record().state, WM::FATAL_ERROR_STATE);
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), "1");
  EXPECT_TRUE(records("Requests").empty());
}

struct SourceCase {
  const char* what;
  const char* machineVersion;  // null: no machine copy
  int pkrxFiles;
  bool fetched;
  const char* loadedVersion;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.what; }

class LibrarySources : public PackageLibraryRun,
                       public ::testing::WithParamInterface<SourceCase> {};

TEST_P(LibrarySources, TheLibraryComesFromTheNewestPlace) {
  const SourceCase& c = GetParam();
  DesktopAppPackages::Options o;
  o.pkrxFiles = c.pkrxFiles;
  publish(o);
  if (c.machineVersion) machineLibrary(c.machineVersion);
  ASSERT_TRUE(workflow->downloadAndLoadPKR()) << record().errorCode;
  EXPECT_EQ(libraryFetched(), c.fetched);
  scenario("<key>pkr_startWorkflow</key><dict><key>Result</key><integer>0</integer></dict>");
  WM::InstallThreadProc(nullptr);
  ASSERT_FALSE(records("Versions").empty());
  EXPECT_EQ(records("Versions").back(), c.loadedVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibrarySources,
    ::testing::Values(SourceCase{"MachineCopyAsNew", "5.2.0.10", 1, false, "5.2.0.10"},
                      SourceCase{"MachineCopyNewer", "5.2.0.12", 1, false, "5.2.0.12"},
                      SourceCase{"MachineCopyOlder", "5.2.0.09", 1, true, "5.2.0.10"},
                      SourceCase{"NoMachineCopy", nullptr, 1, true, "5.2.0.10"},
                      SourceCase{"TwoPkrxFiles", nullptr, 2, true, "5.2.0.13"}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.what); });

struct RefusalCase {
  const char* what;
  int code;
  const char* errorText;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class LibraryRefusals : public PackageLibraryRun,
                        public ::testing::WithParamInterface<RefusalCase> {};

// Replaces the first `from` in the file by `to` (same length).
void patchFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = lumora::testing::readWholeFile(path);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_P(LibraryRefusals, ALibraryThatFailsItsCheckIsNeverLoaded) {
  const RefusalCase& c = GetParam();
  publish();
  const std::string what = c.what;
  const std::string target = box.path(kMachineLibrary);
  if (what == "StrangersSignature") {
    machineLibrary("5.2.0.12", "Other Maker Inc.");
  } else if (what == "Unsigned") {
    machineLibrary("5.2.0.12", "");
  } else if (what == "ChangedAfterSigning") {
    machineLibrary("5.2.0.12");
    patchFile(target, "5.2.0.12", "5.2.0.19");
  } else {  // signed, but for another machine
    fs::create_directories(fs::path(target).parent_path());
    DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, "5.2.0.12", target);
    std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(18);
    f.put(static_cast<char>(3));  // e_machine: i386
    f.close();
    ASSERT_TRUE(CodeSigning::sign(CODESIGN_STANDIN, signing->identity(DesktopAppPackages::kSigner), target));
  }
  EXPECT_FALSE(workflow->downloadAndLoadPKR());
  EXPECT_FALSE(workflow->packageLibrary.isLoaded());
  EXPECT_EQ(std::string(record().errorText), c.errorText);
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), std::to_string(c.code));
  EXPECT_FALSE(libraryFetched());
  workflow->handleDownloadPKRState();
  EXPECT_NE(record().state, WM::INSTALL_ZQZ);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibraryRefusals,
    ::testing::Values(RefusalCase{"StrangersSignature", 72, ""}, RefusalCase{"Unsigned", 42, ""},
                      RefusalCase{"ChangedAfterSigning", 42, ""},
                      RefusalCase{"NotLoadable", 1, "PKRLoadFailure"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

TEST_F(PackageLibraryRun, TheWorkflowsOutcomeChoosesTheNextState) {
  publish();
  ASSERT_TRUE(workflow->downloadAndLoadPKR());
  struct Case {
    const char* what;
    std::string scenario;
    int32_t state, errorCode;
    uint8_t asyncAllowed;
    bool quitConfirmed = false;
  } cases[] = {
      {"quit confirmed while installing",
       "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>0</integer></dict>",
       WM::TERMINATE_QBT, 0, 1, true},
      {"already current", "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>6</integer></dict>",
       WM::POST_ZQZ_INSTALL_ADMIN, 0, 0},
      {"cancelled", "<key>pkr_startWorkflow</key><dict><key>Result</key><integer>215</integer></dict>",
       WM::TERMINATE_QBT, 215, 1},
      {"failed",
       "<key>pkr_startWorkflow</key><dict><key>ErrorCode</key><integer>208</integer>"
       "<key>Callbacks</key><array><dict><key>Event</key><integer>5</integer></dict></array></dict>"
       "<key>pkr_getInstallStatus</key><dict><key>Params</key><dict><key>diskSpace</key>"
       "<string>low</string></dict></dict>",
       WM::FATAL_ERROR_STATE, 0, 1},  // the alert took the code over
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(parts.mutex);
      parts.events.clear();
      parts.errorEvents.clear();
    }
    workflow->setAsyncInstallAllowed(true);
    workflow->setQuitConfirmed(c.quitConfirmed);
    workflow->setCurrentState(WM::INSTALLING_ZQZ);
    scenario(c.scenario);
    WM::InstallThreadProc(nullptr);
    EXPECT_EQ(record().state, c.state) << c.what;
    EXPECT_EQ(record().errorCode, c.errorCode) << c.what;
    EXPECT_EQ(record().asyncInstallAllowed, c.asyncAllowed) << c.what;
    EXPECT_FALSE(has(eventNames(), "ZQZK_BOOTSTRAP_INSTALL_END")) << c.what;
  }
  EXPECT_EQ(mediator->lastJson("showErrorAlert")["errorCode"].asString(), "208");
  std::lock_guard<std::mutex> lock(parts.mutex);
  auto fatal = std::find_if(parts.errorEvents.begin(), parts.errorEvents.end(), [](const auto& e) {
    return e.contextGuid == "ZQZK_BOOTSTRAP_INSTALL_FATAL_ERROR";
  });
  ASSERT_NE(fatal, parts.errorEvents.end());
  EXPECT_EQ(fatal->code, 208);
  EXPECT_EQ(fatal->type, "install");
  EXPECT_EQ(fatal->extra["qzi.diskSpace"], "low");
  EXPECT_NE(fatal->description.find("qzi.diskSpace : low"), std::string::npos) << fatal->description;
}

// The user answers an error while the library waits for the callback.
TEST_F(PackageLibraryRun, ARetryAnsweredByTheUserResumesTheWorkflow) {
  publish();
  ASSERT_TRUE(workflow->downloadAndLoadPKR());
  struct Case {
    int32_t status;
    const char* prompt;
    const char* callbacksLine;
  } cases[] = {
      {205, "showErrorAlert", "event=7|status=205|answer=5|credentials=no|user="},
      {212, "showProxyAlert", "event=7|status=212|answer=5|credentials=yes|user=proxyuser"},
  };
  for (const Case& c : cases) {
    mediator->clear();
    workflow->setPackageLibraryRequest(WM::PKR_REQUEST_NONE);
    workflow->setCurrentState(WM::INSTALLING_ZQZ);
    scenario("<key>pkr_startWorkflow</key><dict><key>Callbacks</key><array><dict><key>Event</key>"
             "<integer>7</integer><key>Status</key><integer>" + std::to_string(c.status) +
             "</integer><key>Recoverable</key><true/></dict></array></dict>");
    std::thread install([] { WM::InstallThreadProc(nullptr); });
    const bool asked = lumora::testing::waitUntil(
        [&] { return !mediator->lastData(c.prompt).empty() || has(mediator->names(), c.prompt); },
        std::chrono::seconds(60));
    EXPECT_TRUE(asked) << c.status;
    EXPECT_EQ(workflow->getPackageLibraryRequest(), WM::PKR_REQUEST_WAIT) << c.status;
    if (c.status == 212) context->setProxyCredentials("proxyuser", "proxysecret", false);
    workflow->setPackageLibraryRequest(WM::PKR_REQUEST_RETRY_DOWNLOAD);
    EXPECT_TRUE(lumora::testing::waitUntil(
        [&] { return workflow->getCurrentState() != WM::INSTALLING_ZQZ; }, std::chrono::seconds(120)))
        << c.status;
    install.join();
    EXPECT_EQ(record().state, WM::POST_ZQZ_INSTALL_ADMIN) << c.status;
    EXPECT_TRUE(has(records("Callbacks"), c.callbacksLine)) << c.status;
  }
  for (const std::string& line : records("Callbacks"))
    EXPECT_EQ(line.find("proxysecret"), std::string::npos);
}

// ---- From media: the installer's bundle beside "resources" and "packages" ----

TEST_F(PackageLibraryRun, InstallsTheDesktopAppFromMedia) {
  const std::string media = "/Volumes/Lumora Installer";
  box.installProgram(media + "/Lumora Installer.app/Contents/MacOS/Lumora Installer",
                     MEDIA_INSTALL_PROGRAM);
  const std::string library = box.path(media + "/resources/ZarvoPKR.dylib");
  fs::create_directories(fs::path(library).parent_path());
  DesktopAppPackages::libraryAtVersion(ZARVOPKR_STANDIN, "5.2.0.10", library);
  ASSERT_TRUE(CodeSigning::sign(CODESIGN_STANDIN, signing->identity(DesktopAppPackages::kSigner), library));
  box.writeFile(media + "/packages/ApplicationInfo.xml",
                "<application><name>Lumora</name><version>5.9.0.1</version><platform>osx10</platform>"
                "<packageSets><packageSet><packages><package><name>ZQZK</name><version>5.9.0.1</version>"
                "<assetSize>10</assetSize><zipFile>ZQZ.zip</zipFile><installFolder>LumoraUtilities"
                "</installFolder></package></packages></packageSet></packageSets></application>");
  lumora::testing::ZipWriter zip;
  zip.addFile("ZQZ/Lumora.app/Contents/MacOS/Lumora", "#!/bin/sh\n", lumora::testing::ZipWriter::kDeflated,
              0100755);
  ASSERT_TRUE(zip.write(box.path(media + "/packages/ZQZ.zip")));

  struct Case {
    const char* mode;
    std::string sourcePath;  // empty: none given
    std::string request;     // the start of the library's request line
  } cases[] = {
      {"1", box.path(media), "pkr_startWorkflowWithData|kind=1|properties=|flags=|sourcePath=" + box.path(media) + "|"},
      {"5", "", "pkr_startWorkflow|kind=5|"},
      // A source path is handed on in an ESD run only.
      {"5", box.path(media), "pkr_startWorkflow|kind=5|properties=|flags=|sourcePath=|"},
  };
  int run = 0;
  for (const Case& c : cases) {
    fs::remove_all(box.path("/Applications/Utilities/Zarvo Lumora"));
    std::vector<std::string> argv = {box.path(media + "/Lumora Installer.app/Contents/MacOS/Lumora Installer"), c.mode};
    if (!c.sourcePath.empty()) argv.push_back(c.sourcePath);
    const std::string out = work.path() + "/media" + std::to_string(run++) + ".out";
    int status = -1;
    {
      lumora::testing::ChildProcess child(argv, out);
      status = child.wait(120000);
    }
    ASSERT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.mode;
    const std::string output = lumora::testing::readWholeFile(out);
    EXPECT_NE(output.find("state=" + std::to_string(WM::POST_ZQZ_INSTALL_ADMIN) + " errorCode=0\n"),
              std::string::npos)
        << c.mode << ": " << output;
    EXPECT_TRUE(box.exists(kDesktopApp)) << c.mode;
    ASSERT_FALSE(records("Requests").empty());
    EXPECT_EQ(records("Requests").back().rfind(c.request, 0), 0u) << records("Requests").back();
  }
}

}  // namespace
}  // namespace webinstaller::testing
