#pragma once
// The workflow against the package service on the simulator over https: a
// code-signing authority trusted under the sandbox root, the codesign tool's
// stand-in, and the service's list address in the configuration. Runs with
// the package library's stand-in take its scenario from
// LUMORA_ZARVOPKR_SCENARIO, cleared around each test.

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "testing/services-sim/PackageService.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/CodeSigning.h"
#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {

class PackageServiceTest : public WorkflowTest {
 protected:
  void SetUp() override {
    namespace sim = lumora::standins::sim;
    setenv("LUMORA_ROOT", box.root().c_str(), 1);
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    WorkflowTest::SetUp();
    std::filesystem::create_directories(work.path() + "/signing");
    signing = std::make_unique<lumora::testing::CodeSigning>(work.path() + "/signing");
    signing->trustUnderSystemRoot();
    box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
    sim::ServicesSimulator::Options options;
    options.fixturesDir = work.path() + "/fixtures";
    ASSERT_TRUE(sim::startOverTls(work.path() + "/certs", certs, server, options)) << server->lastError();
    service = std::make_unique<sim::PackageService>(*server, options.fixturesDir);
    context->configXml.setValueForKey("packageServiceUrl", service->applicationListURL());
  }
  void TearDown() override {
    WorkflowTest::TearDown();
    unsetenv("LUMORA_ZARVOPKR_SCENARIO");
    unsetenv("LUMORA_ROOT");
  }

  lumora::testing::TempDir work{"wxm-packages"};
  std::unique_ptr<lumora::testing::CodeSigning> signing;
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<lumora::standins::sim::ServicesSimulator> server;
  std::unique_ptr<lumora::standins::sim::PackageService> service;
};

}  // namespace webinstaller::testing
