// The module interface an applet exports to the core module; linked into
// every applet module as objects, so the entry points are always there.

#include <cstdint>

#include "moduleinterface/MessageObject.h"
#include "moduleinterface/MessageStruct.h"
#include "videoplayer/applet/AppletMessageManager.h"

#define APPLET_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// The applet's own name, defined by each applet module.
extern __attribute__((visibility("default"))) const char* kModuleName;
__attribute__((visibility("default"))) LogMessageFn kLogMessageFnPtr = nullptr;
}

namespace {

template <typename... Args>
void logAtInfo(const char* format, Args... args) {
  if (kLogMessageFnPtr) kLogMessageFnPtr(30, kModuleName ? kModuleName : "", "", "", "", format, args...);
}

}  // namespace

// No exception leaves an entry point: the core module is C code's caller.
APPLET_EXPORT int initialize(const char* initXml, InitializationStructure* init) {
  if (!initXml || !init) return 0;
  kLogMessageFnPtr = init->logMessageFn;
  logAtInfo("Initialize called: %s", initXml);
  try {
    AppletMessageManager* main = GetMessageManager();
    return main ? main->initialize(initXml, init) : 0;
  } catch (...) {
    return 0;
  }
}

APPLET_EXPORT const char* processMessage(MessageStruct* record, MessageReleaseFn* release) {
  if (release) *release = nullptr;
  if (!MessageObject::IsValidMessageStruct(record)) return "InvalidArguments";
  try {
    const MessageObject message(record);
    AppletMessageOutput output;
    AppletMessageManager* manager = AppletMessageManager::getInstance(message.targetInstanceID, false);
    if (!manager) manager = GetMessageManager();
    if (manager) manager->processMessage(message.message, message.xmlData, output, message);
    return output.GetOutput(release);
  } catch (...) {
    if (release) *release = nullptr;
    return "";
  }
}

APPLET_EXPORT bool finalize(const char* text) {
  if (!text) return false;
  logAtInfo("Finalize called: %s", text);
  try {
    AppletMessageManager* main = GetMessageManager();
    return main ? main->finalize(text) : false;
  } catch (...) {
    return false;
  }
}
