// The exported functions of the library reference.
#include <new>

#include "download/engine/DLEInterface.h"
#include "download/engine/dleLogger.h"

dle_status createDLELibRef(DLELibraryStruct*& libRef) {
  DLELog(kiva::INFO, "*******************start of Download****************");
  DLELog(kiva::INFO, "GQE Version is %s", kDLEVersion);
  // An existing reference is kept, and the caller is told so with a status that is not a failure.
  if (libRef) {
    DLELog(kiva::TRACE, "lib ref already initialized");
    return DLE_ALREADY_DONE;
  }
  // Want of memory gives null here instead of an exception, and so becomes DLE_FAILURE.
  libRef = new (std::nothrow) DLELibraryStruct();
  return libRef ? DLE_SUCCESS : DLE_FAILURE;
}

dle_status closeDLELibRef(DLELibraryStruct*& libRef) {
  DLELog(kiva::INFO, "*******************End****************\n\n");
  // The logger is closed before the null check, so this happens even when the call returns
  // DLE_INVALID_PARAM.
  dleLogger::closeLogger();
  if (!libRef) return DLE_INVALID_PARAM;
  delete libRef;
  libRef = nullptr;
  return DLE_SUCCESS;
}
