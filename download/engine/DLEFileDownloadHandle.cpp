// The download handle and the exported functions that make and release it;
// every handle operation forwards to the handle's download manager.
#include <new>

#include "download/engine/DLEInterface.h"
#include "download/engine/FileDownloadManager.h"
#include "download/engine/dleLogger.h"

namespace {

// No exception leaves a handle operation: anything thrown is a failure.
template <typename Operation>
dle_status guarded(Operation operation) {
  // The operation's own status passes through unchanged, so DLE_FAILURE may come from the manager
  // itself or from a caught exception; only the second leaves the log line below.
  try {
    return operation();
  } catch (...) {
    DLELog(kiva::ERROR, "download operation failed unexpectedly");
    return DLE_FAILURE;
  }
}

}  // namespace

// The allocation may throw, and no guard applies in a constructor: createFileDownloader catches
// it.
DLEFileDownloadHandle::DLEFileDownloadHandle() : manager_(new FileDownloadManager()) {}

// Destroying the manager closes its download.
DLEFileDownloadHandle::~DLEFileDownloadHandle() = default;

dle_status DLEFileDownloadHandle::initFileDownloader(const DLEInputStruct& input) {
  // Capturing by reference is sound because guarded runs the lambda before it returns, while the
  // caller's arguments still exist.
  return guarded([&] { return manager_->initFileDownloader(input); });
}
dle_status DLEFileDownloadHandle::startDownload() {
  return guarded([&] { return manager_->startDownload(); });
}
dle_status DLEFileDownloadHandle::pauseDownload() {
  return guarded([&] { return manager_->pauseDownload(); });
}
dle_status DLEFileDownloadHandle::resumeDownload() {
  return guarded([&] { return manager_->resumeDownload(); });
}
dle_status DLEFileDownloadHandle::setPreference(const DLEPrefStruct& preferences) {
  return guarded([&] { return manager_->setPreference(preferences); });
}
dle_status DLEFileDownloadHandle::getFileSize(uint64_t& size, bool& rangesSupported) {
  return guarded([&] { return manager_->getFileSize(size, rangesSupported); });
}
dle_status DLEFileDownloadHandle::registerIntercept(IDleIntercept::InterceptType type,
                                                    IDleIntercept* intercept) {
  return guarded([&] { return manager_->registerIntercept(type, intercept); });
}
dle_status DLEFileDownloadHandle::getLastError(ErrorStruct& error) {
  return guarded([&] { return manager_->getLastError(error); });
}
dle_status DLEFileDownloadHandle::closeDownloader() {
  return guarded([&] { return manager_->closeDownloader(); });
}

dle_status createFileDownloader(DLELibraryStruct*& libRef, DLEFileDownloadHandle*& handle) {
  // The library reference is only tested for null; the new handle keeps no link to it.
  if (!libRef) {
    DLELog(kiva::WARN, "createFileDownloader: invalid param");
    return DLE_INVALID_PARAM;
  }
  // The caller must set its pointer to null first, since any other value counts as an existing
  // handle and is left as it is.
  if (handle) return DLE_ALREADY_DONE;
  try {
    handle = new DLEFileDownloadHandle();
  } catch (...) {
    handle = nullptr;
    DLELog(kiva::WARN, "failed to create file downloader");
    return DLE_FAILURE;
  }
  return DLE_SUCCESS;
}

dle_status closeFileDownloader(DLEFileDownloadHandle*& handle) {
  if (!handle) {
    DLELog(kiva::WARN, "closeFileDownloader: invalid param");
    return DLE_INVALID_PARAM;
  }
  // Closing explicitly, rather than leaving it to the destructor, is what yields a status to
  // return. It has to come before the delete, and as closeDownloader lets no exception out, the
  // delete is always reached.
  const dle_status result = handle->closeDownloader();
  delete handle;
  // The handle is gone even when closing failed, so the result is only a report; a second call
  // with the same pointer gets DLE_INVALID_PARAM.
  handle = nullptr;
  return result;
}
