#pragma once
// The plug-in installer library TSK.dylib, loaded once per process from four
// folders above the agent's executable. Its one entry point does every
// command; when it cannot be loaded every command answers -1.

#include <cstdint>
#include <string>

// The command number handed to the library.
enum TskCommand : int32_t {
  kTskInstall = 0,             // a package file path
  kTskUninstall = 1,           // an extension name
  kTskList = 2,                // a product display name, or "all"
  kTskInstallForAllFromDir = 3,  // a folder, for every user of the machine
  kTskInstallFromDir = 4,      // a folder
};

// The library's answer when it is not loaded.
inline constexpr int32_t kTskLibraryUnavailable = -1;

namespace tska {

// Whether the application with a message-bus app id runs; the library may
// call it on any thread.
using IsAppRunningCallback = bool (*)(const char* appId);

using ExecutePluginActionFn = int32_t (*)(const char* callerName, const char* callerVersion,
                                          IsAppRunningCallback isAppRunning, TskCommand command,
                                          const char* argument);

class TskLoader {
 public:
  static TskLoader& instance();
  ~TskLoader();
  TskLoader(const TskLoader&) = delete;
  TskLoader& operator=(const TskLoader&) = delete;

  bool loaded() const { return loaded_; }
  // The library's result, or -1 when it is not loaded.
  int32_t executePluginAction(const char* callerName, const char* callerVersion,
                              IsAppRunningCallback isAppRunning, TskCommand command,
                              const char* argument);

  // The file of the image holding this code (the agent's executable), or
  // empty when it cannot be told.
  static std::string getLibraryPath();

 private:
  TskLoader();

  void* handle_ = nullptr;
  bool loaded_ = false;
  ExecutePluginActionFn entryPoint_ = nullptr;
};

}  // namespace tska
