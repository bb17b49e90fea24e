#pragma once
// The client of the maker's message-bus wrapper library "FerroxWrapper.dylib"
// in the "TKW" folder of the desktop common folder.

#include <cstddef>
#include <cstdint>

#include "uihelper/Log.h"
#include "utility/NativeLibrary.h"

// Crosses into the wrapper library and back, so its layout is fixed. The
// sender keeps it and its texts alive for the sendMessage call only.
struct FerroxWrapperMsg {
  const char* messageType;  // the suite message name
  const char* messageData;  // the payload, an XML document
  const char* target;       // the receiver's bus app id
  const char* fourth;       // always "" here
  uint8_t flag;             // always 0 here
};
static_assert(offsetof(FerroxWrapperMsg, messageType) == 0, "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, messageData) == sizeof(void*), "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, target) == 2 * sizeof(void*), "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, fourth) == 3 * sizeof(void*), "FerroxWrapperMsg layout");
static_assert(offsetof(FerroxWrapperMsg, flag) == 4 * sizeof(void*), "FerroxWrapperMsg layout");
static_assert(sizeof(FerroxWrapperMsg) == 5 * sizeof(void*), "FerroxWrapperMsg layout");

// The receive callback handed to the library: every incoming bus message is
// ignored; returns its argument.
FerroxWrapperMsg* receiveFerroxMsg(FerroxWrapperMsg* message);

namespace zarvo::UVXHelper {

class FerroxWrapperInterface {
 public:
  typedef int32_t (*InitializeFerroxFn)(UVXLogMessageFnPtr logFunction, const char* clientAppId,
                                        FerroxWrapperMsg* (*receive)(FerroxWrapperMsg*));
  typedef void (*CloseFerroxFn)();
  typedef int32_t (*SendMessageFn)(FerroxWrapperMsg* message);

  FerroxWrapperInterface() = default;
  // Closes the bus connection when it was bound, and unloads the library.
  ~FerroxWrapperInterface();
  FerroxWrapperInterface(const FerroxWrapperInterface&) = delete;
  FerroxWrapperInterface& operator=(const FerroxWrapperInterface&) = delete;

  // False on success, true on any failure (logged).
  bool initialize();
  // The library's result, unchanged.
  int32_t sendMessage(FerroxWrapperMsg* message);

 private:
  KIVAUtils::NativeLibrary library_;
  InitializeFerroxFn initializeFerrox_ = nullptr;
  CloseFerroxFn closeFerrox_ = nullptr;
  SendMessageFn sendMessage_ = nullptr;
};

}  // namespace zarvo::UVXHelper
