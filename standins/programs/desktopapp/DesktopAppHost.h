#pragma once
// The desktop app's host mode: it loads the core module from the desktop
// common folder (immediate binding, local scope), hands it the host's two
// functions (slot 1 records every "ProcessExe" message and answers from the
// scenario file; slot 2 writes a log under the root), and drives it. A test
// may host the module in its own process with this class.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"

namespace lumora::standins {

struct HostConfiguration {
  std::string initXml;
  // Names this host's files: <root>/private/var/db/lumora/DesktopAppHost/<role>.log
  // (log lines) and <role>.records (messages received).
  std::string role = "host";
  // Empty: <desktop common folder>/Core/Core.dylib.
  std::string corePath;
  // A property list whose dictionary "Replies" maps a message name to the
  // host's reply; a name without a reply gets null.
  std::string scenarioFile;
  // <command> texts the host process sends after initialize, in order.
  std::vector<std::string> messages;

  // From a host configuration file (a property list with the keys InitXml,
  // Role, CorePath, Scenario, Messages); false when it cannot be read.
  bool load(const std::string& path);
};

class DesktopAppHost {
 public:
  struct Record {
    MessageObject message;
    bool onMainThread = false;
  };

  explicit DesktopAppHost(HostConfiguration configuration);
  // Finalizes the module when initialize succeeded and finalize was not
  // called, then unloads it: the module ends its threads in finalize.
  ~DesktopAppHost();
  DesktopAppHost(const DesktopAppHost&) = delete;
  DesktopAppHost& operator=(const DesktopAppHost&) = delete;

  // Opens the module and binds its entry points; false with `error` set.
  bool load(std::string& error);
  int initialize();
  // The reply text (copied, released with the module's function).
  std::string processMessage(const MessageObject& message);
  bool finalize();
  // Closes the module, as the desktop app does after finalize; false when
  // it was not open or dlclose failed. Its entry points are gone then.
  bool unload();

  std::vector<Record> records() const;
  std::vector<std::string> logLines() const;
  // Replies handed out and released through the host's release function.
  int repliesHandedOut() const;
  int repliesReleased() const;

  static std::string defaultCorePath();
  std::string logFile() const;
  std::string recordsFile() const;

  // The process's host mode: load, initialize, send the configured messages
  // from a worker thread, pump the main run loop until SIGTERM or SIGINT,
  // then finalize and unload. Exit status 0, 1 when the module cannot be
  // loaded.
  static int runHostProcess(const HostConfiguration& configuration);

 private:
  static const char* hostMessage(MessageStruct* message, MessageReleaseFn* release);
  static bool releaseReply(const char* text);
  static void logMessage(int32_t level, const char* module, const char* component,
                         const char* text1, const char* text2, const char* format, ...);
  void writeLine(const std::string& file, const std::string& line);

  HostConfiguration configuration_;
  std::map<std::string, std::string> replies_;
  void* module_ = nullptr;
  int (*initialize_)(const char*, InitializationStructure*) = nullptr;
  const char* (*processMessage_)(MessageStruct*, MessageReleaseFn*) = nullptr;
  bool (*finalize_)() = nullptr;
  InitializationStructure init_{};
  bool initialized_ = false;
  bool finalized_ = false;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::string> logLines_;
  int handedOut_ = 0;
  int released_ = 0;
  std::atomic<bool> sendsDone_{false};
};

}  // namespace lumora::standins
