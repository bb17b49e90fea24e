#pragma once
// The product install over the message bus in a sandbox: the wrapper
// stand-in at its place in the desktop common folder, the test's own end
// point on the bus playing the desktop service's apps logic (it records what
// reaches it and injects what the apps logic would send), the run's log
// captured, and the watchdogs shortened through the installer's settings.

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/libraries/ferrox/FerroxBus.h"
#include "standins/libraries/ferroxwrapper/FerroxWrapperRecord.h"
#include "testing/BusPeer.h"
#include "testing/Files.h"
#include "testing/LogCapture.h"
#include "testing/WaitUntil.h"
#include "webinstaller/core/FerroxWrapperHelper.h"
#include "webinstaller/core/ProductInstallManager.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {

namespace bus = lumora::standins::ferrox;

using BusPeer = lumora::testing::BusPeer;

// A suite message from `peer` to the installer's end point.
inline bool inject(BusPeer& peer, const std::string& type, const std::string& payload,
                   const std::string& to = "QZDI") {
  return peer.send(type, payload, {to, "1.0"});
}

// Lays the built library at the binding's path, as a new file: a library
// still mapped is never written over.
inline void installWrapper(const std::string& built) {
  const std::string target = FerroxWrapperHelper::libraryPath();
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(built, target + ".new", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(target + ".new", target);
}

// The stand-ins loaded into the test find the root as a process started in
// it would: in the environment.
inline void exportRoot(const std::string& root) { setenv("LUMORA_ROOT", root.c_str(), 1); }

inline std::vector<std::string> wrapperRecord() {
  std::vector<std::string> lines;
  const std::string text =
      lumora::testing::readWholeFile(lumora::platform::sysPath(lumora::ferroxstandin::kRecordFile));
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// An in-app install's parent with the wrapper bound and the manager made.
class BusTest : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    exportRoot(box.root());
    writeSettings({});
    context->configXml.setValueForKey("qrpCode", "PHSP");
    context->configXml.setValueForKey("version", "26.0");
    context->configXml.setValueForKey("productName", "Lumen Studio");
    context->configXml.setValueForKey("isInAppInstaller", "true");
    context->productInstallManager = std::make_unique<ProductInstallManager>();
    manager = context->productInstallManager.get();
    installWrapper(FERROX_WRAPPER_STANDIN);
    ASSERT_TRUE(context->ferroxWrapperHelper->initialize());
    ASSERT_TRUE(apps.live());
  }
  void TearDown() override {
    unsetenv("LUMORA_ROOT");
    // The watchdogs and the bus thread end before the context goes.
    context->productInstallManager.reset();
    context->ferroxWrapperHelper.reset();
    WorkflowTest::TearDown();
  }

  void writeSettings(const std::map<std::string, std::string>& values) {
    lumora::platform::Plist plist;
    for (const auto& [key, value] : values) plist.setString(key, value);
    const std::string path = box.path(kWebInstallerSettingsPlist);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(plist.save(path));
  }
  void setState(int32_t state) { workflow->setCurrentState(state); }
  int32_t state() const { return workflow->getCurrentState(); }

  lumora::testing::LogCapture log{"WXMB_Logs"};
  BusPeer apps{"ZDCS"};
  ProductInstallManager* manager = nullptr;
};

}  // namespace webinstaller::testing
