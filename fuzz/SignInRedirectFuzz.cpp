// Addresses of any content through the UI mediator's redirect handling: the
// first byte picks the view (even: the sign-in view, with the second byte's
// low bit as the load-failure flag; odd: the type-3 view), the rest is the
// address. The workflow's state and the profile's token are read after each
// address: sign-in completes only for an address at the redirect origin, and
// the type-3 window's only at its root.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "utility/SignInAddress.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace {

using webinstaller::WorkflowManager;

void check(bool ok) {
  if (!ok) std::abort();
}

webinstaller::ViewMediatorUI* mediator = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    lumora::fuzz::silenceXmlErrors();
    // This thread is the main thread: window work runs inline.
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    webinstaller::installInterfaceLayer();
    webinstaller::ApplicationContext* context = webinstaller::ApplicationContext::getInstance();
    mediator = new webinstaller::ViewMediatorUI(0, nullptr);
    context->viewMediator = webinstaller::makeOwned<webinstaller::ViewMediatorBase>(mediator);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  webinstaller::ApplicationContext* context = webinstaller::ApplicationContext::getInstance();
  WorkflowManager* workflow = context->workflowManager.get();
  webinstaller::UserProfile* profile = context->userProfile.get();
  // A pending action holds the sign-in page's reloads: no retry waits here.
  workflow->setCurrentUIAction(WorkflowManager::UI_ACTION_RETRY);
  workflow->setCurrentState(WorkflowManager::SHOWING_SIGNIN_SCREEN);
  {
    std::lock_guard<std::recursive_mutex> lock(profile->fieldsLock);
    profile->deviceToken = "unchanged";
  }
  // The browser path would ask the identity service for a token.
  mediator->showSSOInfo = false;

  const std::string url(reinterpret_cast<const char*>(data) + 2, size - 2);
  const KIVAUtils::WebAddress address = KIVAUtils::parseWebAddress(url);
  const KIVAUtils::WebAddress r =
      KIVAUtils::parseWebAddress(webinstaller::signInSetting(webinstaller::kSignInRedirectURL));
  check(r.valid);
  if (data[0] % 2 == 0) {
    const bool consumed = mediator->handleLoadComplete(url, data[1] % 2 == 1);
    if (!KIVAUtils::sameOrigin(address, r)) {
      check(workflow->getCurrentState() == WorkflowManager::SHOWING_SIGNIN_SCREEN);
      check(profile->copyOf(&webinstaller::UserProfile::deviceToken) == "unchanged");
      check(!consumed || data[1] % 2 == 0);
    }
  } else {
    mediator->handleOrnType3LoadComplete(url);
    const bool root = KIVAUtils::sameOrigin(address, r) && address.path == "/";
    check(root || workflow->getCurrentState() == WorkflowManager::SHOWING_SIGNIN_SCREEN);
    check(root || profile->copyOf(&webinstaller::UserProfile::deviceToken) == "unchanged");
  }
  // A secret value never survives masking.
  const std::string masked = KIVAUtils::maskSignInSecrets(url);
  check(KIVAUtils::maskSignInSecrets(masked) == masked);
  return 0;
}
