#pragma once
// Runs the built setup program in a sandbox root, with the library stand-in
// beside it and a scenario for the stand-in.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"

namespace setup::testing {

struct SetupResult {
  int status = -1;     // the process exit status
  std::string output;  // standard output and error
  std::string log;     // Install.log
  std::string calls;   // the stand-in's call record
};

class SetupRun {
 public:
  static constexpr const char* kFolder = "/Applications/Zarvo Setup";

  // `library`: the built file copied in as VXPKR.dylib; empty for none.
  explicit SetupRun(const std::string& library = VXPKR_STANDIN) {
    program_ = sandbox_.installProgram(std::string(kFolder) + "/setup", SETUP_PROGRAM);
    if (!library.empty())
      sandbox_.installProgram(std::string(kFolder) + "/VXPKR.dylib", library);
    setScenario("");
  }

  lumora::testing::Sandbox& sandbox() { return sandbox_; }

  // The scenario's top-level entries (plist XML inside <dict>); the call
  // record is always kept.
  void setScenario(const std::string& entries) {
    scenario_ = sandbox_.writeFile(
        "/tmp/scenario.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CallLog</key><string>" +
            sandbox_.path("/tmp/calls.log") + "</string>" + entries + "</dict></plist>\n");
  }

  SetupResult run(const std::vector<std::string>& arguments) {
    auto child = start(arguments);
    return finish(*child);
  }

  std::unique_ptr<lumora::testing::ChildProcess> start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::remove(outputFile().c_str());
    // The test program's own root is in the environment: the child's replaces it.
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    setenv("LUMORA_VXPKR_SCENARIO", scenario_.c_str(), 1);
    return std::make_unique<lumora::testing::ChildProcess>(argv, outputFile());
  }

  SetupResult finish(lumora::testing::ChildProcess& child) {
    const std::string outputFile = this->outputFile();
    SetupResult result;
    const int status = child.wait(60000);
    result.status = status < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = lumora::testing::readWholeFile(outputFile);
    result.log = lumora::testing::readWholeFile(
        sandbox_.path("/Library/Logs/Zarvo/Installers/Install.log"));
    result.calls = lumora::testing::readWholeFile(sandbox_.path("/tmp/calls.log"));
    std::remove(sandbox_.path("/tmp/calls.log").c_str());
    return result;
  }

 private:
  std::string outputFile() const { return sandbox_.path("/tmp/setup-output.txt"); }

  lumora::testing::Sandbox sandbox_;
  std::string program_;
  std::string scenario_;
};

// One progress report of a scenario.
inline std::string report(int type, int errorCode, int percentage, const std::string& message = "",
                          bool waitForCancel = false) {
  return "<dict><key>Type</key><integer>" + std::to_string(type) +
         "</integer><key>ErrorCode</key><integer>" + std::to_string(errorCode) +
         "</integer><key>Percentage</key><integer>" + std::to_string(percentage) +
         "</integer><key>Message</key><string>" + message + "</string>" +
         (waitForCancel ? "<key>WaitForCancel</key><true/>" : "") + "</dict>";
}

// An entry point's scenario: its reports, or a result at once.
inline std::string progressOf(const std::string& entryPoint, const std::string& reports) {
  return "<key>" + entryPoint + "</key><dict><key>Progress</key><array>" + reports +
         "</array></dict>";
}
inline std::string resultOf(const std::string& entryPoint, int result) {
  return "<key>" + entryPoint + "</key><dict><key>Result</key><integer>" +
         std::to_string(result) + "</integer></dict>";
}

}  // namespace setup::testing
