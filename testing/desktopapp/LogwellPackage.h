#pragma once
// The log-collector tool as the package service publishes it: the package
// "QZLWT", a ZIP holding the bundle "Logwell tool.app" whose program is the
// built stand-in, signed with a code-signing identity of the test's.

#include <string>

#include "testing/services-sim/PackageService.h"
#include "testing/CodeSigning.h"

namespace lumora::testing {

class LogwellPackage {
 public:
  struct Options {
    std::string name = "QZLWT";  // the package's name
    std::string tool;          // the built stand-in
    std::string codesignTool;  // the codesign stand-in
    std::string signer = "Zarvo Systems Inc.";
    bool trustedSigner = true;
    // One byte of the signed program changed afterwards.
    bool tampered = false;
    // Whether the bundle holds its program at all.
    bool withProgram = true;
  };

  // Builds the package below `workDir`, publishes it on `packages` and returns
  // its manifest's address; throws std::runtime_error on failure.
  static std::string publish(standins::sim::PackageService& packages, CodeSigning& signing,
                             const std::string& workDir, const Options& options);
};

}  // namespace lumora::testing
