#pragma once
// Runs the built web installer (or a probe in its place) in a sandbox:
// images from the builder attached through the hdiutil stand-in, the
// analytics hosts kept on loopback, the run's exit code, output and log.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "installrecord/DesktopAppRecord.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/WaitUntil.h"
#include "testing/webinstaller/WebInstallerImage.h"

namespace wxmtest {

namespace fs = std::filesystem;
using lumora::testing::WebInstallerImage;

struct RunResult {
  int code = -1;
  std::string output;
  std::string errors;  // standard error, when the run kept it apart
};

class WebInstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
    pointIngestAt("127.0.0.1:" + std::to_string(lumora::testing::closedLoopbackPort()));
  }

  void pointIngestAt(const std::string& host) {
    lumora::platform::Plist hosts;
    hosts.setString("Stage", host);
    hosts.setString("Production", host);
    ASSERT_TRUE(hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist)));
  }

  // The ingest collector on the services simulator over https.
  void startIngest() {
    ASSERT_TRUE(lumora::standins::sim::startOverTls(certDir.path(), certs, server))
        << server->lastError();
    ingest = std::make_unique<lumora::standins::sim::IngestService>(*server);
    pointIngestAt("127.0.0.1:" + std::to_string(server->port()));
  }
  // The posted bodies, all in one text.
  std::string ingestPosts() const {
    std::string all;
    if (ingest)
      for (const auto& post : ingest->inflated()) all += post.body + "\n";
    return all;
  }
  bool ingestHas(const std::string& text) {
    return lumora::testing::waitUntil([&] { return ingestPosts().find(text) != std::string::npos; },
                                      std::chrono::seconds(30));
  }

  WebInstallerImage::Options imageOptions() const {
    WebInstallerImage::Options options;
    options.bundle = WEBINSTALLER_BUNDLE;
    options.codesignTool = CODESIGN_STANDIN;
    options.hdiutilTool = HDIUTIL_STANDIN;
    options.packageLibrary = ZARVOPKR_STANDIN;
    return options;
  }

  std::unique_ptr<WebInstallerImage> makeImage(const WebInstallerImage::Options& options,
                                               bool attach = true) {
    auto image = std::make_unique<WebInstallerImage>(box, work.path() + "/image" +
                                                              std::to_string(images_++), options);
    if (attach) image->attach();
    return image;
  }

  // Runs `program` with `args` to its end (within two minutes), its
  // standard error in `output` too unless `separateErrors`.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                bool separateErrors = false) {
    const std::string out = work.path() + "/run" + std::to_string(runs_) + ".out";
    const std::string err = separateErrors ? work.path() + "/run" + std::to_string(runs_) + ".err" : "";
    ++runs_;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    lumora::testing::ChildProcess child(argv, out, {}, err);
    const int status = child.wait(120000);
    RunResult result;
    result.code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = lumora::testing::readWholeFile(out);
    if (!err.empty() && fs::exists(err)) result.errors = lumora::testing::readWholeFile(err);
    return result;
  }

  std::string log() const {
    const std::string path = box.home() + "/Library/Logs/Lumora/ZQZ/WXM.log";
    return fs::exists(path) ? lumora::testing::readWholeFile(path) : std::string();
  }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

  // The desktop app's executable and the record of its finished install,
  // so that it counts as installed.
  void installDesktopApp() {
    box.writeFile("/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app/Contents/MacOS/Lumora", "");
    std::string error;
    if (!lumora::installrecord::recordComplete(box.path("/Applications/Utilities/Zarvo Lumora"), {}, error))
      ADD_FAILURE() << error;
  }

  lumora::testing::Sandbox box;
  lumora::testing::TempDir work{"wxm-run"};
  lumora::testing::TempDir certDir{"wxm-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<lumora::standins::sim::ServicesSimulator> server;
  std::unique_ptr<lumora::standins::sim::IngestService> ingest;

 private:
  int images_ = 0;
  int runs_ = 0;
};

}  // namespace wxmtest
