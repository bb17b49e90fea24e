// The desktop app's container applets "QZDContainer_JS" and "R7Container_BL"
// on the applet side (README.md): every message recorded with its thread,
// answers from the scenario, and a scripted message sent through the core.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "videoplayer/applet/AppletMessageManager.h"

#ifndef CONTAINER_APPLET_ID
#error "CONTAINER_APPLET_ID names the applet"
#endif

extern "C" {
// Exported under its plain C name so a lookup by symbol finds it. The symbol is a pointer
// variable, so a lookup yields the address of that pointer, not of the text.
__attribute__((visibility("default"))) const char* kModuleName = CONTAINER_APPLET_ID;
}

namespace {

std::string flat(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// "<applet ID> <message> <reply>" lines of the scenario file.
std::map<std::string, std::string> readAnswers() {
  std::map<std::string, std::string> answers;
  const char* path = std::getenv("LUMORA_APPLET_SCENARIO");
  if (!path || !*path) return answers;
  std::ifstream in(path);
  std::string line;
  // The trailing blank belongs to the prefix, so a longer applet ID that merely begins with this
  // one does not match.
  const std::string prefix = std::string(CONTAINER_APPLET_ID) + " ";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = line.substr(prefix.size());
    const size_t blank = rest.find(' ');
    // Only the first blank splits: "GetState a b" maps GetState to "a b". A line without a reply
    // maps to an empty one, and a later line for the same message replaces the earlier.
    answers[rest.substr(0, blank)] = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  }
  return answers;
}

class ContainerManager : public AppletMessageManager {
 public:
  int initialize(const char* initXml, InitializationStructure* init) override {
    // Filled before the base class starts. processMessage reads the map without the lock, so it
    // must not change while messages are served.
    answers_ = readAnswers();
    return AppletMessageManager::initialize(initXml, init);
  }
  bool processMessage(const std::string& name, const std::string&, AppletMessageOutput& output,
                      const MessageObject& message) override {
    // Recorded first, so the line for a SendScripted request stands ahead of anything its own send
    // brings about.
    record(message);
    if (name == "SendScripted") {
      // The data is the <command> form of the message to send.
      MessageObject scripted(message.xmlData);
      output = AppletMessageOutput(sendMessage(scripted));
      return true;
    }
    auto answer = answers_.find(name);
    // An exact name wins over the "*" line. With neither, the reply is empty and the message still
    // counts as handled.
    if (answer == answers_.end()) answer = answers_.find("*");
    output = AppletMessageOutput(answer == answers_.end() ? std::string() : answer->second);
    return true;
  }

 private:
  void record(const MessageObject& m) {
    const std::string folder =
        lumora::platform::sysPath(std::string("/private/var/db/lumora/") + CONTAINER_APPLET_ID);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // One message gives one line, such as "main|GetState|KQZK|sync|data"; line breaks in the data
    // become blanks to keep it so.
    const std::string line = std::string(lumora::platform::RunLoop::main().isCurrent() ? "main" : "other") + "|" +
                             m.message + "|" + m.sourceID + "|" + (m.isAsync ? "async" : "sync") + "|" +
                             flat(m.xmlData) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = ::open((folder + "/Received").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
  }

  std::map<std::string, std::string> answers_;
  std::mutex mutex_;
};

ContainerManager gMain;

}  // namespace

AppletMessageManager* GetMessageManager() { return &gMain; }
