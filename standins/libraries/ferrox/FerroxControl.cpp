// FerroxControl.dylib: see README.md beside this file.

#include "sdk/ferrox/FerroxControl.h"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "standins/libraries/ferrox/FerroxBus.h"

namespace zarvo::ferrox::api5 {

IFerroxController::~IFerroxController() = default;

namespace {

namespace bus = lumora::standins::ferrox;

struct KnownApp {
  const char* appId;
  const char* bundle;  // macOS path under the root
};

// Only apps listed here can be launched or count as installed.
const KnownApp kKnownApps[] = {
    {"KQZK", "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora.app"},
};

// Compares the text, not the pointers. The result points into the static table, so nobody frees
// it.
const KnownApp* knownApp(const char* appId) {
  if (!appId) return nullptr;
  for (const KnownApp& app : kKnownApps)
    if (std::string(app.appId) == appId) return &app;
  return nullptr;
}

// Blanks outside double quotes separate; the quotes themselves go. No shell
// ever sees the text.
std::vector<std::string> splitArguments(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  // Tells an empty argument from none: a "" b gives three arguments, while two blanks in a row add
  // nothing.
  bool any = false;
  for (char c : text) {
    if (c == '"') {
      // Quotes may open inside a word: x"a b"y becomes the one argument xa by. An unclosed quote
      // runs to the end of the text.
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

class Controller : public IFerroxController {
 public:
  bool LaunchApp(const char* appId, bool, const char* arguments, void*) override {
    const KnownApp* app = knownApp(appId);
    // Checked before the record, so an unknown or missing app leaves no launch line.
    if (!app || !IsAppInstalled(appId, nullptr)) return false;
    const std::vector<std::string> args = splitArguments(arguments ? arguments : "");
    std::string line = std::string("launch|") + appId;
    for (const std::string& arg : args) line += "|" + arg;
    bus::record(line);
    // Only an explicit false stops the launch, and its line is already recorded by then. Without a
    // scenario or the key, the app is started.
    if (const auto plist = bus::scenario())
      if (const auto result = plist->getBool("LaunchResult"); result && !*result) return false;
    const std::string bundle = lumora::platform::sysPath(app->bundle);
    std::string executable = "Lumora";
    if (const auto info = lumora::platform::Plist::load(bundle + "/Contents/Info.plist"))
      if (const auto name = info->getString("CFBundleExecutable")) executable = *name;
    pid_t pid = 0;
    int error = 0;
    if (!lumora::platform::processes::spawn(bundle + "/Contents/MacOS/" + executable, args, {}, pid,
                                            error))
      return false;
    // The child must be waited for or it stays a zombie, and this call does not block for it. True
    // therefore means started, not yet reachable on the bus.
    lumora::platform::processes::reapInBackground(pid);
    return true;
  }

  bool IsAppRunning(const char* appId, void*) override {
    if (!appId || !*appId) return false;
    // Running means reachable on the bus under any version. An app that was started but has not
    // taken its end point yet counts as not running.
    for (const bus::Address& address : bus::reachableEndPoints())
      if (address.appId == appId) return true;
    return false;
  }

  bool IsAppInstalled(const char* appId, void*) override {
    const KnownApp* app = knownApp(appId);
    struct stat info;
    return app && ::stat(lumora::platform::sysPath(app->bundle).c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
  }
};

// Guards making and deleting the instance, not the calls made on it.
std::mutex instanceLock;
Controller* theInstance = nullptr;

}  // namespace

int32_t IFerroxController::GetInstance(IFerroxController** controller) {
  if (!controller) return kFerroxBadMessage;
  std::lock_guard<std::mutex> hold(instanceLock);
  // Made on first use and then shared: later callers get the same pointer until it is released.
  if (!theInstance) theInstance = new Controller;
  *controller = theInstance;
  return kFerroxOk;
}

void IFerroxController::ReleaseInstance() {
  std::lock_guard<std::mutex> hold(instanceLock);
  // No users are counted, so one release ends the instance for all holders of the pointer.
  // Releasing twice does nothing more, and the next GetInstance makes a new one.
  delete theInstance;
  theInstance = nullptr;
}

}  // namespace zarvo::ferrox::api5
