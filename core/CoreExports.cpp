// The exported entry points of the core module; every other symbol of the
// module stays inside it (core.map).

#include "core/CoreExternal.h"

// No exception leaves an entry point: the host is C code. Each ends with its
// failure result instead.
extern "C" {

__attribute__((visibility("default"))) int initialize(const char* initXml,
                                                      InitializationStructure* init) {
  try {
    return CoreExternal::initialize(initXml, init);
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) const char* processMessage(MessageStruct* message,
                                                                  MessageReleaseFn* release) {
  try {
    return CoreExternal::processMessage(message, release);
  } catch (...) {
    if (release) *release = nullptr;
    return "Undefined";
  }
}

__attribute__((visibility("default"))) bool finalize() {
  try {
    return CoreExternal::finalize();
  } catch (...) {
    return false;
  }
}

}  // extern "C"
