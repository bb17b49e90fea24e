/*
 * Loads a core module with dlopen, drives it through its three entry points, and gives it two
 * static callbacks for messages and log lines. The required order is load, initialize,
 * processMessage, finalize, unload; runHostProcess follows it for a whole process, sending
 * messages from a worker thread while the main thread pumps the run loop. The callbacks find the
 * current host through gHost and may run on other threads, so the records, log lines and counters
 * they change are guarded by mutex_.
 */
#include "standins/programs/desktopapp/DesktopAppHost.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <plist/plist.h>

#include "platform/plist/Plist.h"
#include "platform/root/ModuleTrust.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "utility/FileUtils.h"

namespace lumora::standins {

namespace {
// The callbacks carry no context argument, so they reach the instance through this pointer. It is
// set in initialize and cleared in the destructor; with null, hostMessage returns null and
// logMessage drops its line.
std::atomic<DesktopAppHost*> gHost{nullptr};

std::string hostFolder() { return platform::sysPath("/private/var/db/lumora/DesktopAppHost"); }
}  // namespace

bool HostConfiguration::load(const std::string& path) {
  auto plist = platform::Plist::load(path);
  // On this early return the fields keep the values they had. After a successful load a missing
  // key gives its default, so a file without Role writes host.log and host.records.
  if (!plist || !plist->isDict()) return false;
  initXml = plist->getString("InitXml").value_or("");
  role = plist->getString("Role").value_or("host");
  corePath = plist->getString("CorePath").value_or("");
  scenarioFile = plist->getString("Scenario").value_or("");
  messages = plist->getStringArray("Messages");
  return true;
}

DesktopAppHost::DesktopAppHost(HostConfiguration configuration)
    : configuration_(std::move(configuration)) {
  // Each early return here leaves replies_ empty, and hostMessage then answers null to whatever it
  // receives.
  if (configuration_.scenarioFile.empty()) return;
  auto scenario = platform::Plist::load(configuration_.scenarioFile);
  if (!scenario) return;
  auto replies = scenario->getDict("Replies");
  if (!replies) return;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(replies->raw(), &it);
  // The key is a copy that must be freed, while the value still belongs to the dictionary. A null
  // key marks the end of the iteration.
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(replies->raw(), it, &key, &value);
    if (!key) break;
    // An entry that is not a string is skipped, so its message name counts as having no reply. An
    // empty string is kept and is handed out as an empty reply, which differs from null.
    if (plist_get_node_type(value) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(value, &text);
      replies_[key] = text ? text : "";
      free(text);
    }
    free(key);
  }
  free(it);
}

DesktopAppHost::~DesktopAppHost() {
  // Finalize must come before unload, because the module ends its threads there and their code
  // would be unmapped under them otherwise.
  if (initialized_ && !finalized_) finalize();
  if (module_ && !unload()) writeLine(logFile(), std::string("host: cannot unload the core module: ") + dlerror());
  // The exchange clears gHost only if it still names this object, so destroying an older host does
  // not cut off one that was initialized later.
  DesktopAppHost* self = this;
  gHost.compare_exchange_strong(self, nullptr);
}

std::string DesktopAppHost::defaultCorePath() {
  std::string folder;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2,
                                              folder))
    return "";
  return folder + "/Core/Core.dylib";
}

std::string DesktopAppHost::logFile() const { return hostFolder() + "/" + configuration_.role + ".log"; }
std::string DesktopAppHost::recordsFile() const {
  return hostFolder() + "/" + configuration_.role + ".records";
}

bool DesktopAppHost::load(std::string& error) {
  const std::string path =
      configuration_.corePath.empty() ? defaultCorePath() : configuration_.corePath;
  // The check comes before dlopen because opening a library already runs its initializers.
  if (!lumora::platform::moduleIsTrusted(path, &error)) return false;
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    error = dlerror();
    return false;
  }
  // The names are looked up unmangled, so the module has to export them with C linkage. RTLD_LOCAL
  // above keeps its symbols out of the lookup of other libraries.
  initialize_ = reinterpret_cast<decltype(initialize_)>(dlsym(module_, "initialize"));
  processMessage_ = reinterpret_cast<decltype(processMessage_)>(dlsym(module_, "processMessage"));
  finalize_ = reinterpret_cast<decltype(finalize_)>(dlsym(module_, "finalize"));
  if (!initialize_ || !processMessage_ || !finalize_) {
    error = "the module lacks an entry point";
    return false;
  }
  return true;
}

int DesktopAppHost::initialize() {
  // Set before the call below, since the module may already log or send messages while it
  // initializes.
  gHost = this;
  init_.hostMessageFn = &DesktopAppHost::hostMessage;
  init_.logMessageFn = &DesktopAppHost::logMessage;
  const int result = initialize_(configuration_.initXml.c_str(), &init_);
  initialized_ = true;
  writeLine(logFile(), "host: initialize: " + std::to_string(result));
  return result;
}

std::string DesktopAppHost::processMessage(const MessageObject& message) {
  // The reply belongs to the module, so it is copied first and then given back through the
  // function the module supplied. A null reply becomes an empty string.
  MessageReleaseFn release = nullptr;
  const char* reply = processMessage_(message.convertToMessageStruct(), &release);
  std::string copy = reply ? reply : "";
  if (release) release(reply);
  return copy;
}

bool DesktopAppHost::finalize() {
  // Set before the call so that the destructor does not finalize a second time, whatever the
  // result.
  finalized_ = true;
  const bool result = finalize_();
  writeLine(logFile(), std::string("host: finalize: ") + (result ? "true" : "false"));
  return result;
}

bool DesktopAppHost::unload() {
  if (!module_) return false;
  void* module = module_;
  // The handle and the entry points are cleared before dlclose, so even a failed close leaves
  // nothing callable and a second unload returns false.
  module_ = nullptr;
  initialize_ = nullptr;
  processMessage_ = nullptr;
  finalize_ = nullptr;
  return dlclose(module) == 0;
}

std::vector<DesktopAppHost::Record> DesktopAppHost::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<std::string> DesktopAppHost::logLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logLines_;
}

int DesktopAppHost::repliesHandedOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handedOut_;
}

int DesktopAppHost::repliesReleased() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

void DesktopAppHost::writeLine(const std::string& file, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only lines for the log file are kept in memory; messages go to records_ instead. The mutex is
  // not recursive, so a caller must not hold it here.
  if (file == logFile()) logLines_.push_back(line);
  std::error_code ec;
  std::filesystem::create_directories(hostFolder(), ec);
  std::ofstream(file, std::ios::app) << line << "\n";
}

const char* DesktopAppHost::hostMessage(MessageStruct* message, MessageReleaseFn* release) {
  DesktopAppHost* host = gHost.load();
  // Cleared first, so that each path returning null also leaves the caller without a release
  // function.
  if (release) *release = nullptr;
  if (!host || !MessageObject::IsValidMessageStruct(message)) return nullptr;
  Record record{MessageObject(message), platform::RunLoop::main().isCurrent()};
  // Written before the lock below is taken, because writeLine locks the same mutex.
  host->writeLine(host->recordsFile(), std::string(record.onMainThread ? "main" : "other") + "|" +
                                           record.message.ConvertToXMLString(true));
  std::string reply;
  bool answered = false;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->records_.push_back(record);
    auto it = host->replies_.find(record.message.message);
    if (it != host->replies_.end()) {
      reply = it->second;
      answered = true;
      ++host->handedOut_;
    }
  }
  if (!answered) return nullptr;
  if (release) *release = &DesktopAppHost::releaseReply;
  // The copy comes from malloc, which is why releaseReply gives it back with free.
  return strdup(reply.c_str());
}

bool DesktopAppHost::releaseReply(const char* text) {
  if (!text) return false;
  std::free(const_cast<char*>(text));
  // Counts only non-null replies, so the total can be compared with handedOut_ to find replies
  // that were never released.
  if (DesktopAppHost* host = gHost.load()) {
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->released_;
  }
  return true;
}

void DesktopAppHost::logMessage(int32_t level, const char* module, const char* component,
                                const char*, const char*, const char* format, ...) {
  DesktopAppHost* host = gHost.load();
  if (!host || !format) return;
  // Longer text is cut by vsnprintf to 4095 characters and the terminator.
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  host->writeLine(host->logFile(), std::to_string(level) + "|" + (module ? module : "") + "|" +
                                       (component ? component : "") + "|" + text);
}

int DesktopAppHost::runHostProcess(const HostConfiguration& configuration) {
  // The signals are taken by one thread; every other thread, the module's
  // included, inherits the mask.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  platform::RunLoop& mainLoop = platform::RunLoop::main();
  mainLoop.runOnce(std::chrono::milliseconds(0));  // this thread is the main thread
  DesktopAppHost host(configuration);
  std::string error;
  if (!host.load(error)) {
    host.writeLine(host.logFile(), "host: cannot load the core module: " + error);
    return 1;
  }
  host.initialize();
  // Sending happens off the main thread because handling a message may need the main run loop,
  // which has to keep turning meanwhile.
  std::thread sender([&host, &configuration] {
    for (const std::string& text : configuration.messages) {
      const std::string reply = host.processMessage(MessageObject(text));
      host.writeLine(host.logFile(), "host: reply: " + reply);
    }
    host.sendsDone_ = true;
  });
  std::thread waiter([&quit, &mainLoop] {
    int signal = 0;
    sigwait(&quit, &signal);
    mainLoop.stop();
  });
  mainLoop.run();
  // Messages still being sent may wait for the main thread.
  mainLoop.runUntil([&host] { return host.sendsDone_.load(); }, std::chrono::seconds(60));
  // The sender must be finished before finalize, or a processMessage call could still be running
  // inside the module.
  sender.join();
  host.finalize();
  // Unloading here leaves module_ null, so the destructor has nothing more to close.
  if (!host.unload()) host.writeLine(host.logFile(), "host: cannot unload the core module");
  waiter.join();
  return 0;
}

}  // namespace lumora::standins
