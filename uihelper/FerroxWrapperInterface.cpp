/*
 * Binds three functions of the wrapper library by name and passes messages through them.
 * initialize loads the library, looks up the functions and only then starts the connection; each
 * failure returns at once and leaves whatever was loaded or bound to the destructor. Until
 * sendMessage_ is bound, sending answers -1 without reaching the library.
 */
#include "uihelper/FerroxWrapperInterface.h"

#include <string>

#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;

namespace {
constexpr const char* kComponent = "UvxHelperFerroxInterface";
constexpr const char* kLibraryName = "FerroxWrapper.dylib";
}  // namespace

FerroxWrapperMsg* receiveFerroxMsg(FerroxWrapperMsg* message) { return message; }

namespace zarvo::UVXHelper {

FerroxWrapperInterface::~FerroxWrapperInterface() {
  if (!library_.isLoaded()) return;
  // The close function's code lives in the library, so it has to run before the unload. It is null
  // when initialize stopped before binding it.
  if (closeFerrox_) closeFerrox_();
  library_.unloadLibrary();
}

bool FerroxWrapperInterface::initialize() {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2, path)) {
    UVX_LOG(40, kComponent, "Could not load library %s : no desktop common folder", kLibraryName);
    return false;
  }
  path = FileUtils::JoinedPath(path, {"TKW", kLibraryName});
  if (!library_.loadLibraryWithPath(path)) {
    const std::string& reason = library_.lastError();
    if (!reason.empty())
      UVX_LOG(40, kComponent, "Could not load library %s : Error : %s", kLibraryName,
              reason.c_str());
    return true;
  }
  initializeFerrox_ =
      reinterpret_cast<InitializeFerroxFn>(library_.getMethodHandle("initializeFerrox"));
  if (!initializeFerrox_) {
    UVX_LOG(50, kComponent, "Could not get handle to %s lib function initializeFerrox() !",
            kLibraryName);
    return true;
  }
  closeFerrox_ = reinterpret_cast<CloseFerroxFn>(library_.getMethodHandle("closeFerrox"));
  if (!closeFerrox_) {
    UVX_LOG(50, kComponent, "Could not get handle to %s lib function closeFerrox() !",
            kLibraryName);
    return true;
  }
  sendMessage_ = reinterpret_cast<SendMessageFn>(library_.getMethodHandle("sendMessage"));
  if (!sendMessage_) {
    UVX_LOG(50, kComponent, "Could not get handle to %s lib function sendMessage() !",
            kLibraryName);
    return true;
  }
  // Starting comes last, so a library that lacks one of the three functions is never started. Any
  // result other than 0 counts as failure.
  if (initializeFerrox_(kLogMessageFnPtr, "ZQHP", &receiveFerroxMsg) != 0) {
    UVX_LOG(50, kComponent, "%s lib function initializeFerrox() returned error!", kLibraryName);
    return true;
  }
  return false;
}

int32_t FerroxWrapperInterface::sendMessage(FerroxWrapperMsg* message) {
  return sendMessage_ ? sendMessage_(message) : -1;
}

}  // namespace zarvo::UVXHelper
