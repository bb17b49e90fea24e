/*
 * Loads a message-bus library at run time, binds its three entry points by name and carries suite
 * messages in both directions. initialize has to succeed before messages can arrive, because it
 * hands the library the receive callback. Outgoing messages are packed into a record that borrows
 * the caller's strings for one call. Incoming ones enter through the static receiveMessage, which
 * picks a run:: delivery function by the message's name. The destructor closes the connection
 * first and unloads afterwards.
 */
#include "webinstaller/core/FerroxWrapperHelper.h"

#include <memory>

#include "utility/FileUtils.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/RunManagers.h"
#include "webinstaller/core/WXMLog.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "FerroxWrapperHelper";
constexpr const char* kLibraryName = "FerroxWrapper.dylib";
constexpr const char* kClientName = "QZDI";
constexpr const char* kDestination = "ZDCS";

constexpr const char* kDeploymentEvent = "ferrox.SuiteMessage.any.zqzk.app.ProductDeploymentEvent";
constexpr const char* kAppsUILoaded = "ferrox.SuiteMessage.any.zqzk.app.AppsUILoaded";
constexpr const char* kRegistrationAck = "ferrox.SuiteMessage.zqzk.apps.registrationAck";
constexpr const char* kStatus = "ferrox.SuiteMessage.zqzk.apps.status";

}  // namespace

FerroxWrapperHelper::~FerroxWrapperHelper() {
  // closeFerrox points into the loaded library, so it has to run before unloadLibrary.
  if (closeFerrox && library.isLoaded()) closeFerrox();
  library.unloadLibrary();
}

std::string FerroxWrapperHelper::libraryPath() {
  std::string path;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, path))
    return "";
  return KIVAUtils::FileUtils::JoinedPath(path, {"TKW", kLibraryName});
}

bool FerroxWrapperHelper::initialize() {
  wxmLog(kiva::DEBUG, kComponent, "", "initialize FerroxWrapper");
  if (initialized) {
    wxmLog(kiva::DEBUG, kComponent, "", "Already initialized. return");
    return true;
  }
  if (!library.loadLibraryWithPath(libraryPath())) {
    // The warning is written only when the loader left an error text; the result is false either
    // way.
    if (!library.lastError().empty())
      wxmLog(kiva::WARN, kComponent, "", "Could not load library %s : Error : %s", kLibraryName,
             library.lastError().c_str());
    return false;
  }
  // All three entry points are resolved before the first is called, so the bus is not opened while
  // closeFerrox or sendMessage is still unbound.
  initializeFerrox = reinterpret_cast<InitializeFerroxFn>(library.getMethodHandle("initializeFerrox"));
  if (!initializeFerrox) {
    wxmLog(kiva::ERROR, kComponent, "", "Could not get handle to %s lib function initializeFerrox() !",
           kLibraryName);
    return false;
  }
  closeFerrox = reinterpret_cast<CloseFerroxFn>(library.getMethodHandle("closeFerrox"));
  if (!closeFerrox) {
    wxmLog(kiva::ERROR, kComponent, "", "Could not get handle to %s lib function closeFerrox() !",
           kLibraryName);
    return false;
  }
  sendMessageFn = reinterpret_cast<SendMessageFn>(library.getMethodHandle("sendMessage"));
  if (!sendMessageFn) {
    wxmLog(kiva::ERROR, kComponent, "", "Could not get handle to %s lib function sendMessage() !",
           kLibraryName);
    return false;
  }
  // Zero means success. The callback is a plain function pointer, which is why receiveMessage is
  // static and reaches the managers through run:: functions.
  if (initializeFerrox(run::logFunction(), kClientName, &FerroxWrapperHelper::receiveMessage) != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "%s lib function initializeFerrox() returned error!", kLibraryName);
    return false;
  }
  // Set only after every step has passed, so a failed attempt runs the whole sequence again on the
  // next call.
  initialized = true;
  return true;
}

void FerroxWrapperHelper::sendMessage(const std::string& name, const std::string& data) {
  if (!sendMessageFn) return;
  // Built per send and freed after: the library keeps nothing of it.
  auto message = std::make_unique<FerroxWrapperMsg>();
  // The record borrows these pointers from the caller's strings, which outlive the call below.
  message->name = name.c_str();
  message->data = data.c_str();
  message->destination = kDestination;
  message->fourth = "";
  message->flag = 0;
  wxmLog(kiva::INFO, kComponent, "", "sending Msg to AppsBL %s", name.c_str());
  sendMessageFn(message.get());
}

FerroxWrapperMsg* FerroxWrapperHelper::receiveMessage(FerroxWrapperMsg* message) {
  if (!message) return message;
  // A null name becomes an empty string, which matches none of the four names, so such a message
  // is logged and returned undelivered.
  const std::string name = message->name ? message->name : "";
  // The library may reuse its buffer once this returns: the handlers get a copy.
  const std::string data = message->data ? message->data : "";
  wxmLog(kiva::TRACE, kComponent, "", "Msg received: %s  !", name.c_str());
  wxmLog(kiva::TRACE, kComponent, "", "Msg data: %s  !", data.c_str());
  if (name == kDeploymentEvent) {
    run::deliverDeploymentEvent(data);
  } else if (name == kAppsUILoaded) {
    run::deliverAppsLoaded();
  } else if (name == kRegistrationAck) {
    // Acknowledgement and status share one delivery function; the first argument tells them apart,
    // 0 with no text or 1 with the payload.
    run::deliverAppsStatus(0, "");
  } else if (name == kStatus) {
    run::deliverAppsStatus(1, data);
  }
  // The library gets its own record back unchanged, whether or not a name matched.
  return message;
}

}  // namespace webinstaller
