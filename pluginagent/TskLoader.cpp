/*
 * Finds, checks and opens the installer library when the single instance is first asked for, then
 * forwards commands to its one entry point. Loading is tried once; if a step fails, loaded_ stays
 * false for the life of the process and the entry point is not called.
 */
#include "pluginagent/TskLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/root/ModuleTrust.h"

namespace tska {

TskLoader& TskLoader::instance() {
  static TskLoader loader;
  return loader;
}

std::string TskLoader::getLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&TskLoader::getLibraryPath), &info) == 0 ||
      !info.dli_fname)
    return "";
  return info.dli_fname;
}

TskLoader::TskLoader() {
  const std::string image = getLibraryPath();
  const size_t slash = image.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : image.substr(0, slash + 1);
  // The folder keeps its slash: "/v/w/x/y/z/agent" leads to "/v/TSK.dylib".
  const std::string path = folder + "../../../../" + "TSK.dylib";
  // A failure is not reported: every command answers -1 instead.
  // An absent library is the quiet case; one that others could change is
  // refused, and said.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  std::string why;
  // Has to precede dlopen, which already runs the library's initialisers.
  if (!lumora::platform::moduleIsTrusted(path, &why)) {
    std::fprintf(stderr, "Refusing to load %s: %s\n", path.c_str(), why.c_str());
    return;
  }
  handle_ = dlopen(path.c_str(), RTLD_LAZY);
  if (!handle_) return;
  entryPoint_ = reinterpret_cast<ExecutePluginActionFn>(dlsym(handle_, "executePluginAction"));
  // Without the symbol the handle stays open until the destructor, but commands are still refused.
  loaded_ = entryPoint_ != nullptr;
}

TskLoader::~TskLoader() {
  if (handle_) dlclose(handle_);
}

int32_t TskLoader::executePluginAction(const char* callerName, const char* callerVersion,
                                       IsAppRunningCallback isAppRunning, TskCommand command,
                                       const char* argument) {
  if (!loaded_) return kTskLibraryUnavailable;
  return entryPoint_(callerName, callerVersion, isAppRunning, command, argument);
}

}  // namespace tska
