// Requests of the driving program as the setup tool's channel listener hands
// them on: each input, up to its first NUL as the bridge delivers it, is one
// request text for PKRHelperInterface::handleMessage. The product install
// library's stand-in only records the calls: its scenario answers every
// entry point at once, so no operation runs and no thread of its own starts.
//
// Every write stays in the process's scratch folder, the system root here:
// the log, the stand-in's call record and session files, and the summary
// file that a failed reply writes into the last client working directory a
// request named. That folder comes from the input, so an input naming one
// outside the scratch folder is not run.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "setup/AppContext.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser1.h"

namespace {

// The bridge and file code log every failed write of the unconnected
// channel as a warning, which the summary would keep for ever.
void discard(int32_t, const char*, const char*, const char*, const char*, const char*, ...) {}

struct Harness {
  std::string root;
  std::string home;  // the fuzzer's own folder, where its relative paths lead
  std::string calls;
  std::string log;

  Harness() {
    root = lumora::fuzz::scratchDir();
    char resolved[PATH_MAX];
    if (!realpath(root.c_str(), resolved)) std::abort();
    root = resolved;
    setenv("LUMORA_ROOT", root.c_str(), 1);
    lumora::platform::setSystemRoot(root);
    std::filesystem::create_directories(root + "/tmp");
    std::filesystem::create_directories(root + "/work");
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) std::abort();
    home = cwd;
    calls = root + "/tmp/calls.log";
    log = root + "/Library/Logs/Zarvo/Installers/Install.log";
    const auto result = [](const char* name, int value) {
      return std::string("<key>") + name + "</key><dict><key>Result</key><integer>" +
             std::to_string(value) + "</integer></dict>";
    };
    const std::string scenario =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CallLog</key><string>" + calls + "</string>" +
        // A refused session, so its verified record reaches the reply.
        "<key>vxpkrCreateSession</key><dict><key>Result</key><integer>108</integer>"
        "<key>SessionData</key><string>&lt;session&gt;&lt;id&gt;1&lt;/id&gt;&lt;/session&gt;"
        "</string></dict>" +
        result("vxpkrInstallProduct", 0) + result("vxpkrUnInstallProduct", 7) +
        result("vxpkrRepairProduct", 0) + result("vxpkrControlProgress", 0) +
        result("vxpkrTerminateSession", 4) + "</dict></plist>\n";
    const std::string scenarioPath = root + "/tmp/scenario.plist";
    if (!lumora::fuzz::writeFile(scenarioPath, reinterpret_cast<const uint8_t*>(scenario.data()),
                                 scenario.size()))
      std::abort();
    setenv("LUMORA_VXPKR_SCENARIO", scenarioPath.c_str(), 1);
    lumora::fuzz::silenceXmlErrors();
    setup::AppContext& context = setup::AppContext::getInstance();
    KIVAUtils::SetLogger(discard, nullptr);
    if (!context.pkrHelper().loadEngineLibrary(VXPKR_STANDIN)) std::abort();
  }

  // The client working directory the request names, read as the tool reads it.
  static std::string workingDirectoryOf(const std::string& text) {
    KIVAUtils::XMLParser1 message;
    if (!message.initWithXMLString(text)) return "";
    KIVAUtils::ZDNode dataNode = message.getNodeForXQuery("/VXSetupMsg/MsgData");
    std::string data;
    if (!dataNode || !message.getXMLStringOfNode(dataNode, data)) return "";
    KIVAUtils::XMLParser1 request;
    if (!request.initWithXMLString(data)) return "";
    KIVAUtils::ZDNode driverNode = request.getNodeForXQuery("/MsgData/DeployInfo/DriverInfo");
    std::string driver;
    if (!driverNode || !request.getXMLStringOfNode(driverNode, driver)) return "";
    KIVAUtils::XMLParser1 info;
    std::string folder;
    if (info.initWithXMLString(driver))
      info.stringValueForXQuery("/DriverInfo/RequestInfo/ClientWorkingDirectory", folder);
    return folder;
  }

  // An empty text or "." means the root's tmp; anything else must be a
  // folder inside the root already (the tool makes no folder).
  bool staysInside(const std::string& folder) const {
    if (folder.empty() || folder == ".") return true;
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved)) return false;
    const std::string path = resolved;
    return path == root || path.compare(0, root.size() + 1, root + "/") == 0;
  }

  void afterEach() {
    setup::AppContext::getInstance().resetLogSummary();
    if (truncate(calls.c_str(), 0) != 0) {
    }
    // The log target opens a new file when its file has gone.
    struct stat st {};
    if (stat(log.c_str(), &st) == 0 && st.st_size > (16 << 20)) std::remove(log.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  // Relative client working directories resolve inside the root during the
  // call; the fuzzer writes its corpus after it, from its own folder.
  if (chdir(harness.root.c_str()) != 0) std::abort();
  const bool inside = harness.staysInside(Harness::workingDirectoryOf(text));
  if (inside) setup::AppContext::getInstance().pkrHelper().handleMessage(text);
  if (chdir(harness.home.c_str()) != 0) std::abort();
  if (!inside) return -1;
  harness.afterEach();
  return 0;
}
