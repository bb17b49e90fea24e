#pragma once
// The services simulator over https for the workflow's tests: its own
// certificate authority, trusted under the sandbox root, and a fixtures folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "standins/services-sim/ServicesSimulator.h"
#include "testing/net/TestCertificates.h"

namespace webinstaller::testing {

// Starts the simulator with its certificates in `folder`/certs and its fixtures in
// `folder`/fixtures (made here, empty).
inline ::testing::AssertionResult startTlsSimulator(const std::string& folder,
                                                    std::unique_ptr<lumora::testing::TestCertificates>& certs,
                                                    std::string& fixtures,
                                                    std::unique_ptr<lumora::standins::sim::ServicesSimulator>& server) {
  std::filesystem::create_directories(folder + "/certs");
  certs = std::make_unique<lumora::testing::TestCertificates>(folder + "/certs");
  certs->trustUnderSystemRoot();
  fixtures = folder + "/fixtures";
  std::filesystem::create_directories(fixtures);
  lumora::standins::sim::ServicesSimulator::Options options;
  options.fixturesDir = fixtures;
  options.tls = true;
  options.certFile = certs->serverCert();
  options.keyFile = certs->serverKey();
  server = std::make_unique<lumora::standins::sim::ServicesSimulator>(options);
  if (!server->start()) return ::testing::AssertionFailure() << server->lastError();
  return ::testing::AssertionSuccess();
}

}  // namespace webinstaller::testing
