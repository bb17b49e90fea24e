// Package-download mode: the package states and the download run against
// nginx on https, with a scripted view; the other states are stood in for.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "WorkflowHarness.h"
#include "installengine/ui/SingleProductData.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/net/TestCertificates.h"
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
          const std::vector<std::pair<std::string, std::string>>& script = {}) {
    Parent parent(ApplicationMode::KelpPackageDownload);
    auto package = std::make_unique<SinglePackageData>(&parent.config);
    package->packageName = "Team package";
    package->downloadUrl = nginx_->baseURL() + path;
    package->headUrl = package->downloadUrl;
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
    EXPECT_TRUE(waitUntil([&] { return m.finished.load(); }, std::chrono::seconds(90)));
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

// A file the server does not have fails for good: shown as not resumable,
// and the download's files are removed.
TEST_F(PackageRun, AFatalDownloadErrorIsShownAndCleanedUp) {
  startNginx();
  const Run r = run("pkg.zip", "/missing.zip", "", "", {{"downloadPackageError", "cancelClicked"}});
  const Message* error = find(r, "downloadPackageError");
  ASSERT_TRUE(error);
  EXPECT_EQ(field(error->data, "/messageData/errorData/isResumable"), "false");
  EXPECT_NE(field(error->data, "/messageData/errorData/errorCode"), "");
  EXPECT_EQ(find(r, "showDownloadFinishScreen"), nullptr);
  EXPECT_TRUE(filesIn(downloads_).empty());
}

// A cancel while the download runs closes it and removes every file it wrote.
TEST_F(PackageRun, ACancelLeavesNoFileBehind) {
  startNginx(64 * 1024);
  const Run r = run("pkg.zip", "/pkg.zip", "", "", {{"updateProgress", "cancelClicked"}});
  EXPECT_EQ(find(r, "showDownloadFinishScreen"), nullptr);
  EXPECT_TRUE(find(r, "showQuittingScreen"));
  EXPECT_TRUE(filesIn(downloads_).empty());
}

}  // namespace
