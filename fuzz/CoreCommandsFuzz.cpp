// Core commands as applets and other instances send them: the first byte of
// an input picks a message name of the command table (or one the core hands
// to its extensions), the rest is the message's data. The registry comes
// from an inventory whose modules do not exist, so no applet code is loaded;
// every file the commands read or write lies in the process's scratch folder,
// the system root here.
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/CoreCommandHandler.h"
#include "core/CoreExternal.h"
#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"

namespace {

void discardLog(int32_t, const char*, const char*, const char*, const char*, const char*, ...) {}
const char* noReply(MessageStruct*, MessageReleaseFn* release) {
  if (release) *release = nullptr;
  return nullptr;
}

void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!lumora::fuzz::writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size())) std::abort();
}

std::string registration(const std::string& name, const std::string& type) {
  return "<applet_registration_element><name>" + name + "</name><type>" + type +
         "</type><version>1.0</version><module_path>" + name + ".dylib</module_path><display_name>" + name +
         "</display_name></applet_registration_element>";
}

struct Harness {
  std::vector<std::string> names;
  InitializationStructure init{nullptr, &noReply, &discardLog, nullptr, nullptr};

  Harness() {
    std::string root = lumora::fuzz::scratchDir();
    char resolved[PATH_MAX];
    if (!realpath(root.c_str(), resolved)) std::abort();
    root = resolved;
    setenv("LUMORA_ROOT", root.c_str(), 1);
    lumora::platform::setSystemRoot(root);
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));  // this thread is the main one
    lumora::fuzz::silenceXmlErrors();
    const std::string coreFolder = root + "/Library/Core";
    std::filesystem::create_directories(coreFolder);
    std::filesystem::copy_file(ZARVOPKR_STANDIN, coreFolder + "/ZarvoPKR.dylib",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string inventory = root + "/Inventories/Fuzz";
    put(inventory + "/Applets/Fuzz.xml",
        "<applet_package>" + registration("Player", "BL") + registration("Panel", "UI") +
            registration("Engine", "UIX") +
            "<applet_relationship_element><name>Panel</name><type>UI</type><version>1.0</version>"
            "<relationship>UIX</relationship><relative_name>Engine</relative_name><relative_type>UIX"
            "</relative_type><relative_version>1.0</relative_version><relative_order>1</relative_order>"
            "</applet_relationship_element></applet_package>\n");
    put(root + "/Library/Application Support/Zarvo/KIVA/Configs/ServiceConfig.xml",
        "<config><panel><name>Store</name><visible>false</visible></panel></config>\n");
    const std::string initXml = "<Application ApplicationID=\"lumora.fuzz\" IsServiceInstance=\"0\"><CorePath>" +
                                coreFolder + "/Core.dylib</CorePath><PkrPaths><PkrPath>" + inventory +
                                "</PkrPath></PkrPaths><coreExtensions/></Application>";
    if (CoreExternal::initialize(initXml.c_str(), &init) != 1) std::abort();
    // "IsOnline" looks host names up on the network: it stays out of a run.
    for (const char* const* name = CoreCommandHandler::commandNames(); *name; ++name)
      if (std::string(*name) != "IsOnline") names.push_back(*name);
    names.push_back("ShuttingDown");
    names.push_back("NotACommand");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  MessageObject request;
  request.targetType = "Core";
  request.message = harness.names[data[0] % harness.names.size()];
  request.xmlData.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  request.sourceID = "Player_BL";
  request.sourceVersion = "1.0";
  request.sourceInstanceID = "F";
  CoreCommandHandler::GetInstance()->handleMessage(request);
  // Corruption events wait for the main thread.
  lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
  return 0;
}
