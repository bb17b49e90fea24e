// The exported entry points of the core module; every other symbol of the
// module stays inside it (core.map).

#include "core/CoreExternal.h"

extern "C" {

__attribute__((visibility("default"))) int initialize(const char* initXml,
                                                      InitializationStructure* init) {
  return CoreExternal::initialize(initXml, init);
}

__attribute__((visibility("default"))) const char* processMessage(MessageStruct* message,
                                                                  MessageReleaseFn* release) {
  return CoreExternal::processMessage(message, release);
}

__attribute__((visibility("default"))) bool finalize() { return CoreExternal::finalize(); }

}  // extern "C"
