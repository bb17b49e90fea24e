#pragma once
// The services simulator over https, for tests and demos: its certificate is
// signed by a throw-away CA that the sandbox's system root trusts.

#include <filesystem>
#include <memory>
#include <string>

#include "testing/services-sim/ServicesSimulator.h"
#include "testing/net/TestCertificates.h"

namespace lumora::standins::sim {

// Makes `certs` in `certFolder`, trusts them under the system root and starts
// `server` with `options` over https; false when it does not start (the
// reason in server->lastError()). The certificates' folder and the fixtures'
// folder (when set) are made here.
inline bool startOverTls(const std::string& certFolder,
                         std::unique_ptr<lumora::testing::TestCertificates>& certs,
                         std::unique_ptr<ServicesSimulator>& server,
                         ServicesSimulator::Options options = {}) {
  std::filesystem::create_directories(certFolder);
  if (!options.fixturesDir.empty()) std::filesystem::create_directories(options.fixturesDir);
  certs = std::make_unique<lumora::testing::TestCertificates>(certFolder);
  certs->trustUnderSystemRoot();
  options.tls = true;
  options.certFile = certs->serverCert();
  options.keyFile = certs->serverKey();
  server = std::make_unique<ServicesSimulator>(options);
  return server->start();
}

}  // namespace lumora::standins::sim
