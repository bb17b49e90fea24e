/*
 * Loads the package library and fills one process-wide table with its entry points. The slots
 * point into the loaded library, so they may be called only between loadMethods and finalize.
 */
#include "launcher/utilities/PKRHelperInterface.h"

PKRHelperInterface& PKRHelperInterface::getInstance() {
  static PKRHelperInterface instance;
  return instance;
}

PKRHelperInterface::~PKRHelperInterface() { finalize(); }

namespace {

// Binds `slot` unless it is bound already; false when the symbol is missing.
template <typename Fn>
bool bind(const KIVAUtils::NativeLibrary& library, const char* symbol, Fn& slot) {
  if (!slot) slot = reinterpret_cast<Fn>(library.getMethodHandle(symbol));
  return slot != nullptr;
}

}  // namespace

bool PKRHelperInterface::loadMethods(const std::string& path) {
  if (!library_.loadLibraryWithPath(path)) return false;
  // In the table's order; the first missing one ends the binding.
  const bool required = bind(library_, "pkr_startWorkflow", pkr_startWorkflow) &&
                        bind(library_, "pkr_getInstalledPackagesInfo",
                             pkr_getInstalledPackagesInfo) &&
                        bind(library_, "pkr_getInstallStatus", pkr_getInstallStatus) &&
                        bind(library_, "pkr_freeString", pkr_freeString);
  // Optional: it does not affect the result, so callers must test this slot for null even after a
  // successful load.
  bind(library_, "pkr_startWorkflowWithData", pkr_startWorkflowWithData);
  return required;
}

void PKRHelperInterface::finalize() {
  if (library_.isLoaded()) library_.unloadLibrary();
  // Cleared slots cannot lead into unloaded code, and bind() fills only empty ones, so a later
  // load depends on this.
  pkr_startWorkflow = nullptr;
  pkr_startWorkflowWithData = nullptr;
  pkr_getInstallStatus = nullptr;
  pkr_freeString = nullptr;
  pkr_getInstalledPackagesInfo = nullptr;
}
