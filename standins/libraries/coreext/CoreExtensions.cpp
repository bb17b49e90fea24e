// Two core extensions of the desktop app (README.md beside this file):
// "CmdCntr_CoreExt" serves the message bus when the host's init XML names
// one (CmdCntrBus.h), and otherwise hands every message to the host as a
// "ProcessExe" message of the same name and answers with the host's reply,
// so the host plays the bus and the other instances; "Analytics_CoreExt"
// appends what it receives to a file under the system root.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"
#include "platform/root/SystemRoot.h"
#if !defined(COREEXT_ANALYTICS)
#include "standins/libraries/coreext/CmdCntrBus.h"
#endif

#define COREEXT_EXPORT extern "C" __attribute__((visibility("default")))

namespace lp = lumora::platform;

namespace {

InitializationStructure gSlots{};
#if !defined(COREEXT_ANALYTICS)
std::unique_ptr<lumora::standins::cmdcntr::BusMode> gBus;
#endif

bool releaseText(const char* text) {
  if (!text) return false;
  std::free(const_cast<char*>(text));
  return true;
}

const char* answer(const std::string& text, MessageReleaseFn* release) {
  if (release) *release = &releaseText;
  return strdup(text.c_str());
}

#if defined(COREEXT_ANALYTICS)
void append(const std::string& line) {
  lp::setSystemRoot("");
  const std::string folder = lp::sysPath("/private/var/db/lumora/Analytics_CoreExt");
  ::mkdir(lp::sysPath("/private/var/db/lumora").c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  const int fd = ::open((folder + "/Received").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}
#endif

}  // namespace

COREEXT_EXPORT int initialize(const char* initXml, InitializationStructure* init) {
  if (init) gSlots = *init;
#if !defined(COREEXT_ANALYTICS)
  if (initXml && init) gBus = lumora::standins::cmdcntr::BusMode::start(initXml, *init);
#else
  (void)initXml;
#endif
  return 0;
}

COREEXT_EXPORT void finalize(const char*) {
#if !defined(COREEXT_ANALYTICS)
  gBus.reset();
#endif
  gSlots = InitializationStructure{};
}

COREEXT_EXPORT const char* processMessage(MessageStruct* record, MessageReleaseFn* release) {
  if (release) *release = nullptr;
  if (!MessageObject::IsValidMessageStruct(record)) return "Undefined";
  MessageObject message(record);
#if defined(COREEXT_ANALYTICS)
  std::string line = message.message + "|" + message.sourceID + "|" + message.xmlData;
  for (char& c : line)
    if (c == '\n') c = ' ';
  append(line + "\n");
  return answer("true", release);
#else
  if (!gSlots.hostMessageFn) return "Undefined";
  if (std::string reply; gBus && gBus->handle(message, reply)) return answer(reply, release);
  // The request's own ID stays in the data (the whole <command>): in the
  // record it would read as the answer to that very request.
  message.targetType = "ProcessExe";
  message.requestID.clear();
  message.isAsync = false;
  message.mainThread = false;
  MessageReleaseFn hostRelease = nullptr;
  const char* reply = gSlots.hostMessageFn(message.convertToMessageStruct(), &hostRelease);
  const std::string copy = reply ? reply : "";
  if (hostRelease && reply) hostRelease(reply);
  return answer(copy, release);
#endif
}
