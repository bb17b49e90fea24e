#pragma once
// The binary module interface shared by the host, the core module and every
// applet: plain records of pointers to NUL-terminated UTF-8 texts and one-byte
// flags, so that modules built apart interoperate. The layout is fixed (natural
// alignment, 64-bit pointers); the static_asserts below hold it.

#include <cstddef>
#include <cstdint>

extern "C" {

struct MessageStruct {
  int32_t version;  // every writer puts 3
  const char* targetType;
  const char* targetID;
  const char* targetVersion;
  const char* targetInstanceID;
  const char* sourceID;
  const char* sourceVersion;
  const char* sourceInstanceID;
  const char* message;
  const char* xmlData;
  bool isAsync;
  bool enableLog;
  bool mainThread;
  const char* requestID;  // from version 2
  bool isMsgExternal;     // from version 2
  bool isInterProcessMsg;  // from version 3
  bool isInterCoreMsg;     // from version 3
};

// Frees a text returned through a HostMessageFn; false for null.
typedef bool (*MessageReleaseFn)(const char* text);
// The caller presets *release to null, copies the returned text and then,
// when *release was set, calls it once with the returned pointer.
typedef const char* (*HostMessageFn)(MessageStruct* message, MessageReleaseFn* release);
// level, module name, component, two further texts (empty), printf format.
typedef void (*LogMessageFn)(int32_t level, const char* module, const char* component,
                             const char* text1, const char* text2, const char* format, ...);

struct InitializationStructure {
  void* reserved;  // read by no module of the system
  HostMessageFn hostMessageFn;
  LogMessageFn logMessageFn;  // null disables logging
  void* extraFn1;             // kept, never called
  void* extraFn2;             // kept, never called
};

}  // extern "C"

static_assert(sizeof(void*) == 8, "the module interface is laid out for 64-bit pointers");
static_assert(offsetof(MessageStruct, version) == 0);
static_assert(offsetof(MessageStruct, targetType) == 8);
static_assert(offsetof(MessageStruct, xmlData) == 72);
static_assert(offsetof(MessageStruct, isAsync) == 80);
static_assert(offsetof(MessageStruct, enableLog) == 81);
static_assert(offsetof(MessageStruct, mainThread) == 82);
static_assert(offsetof(MessageStruct, requestID) == 88);
static_assert(offsetof(MessageStruct, isMsgExternal) == 96);
static_assert(offsetof(MessageStruct, isInterProcessMsg) == 97);
static_assert(offsetof(MessageStruct, isInterCoreMsg) == 98);
static_assert(sizeof(MessageStruct) == 104);
static_assert(sizeof(bool) == 1);
static_assert(offsetof(InitializationStructure, extraFn2) == 32);
static_assert(sizeof(InitializationStructure) == 40);
