/*
 * Forwards the caller's requests to an AssetDownloadManager and turns a missing manager or an
 * exception into a plain return value. That value is -10 for initialize, -1 for starting and
 * resuming, and -40 for closing; the remaining calls drop the failure.
 */
#include "download/packages/AssetDownloadHandle.h"

#include "download/packages/AssetDownloadManager.h"

namespace zarvo::PackageDownloadManager {

// No exception leaves the handle: a failure to allocate shows as the
// operation's failure code.
AssetDownloadHandle::AssetDownloadHandle() {
  try {
    manager_ = std::make_unique<AssetDownloadManager>();
  } catch (...) {
    manager_.reset();
  }
}

// Defaulted here rather than in the header, where AssetDownloadManager is only declared:
// unique_ptr needs the complete type to delete it.
AssetDownloadHandle::~AssetDownloadHandle() = default;

int32_t AssetDownloadHandle::initialize(const PDMInputStruct& input) {
  try {
    return manager_ ? manager_->initialize(input) : -10;
  } catch (...) {
    return -10;
  }
}

int32_t AssetDownloadHandle::startWorkflow() {
  try {
    return manager_ ? manager_->startWorkflow() : -1;
  } catch (...) {
    return -1;
  }
}

int32_t AssetDownloadHandle::resumeWorkflow() {
  try {
    return manager_ ? manager_->resumeWorkflow() : -1;
  } catch (...) {
    return -1;
  }
}

int32_t AssetDownloadHandle::closeWorkflow() {
  try {
    return manager_ ? manager_->closeWorkflow() : -40;
  } catch (...) {
    return -40;
  }
}

int32_t AssetDownloadHandle::setDownloadPreference(const DLEPrefStruct& preferences) {
  try {
    if (manager_) manager_->setDownloadPreference(preferences);
  } catch (...) {
  }
  return 0;
}

void AssetDownloadHandle::getCurrentProgress(PDMProgressStruct& progress) {
  try {
    if (manager_) manager_->getCurrentProgress(progress);
  } catch (...) {
  }
}

// The result is 0 even without a manager, and the caller's struct then stays as it was passed in.
int32_t AssetDownloadHandle::getCurrentError(PDMErrorStruct& error) {
  try {
    if (manager_) manager_->getCurrentError(error);
  } catch (...) {
  }
  return 0;
}

}  // namespace zarvo::PackageDownloadManager
