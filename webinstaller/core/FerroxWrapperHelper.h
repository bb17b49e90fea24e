#pragma once
// FerroxWrapperHelper: the binding of the message-bus wrapper library
// "FerroxWrapper.dylib" (desktop common folder, "TKW"). It sends the product
// install's suite messages to the desktop service ("ZDCS") and hands the four
// suite messages the installer listens to on to their managers. The
// application context owns one for the life of the process.

#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/LogHooks.h"
#include "utility/NativeLibrary.h"

namespace webinstaller {

// Crosses into the wrapper library and back, so its layout is fixed. The
// caller owns the record and its texts for the duration of the call.
struct FerroxWrapperMsg {
  const char* name;         // the suite message's name
  const char* data;         // the payload; "" when empty, never null
  const char* destination;  // the receiver's app id
  const char* fourth;       // "" from the installer
  uint8_t flag;             // 0 from the installer
};
static_assert(offsetof(FerroxWrapperMsg, name) == 0, "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, data) == 8, "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, destination) == 16, "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, fourth) == 24, "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, flag) == 32, "FerroxWrapperMsg layout");
static_assert(sizeof(FerroxWrapperMsg) == 40, "FerroxWrapperMsg layout");

class FerroxWrapperHelper {
 public:
  typedef FerroxWrapperMsg* (*ReceiveFn)(FerroxWrapperMsg*);
  typedef int32_t (*InitializeFerroxFn)(KIVALogMessageFnPtr logFunction, const char* clientName,
                                        ReceiveFn receive);
  typedef void (*CloseFerroxFn)();
  typedef int32_t (*SendMessageFn)(FerroxWrapperMsg* message);

  FerroxWrapperHelper() = default;
  // Closes the bus connection when it was bound, then unloads the library.
  ~FerroxWrapperHelper();
  FerroxWrapperHelper(const FerroxWrapperHelper&) = delete;
  FerroxWrapperHelper& operator=(const FerroxWrapperHelper&) = delete;

  // Binds and initialises the library once; true at once afterwards. A
  // failed attempt leaves the library loaded, so the next call tries again.
  bool initialize();
  // One suite message to the desktop service; nothing is sent before the
  // entry point was bound.
  void sendMessage(const std::string& name, const std::string& data);
  // The receive function handed to the library; runs on its thread.
  static FerroxWrapperMsg* receiveMessage(FerroxWrapperMsg* message);

  bool isInitialized() const { return initialized; }
  // Folder 35 + "TKW/FerroxWrapper.dylib".
  static std::string libraryPath();

 private:
  KIVAUtils::NativeLibrary library;
  InitializeFerroxFn initializeFerrox = nullptr;
  CloseFerroxFn closeFerrox = nullptr;
  SendMessageFn sendMessageFn = nullptr;
  bool initialized = false;
};

}  // namespace webinstaller
