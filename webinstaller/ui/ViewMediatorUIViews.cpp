// The UI mediator's HTML views: construction with the optional test hook,
// the main and sign-in views in the main window and their layout, the main
// view's callbacks and load errors, and the views' proxy credentials.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "utility/FileUtils.h"
#include "utility/SignInAddress.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/EVQWrapper.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/SignInSettings.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace ui = KIVAUtils::UIUtils;
using lumora::platform::RunLoop;

namespace webinstaller {
namespace {

// Creates the mediator's HTML views, arranges them in the main window, and passes on page
// messages, load errors and analytics events. createViewsForMainWindow has to run before the show
// methods can move a view; until then they only update state and screens. shownSignInView_ is
// shared with the sign-in code: 0 stands for no sign-in view, 1 for the one in the main window and
// 2 for the type-3 window. Static callbacks reach the mediator through getViewMediator and do
// nothing if there is none.
constexpr const char* kComponent = "ViewMediatorUI";

#ifdef LUMORA_TEST_BUILD
// Links are followed, so a link to a regular file counts; a folder or a missing path does not.
bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
#endif

}  // namespace

// ---------------------------------------------------------------- construction

// Only a test build looks for the views' test hook library.
ViewMediatorUI::ViewMediatorUI([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef LUMORA_TEST_BUILD
  std::string folder;
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_COMMON, folder)) return;
  const std::string name = signInSetting(kViewTestHookLibrary);
  // The setting must be a bare file name. A "/" is refused, so the joined path cannot lead to a
  // file in another folder.
  if (name.empty() || name.find('/') != std::string::npos) return;
  const std::string path = KIVAUtils::FileUtils::JoinedPath(folder, {name});
  // Absent in every normal run: nothing is said about it.
  if (!isFile(path) || !testerLibrary_.loadLibraryWithPath(path)) return;
  // Either handle may be null if the library lacks the function, so initialize is tested here and
  // registerHTMLView_ again in registerWithTester.
  auto initialize = reinterpret_cast<InitializeTesterFn>(testerLibrary_.getMethodHandle("initializeTester"));
  registerHTMLView_ = reinterpret_cast<RegisterHTMLViewFn>(testerLibrary_.getMethodHandle("registerHTMLView"));
  if (initialize) initialize(argc, argv);
#endif
}

ViewMediatorUI::~ViewMediatorUI() {
  if (testerLibrary_.isLoaded()) {
    // The order matters: finalizeTester runs while the library is still loaded, and the pointer
    // into its code is cleared before the unload.
    auto finalize = reinterpret_cast<FinalizeTesterFn>(testerLibrary_.getMethodHandle("finalizeTester"));
    if (finalize) finalize();
    registerHTMLView_ = nullptr;
    testerLibrary_.unloadLibrary();
  }
}

// Does nothing unless the constructor loaded the library, so callers need no test of their own.
// The views are passed as plain pointers and remain the mediator's.
void ViewMediatorUI::registerWithTester(const char* name, ui::HtmlView* view) {
  if (testerLibrary_.isLoaded() && registerHTMLView_) registerHTMLView_(name, view);
}

ViewMediatorUI* ViewMediatorUI::getViewMediator() {
  // The cast gives null if the context holds no mediator or one of another class, which is why
  // callers test the result.
  return dynamic_cast<ViewMediatorUI*>(ApplicationContext::getInstance()->viewMediator.get());
}

int64_t ViewMediatorUI::now() const {
  // A clock set in clock_ takes the place of the system time, which is counted in seconds.
  return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr));
}

// ---------------------------------------------------------------- views

bool ViewMediatorUI::mainNavigationAllowed(const std::string& url, void* context) {
  auto* self = static_cast<ViewMediatorUI*>(context);
  namespace fs = std::filesystem;
  bool allowed = false;
  if (url.compare(0, 8, "file:///") == 0) {
    const std::string path = ConfigXml::percentDecode(url.substr(7, url.find_first_of("?#") - 7));
    std::error_code error;
    // Canonical forms, so neither ".." nor a link leads out of the folder.
    const fs::path page = fs::weakly_canonical(fs::path(path), error);
    // A page need not exist to be resolved, but the folder must. An error in either step leaves
    // allowed at false.
    const fs::path folder = error ? fs::path() : fs::canonical(fs::path(self->resourcesFolder()), error);
    if (!error && !folder.empty()) {
      // Comparing whole path parts keeps "/app/res-old/x" out of "/app/res", which a plain text
      // prefix would let in. The page must have a part left over, so the folder itself is refused.
      auto p = page.begin();
      auto f = folder.begin();
      while (f != folder.end() && p != page.end() && *f == *p) ++f, ++p;
      allowed = f == folder.end() && p != page.end();
    }
  }
  if (!allowed) wxmLog(kiva::WARN, kComponent, "", "Refusing navigation of the main view to %s", url.c_str());
  return allowed;
}

void ViewMediatorUI::createViewsForMainWindow(View* mainView, const std::string& url) {
  mainParentView_ = mainView;
  ui::HtmlViewInitData main;
  main.parentView = mainView;
  main.url = url;
  // mainNavigationAllowed casts this pointer back to ViewMediatorUI, so it has to be the mediator
  // itself.
  main.callbackContext = this;
  main.messageCallback = &ViewMediatorUI::mainHtmlMessageCallbackFn;
  main.loadErrorCallback = &ViewMediatorUI::mainHtmlLoadErrorCallbackFnPtr;
  main.loadWarningCallback = &ViewMediatorUI::mainHtmlLoadWarningCallbackFnPtr;
  main.navigationAllowedCallback = &ViewMediatorUI::mainNavigationAllowed;
  main.originHeader = signInSetting(kSignInInstallerWebOrigin);
  mainView_.createHtmlView(main);

  // The sign-in view starts hidden and without an address; the sign-in code sets one later, and
  // showOrnHtmlView makes the view visible.
  ui::HtmlViewInitData orn;
  orn.parentView = mainView;
  orn.isVisible = false;
  orn.callbackContext = this;
  orn.loadCompleteCallback = &ViewMediatorUI::ornHtmlLoadCompleteCallbackFnPtr;
  orn.loadErrorCallback = &ViewMediatorUI::ornHtmlLoadErrorCallbackFnPtr;
  orn.loadWarningCallback = &ViewMediatorUI::ornHtmlLoadWarningCallbackFnPtr;
  ornView_.createHtmlView(orn);
  // Set only when both views exist, because the show methods use both as soon as they see it.
  viewsCreated_ = true;
  registerWithTester("main", &mainView_);
  registerWithTester("orn", &ornView_);
}

void ViewMediatorUI::showMainHtmlView() {
  if (viewsCreated_) {
    // The main view gets the whole window back, since showOrnHtmlView may have shrunk it to a
    // strip.
    mainView_.ResizeView(getWindowWidth(), getWindowHeight(), 0, 0);
    ornView_.hideView();
    mainView_.showView();
  }
  if (shownSignInView_ == 2 && appController_) {
    AppController* controller = appController_;
    RunLoop::main().post([controller] { controller->hideOrnType3Window(); });
  }
  shownSignInView_ = 0;
}

void ViewMediatorUI::showOrnHtmlView() {
  // The main view stays visible as a strip above the sign-in view, and the flag decides which
  // screen it shows there.
  if (showSSOInfo)
    showWebSSOPollingScreen();
  else
    showPAVOScreen();
  if (viewsCreated_) {
    const int width = getWindowWidth();
    const int height = getWindowHeight();
    mainView_.ResizeView(width, kOrnStripHeight, 0, 0);
    mainView_.showView();
    // The two heights add up to the window's: with 600 and a strip of, say, 50, the sign-in view
    // is 550 high and starts at 50.
    ornView_.ResizeView(width, height - kOrnStripHeight, 0, kOrnStripHeight);
    ornView_.showView();
  }
  if (shownSignInView_ == 2 && appController_) {
    AppController* controller = appController_;
    RunLoop::main().post([controller] { controller->hideOrnType3Window(); });
  }
  shownSignInView_ = 1;
}

// ---------------------------------------------------------------- main view callbacks

void ViewMediatorUI::mainHtmlMessageCallbackFn(const std::string& name, const std::string& data, void*) {
  if (ViewMediatorUI* self = getViewMediator()) self->handlePageEvent(name, data);
}

void ViewMediatorUI::mainHtmlLoadErrorCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& url, int code,
                                                    void*) {
  const std::string shown = KIVAUtils::maskSignInSecrets(url);
  wxmLog(kiva::ERROR, kComponent, "", "Error in main html type: %d url: %s code:%d", static_cast<int>(type),
         shown.c_str(), code);
  // The page's own files are always there; a remote resource that cannot
  // be reached points at the proxy.
  if (type != ui::kHtmlLoadErrorHostUnreachable || url.compare(0, 7, "file://") == 0) return;
  ViewMediatorUI* self = getViewMediator();
  if (!self) return;
  // The main view is brought up first, so that the error is handled with it on screen and not
  // behind a sign-in view.
  self->showMainView();
  if (WorkflowManager* machine = ApplicationContext::getInstance()->workflowManager.get())
    machine->handleWorkflowError(212, true);
}

void ViewMediatorUI::mainHtmlLoadWarningCallbackFnPtr(ui::HtmlLoadErrorType type, const std::string& mainUrl,
                                                      const std::string& errorUrl, int code, void*) {
  wxmLog(kiva::WARN, kComponent, "", "Warning in Main View: Main Url: %s , Error in loading Url: %s type: %d code:%d",
         KIVAUtils::maskSignInSecrets(mainUrl).c_str(), KIVAUtils::maskSignInSecrets(errorUrl).c_str(),
         static_cast<int>(type), code);
}

void ViewMediatorUI::setProxyCredentials(const std::string& user, const std::string& password) {
  // Reaches the views held now. A type-3 view created later takes its credentials from the
  // application context.
  mainView_.setAuthProxy(user, password);
  ornView_.setAuthProxy(user, password);
  ornType3View_.setAuthProxy(user, password);
}

// ---------------------------------------------------------------- analytics

void ViewMediatorUI::serviceEvent(const std::string& name, Fields fields) {
  // An interface layer, if present, replaces the wrappers, so an event goes out by one way only.
  // The ingest methods below choose in the same manner.
  if (InterfaceLayer* layer = interfaceLayer()) {
    layer->sendServiceEvent(name, fields);
  } else if (fields.empty()) {
    EVQWrapper::getInstance()->sendServiceEvent(name);
  } else {
    EVQWrapper::getInstance()->sendServiceEventWithParams(name, fields);
  }
}

void ViewMediatorUI::ingestEvent(const std::string& first, const std::string& subcategory, const std::string& type,
                                 const std::string& subtype, const std::string& value, const Fields& fields) {
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestEvent(first, subcategory, type, subtype, value, fields);
  else
    QBTIngestWrapper::getInstance()->sendEvent(first, subcategory, type, subtype, value, fields);
}

void ViewMediatorUI::ingestErrorEvent(const std::string& first, const std::string& subcategory,
                                      const std::string& subtype, int code, const std::string& type,
                                      const std::string& description, int subError, const Fields& fields) {
  // The two numbers differ in origin: the sign-in code passes 704 as the code throughout and puts
  // the view's own error code, or 0, in subError.
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestErrorEvent(first, subcategory, subtype, code, type, description, subError, fields);
  else
    QBTIngestWrapper::getInstance()->sendErrorEvent(first, subcategory, subtype, code, type, description, subError,
                                                    fields);
}

}  // namespace webinstaller
