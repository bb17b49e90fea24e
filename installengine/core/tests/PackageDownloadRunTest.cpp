// Package-download mode: the package states and the download run against
// nginx on https, with a scripted view; the other states are stood in for.

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "EngineLogRecorder.h"
#include "WorkflowHarness.h"
#include "installengine/ui/SingleProductData.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/net/TestCertificates.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/net/TestServers.h"

namespace fs = std::filesystem;
using lumora::testing::waitUntil;
using workflow_test::field;
using workflow_test::Message;
using workflow_test::Parent;
using workflow_test::WorkflowProbe;

namespace {

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

size_t countLogged(const std::string& text) {
  size_t n = 0;
  for (const EngineLogLine& line : EngineLogRecorder::lines())
    if (line.text == text) ++n;
  return n;
}

class PackageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumora::testing::NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
    certs_ = std::make_unique<lumora::testing::TestCertificates>(box_.makeDir("/private/var/db/lumora/test-ca"));
    certs_->trustUnderSystemRoot();
    docRoot_ = box_.makeDir("/srv/packages");
    std::string content(600 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
    std::ofstream(docRoot_ + "/pkg.zip", std::ios::binary) << content;
    size_ = content.size();
    downloads_ = box_.makeDir("/Users/Shared/Downloads/Packages");
  }
  void startNginx(int64_t limitRate = 0) {
    lumora::testing::NginxServer::Options o;
    o.docRoot = docRoot_;
    o.tls = true;
    o.certFile = certs_->serverCert();
    o.keyFile = certs_->serverKey();
    o.limitRate = limitRate;
    nginx_ = std::make_unique<lumora::testing::NginxServer>(o);
  }

  // One run of the package table; the view answers as `script` says.
  struct Run {
    std::vector<Message> view;
    std::vector<int32_t> standInsRun;
    std::string finalName;
  };
  Run run(const std::string& fileName, const std::string& path = "/pkg.zip",
          const std::string& expiry = "", const std::string& size = "",
          const std::vector<std::pair<std::string, std::string>>& script = {},
          const std::string& downloadBase = "") {
    Parent parent(ApplicationMode::KelpPackageDownload);
    auto package = std::make_unique<SinglePackageData>(&parent.config);
    package->packageName = "Team package";
    // The size query always goes to nginx; the download may go elsewhere.
    package->headUrl = nginx_->baseURL() + path;
    package->downloadUrl = (downloadBase.empty() ? nginx_->baseURL() : downloadBase) + path;
    package->downloadFileName = fileName;
    package->downloadFileSize = size.empty() ? std::to_string(size_) : size;
    package->expiryTimestamp = expiry.empty() ? std::to_string((time(nullptr) + 3600) * 1000LL) : expiry;
    SinglePackageData* data = package.get();
    parent.metaData.packageData = std::move(package);
    parent.config.setPackageDownloadLocation(downloads_);
    WorkflowProbe& m = parent.make();
    m.standInStates = true;
    m.realStates = {CHECK_PACKAGE_URL_VALIDITY, SHOW_INSTALL_OPTION_SCREEN, SHOW_MAIN_SCREEN, CHECK_DISK_SPACE_FOR_PACKAGE,
                    DOWNLOAD_PACKAGE, SHOW_DOWNLOAD_FINISH_SCREEN};
    m.standIns[CHECK_NETWORK_CONDITION] = [](WorkflowProbe&) { return 2; };
    parent.view->answer("showDownloadOptionScreen", "downloadOptionsContinueClicked");
    for (const auto& [on, reply] : script) parent.view->answer(on, reply);
    parent.view->answer("showDownloadFinishScreen", "cancelClicked");
    parent.view->answer("showPackageExpiredScreen", "cancelClicked");
    m.startWorkflow(true);
    parent.gateway.sendMessage(MessageTarget::Workflow, "UILoaded", "");
    EXPECT_TRUE(waitUntil([&] { return m.finished.load(); }, std::chrono::seconds(300)));
    Run out;
    out.standInsRun = m.statesRun();
    out.finalName = data->downloadFileName;
    out.view = parent.toView();
    return out;
  }
  static std::vector<std::string> names(const Run& r) {
    std::vector<std::string> out;
    for (const Message& m : r.view)
      if (m.name != "updateProgress") out.push_back(m.name);
    return out;
  }
  static const Message* find(const Run& r, const std::string& name) {
    for (const Message& m : r.view)
      if (m.name == name) return &m;
    return nullptr;
  }

  lumora::testing::Sandbox box_;
  std::unique_ptr<lumora::testing::TestCertificates> certs_;
  std::unique_ptr<lumora::testing::NginxServer> nginx_;
  std::string docRoot_, downloads_;
  size_t size_ = 0;
};

// A finished download takes the package's name, or the first free "(N)"
// name; an outside name counts only by its last component, and with nothing
// usable the file keeps the name it was downloaded under.
TEST_F(PackageRun, AFinishedDownloadIsNamedAfterThePackage) {
  startNginx();
  struct Case {
    const char* fileName;
    std::set<std::string> before;
    std::string expectedNew;  // "" : the GUID name
  } cases[] = {
      {"pkg.zip", {}, "pkg.zip"},
      {"pkg.zip", {"pkg.zip"}, "pkg(1).zip"},
      {"pkg.zip", {"pkg.zip", "pkg(1).zip"}, "pkg(2).zip"},
      {"../x", {}, "x"},
      {"a/b/c.pkg", {}, "c.pkg"},
      {"..", {}, ""},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    fs::remove_all(downloads_);
    fs::create_directories(downloads_);
    for (const std::string& name : c.before) std::ofstream(downloads_ + "/" + name) << "earlier";
    const Run r = run(c.fileName);
    EXPECT_EQ(names(r), (std::vector<std::string>{"showDownloadOptionScreen", "showMainScreen",
                                                  "showDownloadFinishScreen", "showQuittingScreen", "quit"}));
    EXPECT_TRUE(find(r, "updateProgress"));
    const Message* finish = find(r, "showDownloadFinishScreen");
    ASSERT_TRUE(finish);
    EXPECT_EQ(field(finish->data, "/messageData/packageName"), "Team package");
    std::set<std::string> now = filesIn(downloads_);
    for (const std::string& name : c.before) {
      EXPECT_EQ(lumora::testing::readWholeFile(downloads_ + "/" + name), "earlier");
      now.erase(name);
    }
    ASSERT_EQ(now.size(), 1u);
    const std::string added = *now.begin();
    if (c.expectedNew.empty())
      EXPECT_EQ(added.size(), 36u) << added;
    else
      EXPECT_EQ(added, c.expectedNew);
    EXPECT_EQ(r.finalName, added);
    EXPECT_EQ(fs::file_size(downloads_ + "/" + added), size_);
    // Nothing lands beside the download folder.
    EXPECT_EQ(filesIn(fs::path(downloads_).parent_path().string()), (std::set<std::string>{"Packages"}));
  }
}

// The package states' refusals: an expired package, too little space, a
// file the server does not have; none leaves a file behind.
TEST_F(PackageRun, RefusalsAreShownAndLeaveNoFile) {
  startNginx();
  struct Case {
    const char* what;
    std::string path, expiry, size;
    std::vector<std::string> view;
    int code;  // of "downloadPackageError"; 0: none
  } cases[] = {
      {"expired", "/pkg.zip", "1000", "", {"showPackageExpiredScreen", "showQuittingScreen", "quit"}, 0},
      {"expiry without digits", "/pkg.zip", "x", "", {"showPackageExpiredScreen", "showQuittingScreen", "quit"}, 0},
      {"too little space",
       "/pkg.zip",
       "",
       "900000000000000000",
       {"showDownloadOptionScreen", "showMainScreen", "downloadPackageError", "showQuittingScreen", "quit"},
       120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Run r = run("pkg.zip", c.path, c.expiry, c.size, {{"downloadPackageError", "cancelClicked"}});
    EXPECT_EQ(names(r), c.view);
    if (c.code) {
      const Message* error = find(r, "downloadPackageError");
      ASSERT_TRUE(error);
      EXPECT_EQ(field(error->data, "/messageData/errorData/errorCode"), std::to_string(c.code));
      EXPECT_EQ(field(error->data, "/messageData/errorData/isResumable"), "false");
    }
    EXPECT_TRUE(filesIn(downloads_).empty());
  }
}

// Fatal download errors are shown as not resumable and the download's files
// removed; a first 113 (here a server failure on the simulator) runs the
// download once more unseen, any other code (404 from nginx: 125) is shown at once.
TEST_F(PackageRun, FatalDownloadErrorsAreShownAndCleanedUp) {
  startNginx();
  namespace sim = lumora::standins::sim;
  const std::string fixtures = box_.makeDir("/srv/sim");
  fs::copy_file(docRoot_ + "/pkg.zip", fixtures + "/pkg.zip");
  sim::ServicesSimulator::Options o;
  o.fixturesDir = fixtures;
  o.tls = true;
  o.certFile = certs_->serverCert();
  o.keyFile = certs_->serverKey();
  sim::ServicesSimulator simulator(o);
  ASSERT_TRUE(simulator.start()) << simulator.lastError();
  sim::Fault failing;
  failing.path = "/pkg.zip";
  failing.method = "GET";
  failing.status = 500;
  simulator.addFault(failing);
  struct Case {
    const char* what;
    std::string path, downloadBase;
    const char* code;
    size_t runs;
  } cases[] = {
      {"missing on nginx", "/missing.zip", "", "125", 1},
      {"server failure", "/pkg.zip", simulator.baseURL(), "113", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineLogRecorder log;
    const Run r = run("pkg.zip", c.path, "", "", {{"downloadPackageError", "cancelClicked"}}, c.downloadBase);
    std::vector<const Message*> errors;
    for (const Message& m : r.view)
      if (m.name == "downloadPackageError") errors.push_back(&m);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(field(errors[0]->data, "/messageData/errorData/isResumable"), "false");
    EXPECT_EQ(field(errors[0]->data, "/messageData/errorData/errorCode"), c.code);
    EXPECT_EQ(countLogged("Starting the download for package pkg.zip"), c.runs);
    EXPECT_EQ(countLogged("Download for current package failed with error 113, retrying once more with single stream"),
              c.runs - 1);
    EXPECT_EQ(find(r, "showDownloadFinishScreen"), nullptr);
    EXPECT_TRUE(filesIn(downloads_).empty());
  }
}

// A cancel while the download runs closes it and removes every file it wrote.
TEST_F(PackageRun, ACancelLeavesNoFileBehind) {
  startNginx(64 * 1024);
  const Run r = run("pkg.zip", "/pkg.zip", "", "", {{"updateProgress", "cancelClicked"}});
  EXPECT_EQ(find(r, "showDownloadFinishScreen"), nullptr);
  EXPECT_TRUE(find(r, "showQuittingScreen"));
  EXPECT_TRUE(filesIn(downloads_).empty());
}

// A server that refuses every download connection is "not responding"
// (119): resumed after 1, 2 and 3 s, then closed and run once more from the
// start; the second run fails the same way and the user sees 119.
TEST_F(PackageRun, AServerNotRespondingIsResumedThriceThenRunOnceMore) {
  startNginx();
  EngineLogRecorder log;
  const auto started = std::chrono::steady_clock::now();
  const Run r = run("pkg.zip", "/pkg.zip", "", "", {{"downloadPackageError", "cancelClicked"}},
                    "https://127.0.0.1:" + std::to_string(lumora::testing::closedLoopbackPort()));
  const auto took = std::chrono::steady_clock::now() - started;
  std::vector<const Message*> errors;
  for (const Message& m : r.view)
    if (m.name == "downloadPackageError") errors.push_back(&m);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(field(errors[0]->data, "/messageData/errorData/errorCode"), "119");
  EXPECT_EQ(field(errors[0]->data, "/messageData/errorData/isResumable"), "false");
  EXPECT_EQ(countLogged("Starting the download for package pkg.zip"), 2u);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(countLogged("Attempting a force retry for the '" + std::to_string(i) + "' time"), 2u) << i;
  EXPECT_EQ(countLogged("Attempting a force retry for the '4' time"), 0u);
  EXPECT_EQ(countLogged("Download for current package failed with error 119, retrying once more with single stream"), 1u);
  EXPECT_EQ(countLogged("Fatal Error '119' occurred while download"), 2u);
  // Each run waited 1 + 2 + 3 s before its resumes.
  EXPECT_GE(took, std::chrono::seconds(12));
  EXPECT_EQ(find(r, "showDownloadFinishScreen"), nullptr);
  EXPECT_TRUE(filesIn(downloads_).empty());
}

// The free space is that of the volume holding the download folder: a small
// tmpfs there takes a package that needs less than it has, and refuses one
// that needs more with 120 before anything is written.
TEST_F(PackageRun, TheSpaceCheckReadsTheDownloadFoldersVolume) {
  startNginx();
  if (mount("tmpfs", downloads_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{downloads_};
  // 1 MiB free; a package needs its size and a fifth more.
  struct Case {
    const char* what;
    std::string statedSize;
    bool fits;
  } cases[] = {
      {"needs 720 KiB", std::to_string(size_), true},
      {"needs 1080 KiB", std::to_string(900 * 1024), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(downloads_)) fs::remove_all(entry.path());
    const Run r = run("pkg.zip", "/pkg.zip", "", c.statedSize, {{"downloadPackageError", "cancelClicked"}});
    const Message* error = find(r, "downloadPackageError");
    if (c.fits) {
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(filesIn(downloads_), (std::set<std::string>{"pkg.zip"}));
      EXPECT_EQ(fs::file_size(downloads_ + "/pkg.zip"), size_);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(field(error->data, "/messageData/errorData/errorCode"), "120");
      EXPECT_EQ(field(error->data, "/messageData/errorData/isResumable"), "false");
      EXPECT_TRUE(filesIn(downloads_).empty());
    }
  }
}

}  // namespace
