// Applet modules for the core module's tests. Every variant appends one line
// per call to <root>/private/var/db/lumora/TestApplets/events:
//   appletID|event|thread|start ns|end ns|detail
// (steady clock), and reads its switches from the property list named by
// LUMORA_TESTAPPLET_SCENARIO, a dictionary keyed by appletID:
//   Replies (message name -> reply), InitializeMilliseconds, FailInitialize.
// The current variant answers heap texts with its own release function and
// sends the <command> of a "CallBack" message's data back through slot 1;
// the older one is started by "initializeApplet" and answers XML messages;
// the third exports neither start entry point; a quiet copy of the current
// one records nothing, for benchmarks.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "moduleinterface/MessageStruct.h"
#if !defined(TEST_APPLET_OLDER)
#include "moduleinterface/MessageObject.h"
#endif
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility/XMLParser2.h"

#define APPLET_EXPORT extern "C" __attribute__((visibility("default")))

namespace lp = lumora::platform;

namespace {

std::string gAppletID = "unstarted";
std::string gInstanceID;
[[maybe_unused]] InitializationStructure gSlots{};
[[maybe_unused]] bool (*gOldCallback)(const char*) = nullptr;

int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<long> gMessages{0};

void record(const std::string& event, int64_t start, int64_t end, const std::string& detail) {
#if defined(TEST_APPLET_QUIET)
  (void)event, (void)start, (void)end, (void)detail;
  return;
#endif
  lp::setSystemRoot("");
  const std::string folder = lp::sysPath("/private/var/db/lumora/TestApplets");
  std::string line = gAppletID + "|" + event + "|" + std::to_string(syscall(SYS_gettid)) + "|" +
                     std::to_string(start) + "|" + std::to_string(end) + "|" + detail;
  for (char& c : line)
    if (c == '\n') c = ' ';
  line += "\n";
  ::mkdir(lp::sysPath("/private/var/db/lumora").c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  // One write per line, appended: lines of concurrent threads never mix.
  const int fd = ::open((folder + "/events").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

std::optional<lp::Plist> scenario() {
  const char* file = std::getenv("LUMORA_TESTAPPLET_SCENARIO");
  if (!file || !*file) return std::nullopt;
  auto all = lp::Plist::load(file);
  if (!all) return std::nullopt;
  return all->getDict(gAppletID);
}

std::string replyFor(const std::string& name, const std::string& instanceID) {
  if (auto s = scenario())
    if (auto replies = s->getDict("Replies"))
      if (auto text = replies->getString(name)) return *text;
  return "reply:" + name + "@" + instanceID;
}

std::string readAppletID(const char* initXml) {
  KIVAUtils::XMLParser2 xml;
  std::string id;
  if (initXml && xml.initWithXMLString(initXml)) {
    xml.stringValueForXQuery("/CommandLineArguments/appletID", id);
    xml.stringValueForXQuery("/CommandLineArguments/appletInstanceID", gInstanceID);
  }
  return id;
}

// Startup: the switches of the scenario; the result is what it says.
[[maybe_unused]] int start(const char* initXml, const char* event) {
  const int64_t begin = now();
  gAppletID = readAppletID(initXml);
  auto s = scenario();
  const int64_t wait = s ? s->getInt("InitializeMilliseconds").value_or(0) : 0;
  if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  const bool fail = s && s->getBool("FailInitialize").value_or(false);
  record(event, begin, now(), initXml ? initXml : "");
  return fail ? -1 : 0;
}

[[maybe_unused]] bool releaseReply(const char* text) {
  if (!text) return false;
  record("release", now(), now(), text);
  std::free(const_cast<char*>(text));
  return true;
}

}  // namespace

#if defined(TEST_APPLET_OLDER)

APPLET_EXPORT int initializeApplet(bool (*callback)(const char*), const char* initXml) {
  gOldCallback = callback;
  return start(initXml, "initializeApplet");
}

APPLET_EXPORT void finalizeApplet(const char* text) { record("finalizeApplet", now(), now(), text ? text : ""); }

// This variant reads the <command> itself: it carries no copy of the message
// records, whose release function has the name of its own "freeMemory".
APPLET_EXPORT const char* processMessage(const char* commandXml) {
  KIVAUtils::XMLParser2 xml;
  std::string name, data, instance;
  if (commandXml && xml.initWithXMLString(commandXml)) {
    xml.stringValueForXQuery("/command/message", name);
    xml.stringValueForXQuery("/command/targetInstanceID", instance);
    xml.getNodeXMLString(xml.getNodeForXQuery("/command/xmlData"), data);
  }
  record("processMessage", now(), now(), name + "," + data);
  if (name == "CallBack" && gOldCallback) {
    const bool sent = gOldCallback(data.c_str());
    return strdup(sent ? "true" : "false");
  }
  return strdup(replyFor(name, instance).c_str());
}

APPLET_EXPORT bool freeMemory(const char* text) {
  record("freeMemory", now(), now(), text ? text : "");
  std::free(const_cast<char*>(text));
  return text != nullptr;
}

#else

#if !defined(TEST_APPLET_NO_START)
APPLET_EXPORT int initialize(const char* initXml, InitializationStructure* init) {
  if (init) gSlots = *init;
  return start(initXml, "initialize");
}
#endif

// Messages processed so far, for a benchmark waiting on queued ones.
APPLET_EXPORT long testapplet_messages() { return gMessages.load(); }

APPLET_EXPORT void finalize(const char* text) { record("finalize", now(), now(), text ? text : ""); }

APPLET_EXPORT const char* processMessage(MessageStruct* record_, MessageReleaseFn* release) {
  if (release) *release = nullptr;
  if (!MessageObject::IsValidMessageStruct(record_)) return "Undefined";
  MessageObject message(record_);
  ++gMessages;
  record("processMessage", now(), now(),
         message.message + "," + message.targetInstanceID + "," + message.xmlData + "," +
             (message.isInterCoreMsg ? "intercore" : "direct"));
  std::string reply;
  if (message.message == "CallBack" && gSlots.hostMessageFn) {
    MessageObject back{message.xmlData};
    MessageReleaseFn backRelease = nullptr;
    const char* answer = gSlots.hostMessageFn(back.convertToMessageStruct(), &backRelease);
    reply = answer ? answer : "";
    if (backRelease && answer) backRelease(answer);
  } else {
    reply = replyFor(message.message, message.targetInstanceID);
  }
  if (release) *release = &releaseReply;
  return strdup(reply.c_str());
}

#endif
