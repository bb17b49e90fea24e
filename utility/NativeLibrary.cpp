/*
 * Holds one dlopen handle: a load must pass the module check before the library's code can run in
 * the process, and symbol lookups then go to that handle until it is closed or let go.
 */
#include "utility/NativeLibrary.h"

#include <dlfcn.h>

#include "platform/root/ModuleTrust.h"
#include "utility/LogHooks.h"

namespace KIVAUtils {

NativeLibrary::~NativeLibrary() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

bool NativeLibrary::loadLibraryWithPath(const std::string& path) {
  if (handle_) return true;
  std::string why;
  if (!lumora::platform::moduleIsTrusted(path, &why)) {
    lastError_ = why;
    UtilLog(nullptr, kiva::WARN, "NativeLibrary", "Unable to load library at path: %s. Error: %s",
            path.c_str(), why.c_str());
    return false;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW);
  if (!handle_) {
    // Reading dlerror clears it, so its text is fetched once and serves both lastError_ and the
    // log.
    const char* reason = dlerror();
    lastError_ = reason ? reason : "";
    UtilLog(nullptr, kiva::WARN, "NativeLibrary", "Unable to load library at path: %s. Error: %s",
            path.c_str(), reason ? reason : "");
    return false;
  }
  return true;
}

void* NativeLibrary::getMethodHandle(const std::string& symbol) const {
  if (!handle_) return nullptr;
  return dlsym(handle_, symbol.c_str());
}

void* NativeLibrary::getMethodHandle(const std::string& path, const std::string& symbol) {
  // The result can be ignored: after a failed load the handle is null and the lookup gives null.
  loadLibraryWithPath(path);
  return getMethodHandle(symbol);
}

bool NativeLibrary::unloadLibrary() {
  if (!handle_) return false;
  if (dlclose(handle_) != 0) return false;
  handle_ = nullptr;
  return true;
}

}  // namespace KIVAUtils
