/*
 * Connects the installer's two windows and the application's events to the view mediator and the
 * workflow. The constructor builds the windows, install() registers the callbacks and the menu,
 * and applicationDidFinishLaunching() takes the mediator from the ApplicationContext and loads the
 * page into the main view. Closing the main window or quitting normally ends nothing by itself: it
 * reaches the mediator as a cancelButtonClicked event, and termination is granted once the
 * workflow is in a final state or has asked to quit. applicationWillTerminate() then waits for the
 * workflow thread, stores the exit code and deletes the context, so runExitCode() has its value
 * only afterwards.
 */
#include "webinstaller/ui/AppController.h"

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <utility>

#include "htmlview/HtmlView.h"
#include "platform/url/PercentEncoding.h"
#include "platform/windows/Controls.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerUtils.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace lw = lumora::platform::windows;

namespace webinstaller {
namespace {

constexpr const char* kComponent = "AppController";

using lw::menuItem;
using lw::submenu;

// Follows symbolic links; a folder, a missing path or a failing stat all give false.
bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Web views load only absolute addresses.
std::string fileUrl(const std::string& path) {
  return lumora::platform::url::fileUrl(path, lumora::platform::url::kUnreservedPath);
}

}  // namespace

// Closing the sign-in window means going back, not ending: the window is only hidden, the main
// view returns and the workflow is put back to the start of sign-in. The false result keeps the
// window from being closed, so it can be shown again.
bool Type3WindowDelegate::windowShouldClose() {
  if (!controller_) return false;
  controller_->hideOrnType3Window();
  if (ViewMediatorUI* mediator = controller_->viewMediator) {
    mediator->showMainView();
    mediator->showStatusScreen(0);
  }
  if (WorkflowManager* workflow = ApplicationContext::getInstance()->workflowManager.get())
    workflow->setCurrentState(WorkflowManager::START_SIGNIN_WORKFLOW);
  return false;
}

// The view pointers are borrowed from the windows owned here. awakeFromNib() comes last because it
// works on the main window.
AppController::AppController()
    : mainWindow_(std::make_unique<Window>("", kMainWindowWidth, kMainWindowHeight)),
      ornType3WindowStorage_(std::make_unique<Window>("", 500, 640)) {
  mainView_ = &mainWindow_->contentView();
  ornType3Window_ = ornType3WindowStorage_.get();
  ornType3MainView_ = &ornType3Window_->contentView();
  awakeFromNib();
}

// The shared application object holds callbacks that capture this controller; left in place, they
// would call into a destroyed object.
AppController::~AppController() {
  auto& app = lw::Application::shared();
  app.setShouldTerminate(nullptr);
  app.setWillTerminate(nullptr);
}

// The callbacks capture this, so the controller must stay at its address and outlive their use.
void AppController::install() {
  auto& app = lw::Application::shared();
  app.setShouldTerminate([this] { return applicationShouldTerminate(); });
  app.setWillTerminate([this] { applicationWillTerminate(); });
  mainWindow_->setShouldClose([this] { return windowShouldClose(); });
  mainWindow_->setDidResize([this] { windowDidResize(); });
  // The item titles are the suffixes of their translation keys ("qzi.menu." + title).
  const lw::MenuItem line = lw::MenuItem::separatorItem();
  app.setMainMenu({
      submenu("Installer", {menuItem("About"), line,
                            menuItem("Hide", "h", [] { lw::Application::shared().hide(); }), line,
                            menuItem("Quit", "q", [] { lw::Application::shared().terminate(); })}),
      submenu("Edit", {menuItem("Undo", "z"), menuItem("Redo", "Z"), line, menuItem("Cut", "x"),
                       menuItem("Copy", "c"), menuItem("Paste", "v"), menuItem("SelectAll", "a")}),
      submenu("Window", {menuItem("Minimize", "m", [this] { mainWindow_->miniaturize(); }),
                         menuItem("Zoom", "", [this] { mainWindow_->zoom(); })}),
  });
}

// Versions from 10.10 on, such as 10.15 or 11.0, get the borderless window; 10.9 and a version
// that cannot be read keep the ordinary frame.
void AppController::awakeFromNib() {
  KIVAUtils::OSUtils::OSVersion version;
  const bool modern = KIVAUtils::OSUtils::GetCurrentOSVersion(version) &&
                      (version.major > 10 || (version.major == 10 && version.minor > 9));
  // A transparent title bar over content of the full window height: here a
  // window without decorations whose page draws its own title bar.
  if (modern) mainWindow_->setBorderless(true);
  KIVAUtils::UIUtils::AdjustWindowSafeArea(mainWindow_.get());
}

void AppController::applicationDidFinishLaunching() {
  KIVAUtils::UIUtils::EnableCookies();
  ApplicationContext* context = ApplicationContext::getInstance();
  // A mediator that was already set is kept. If the context's mediator is of another type the cast
  // gives null, and no page is loaded.
  if (!viewMediator) viewMediator = dynamic_cast<ViewMediatorUI*>(context->viewMediator.get());
  type3WindowDelegate_ = std::make_unique<Type3WindowDelegate>(this);
  if (ornType3Window_) {
    Type3WindowDelegate* delegate = type3WindowDelegate_.get();
    ornType3Window_->setShouldClose([delegate] { return delegate->windowShouldClose(); });
  }
  if (viewMediator) {
    const std::string page = viewMediator->resourcesFolder() + "/resources/index.html";
    if (!isFile(page)) {
      // Without its page the run cannot go on: it ends in order.
      wxmLog(kiva::ERROR, kComponent, "", "The page is missing: %s", page.c_str());
      // The state must be set before terminate(): applicationShouldTerminate() lets a fatal error
      // through at once, but would turn any other state into a cancel click for a page that was
      // never loaded.
      if (WorkflowManager* workflow = context->workflowManager.get())
        workflow->setCurrentState(WorkflowManager::FATAL_ERROR_STATE);
      lw::Application::shared().terminate();
      return;
    }
    viewMediator->createViewsForMainWindow(mainView_, fileUrl(page));
  }
  // The page is laid out for its window's size: the window never takes the whole screen.
  mainWindow_->setFullScreenAllowed(false);
  adjustTrafficLights();
}

// Grants the quit only when nothing is left to ask. Otherwise it refuses for now and passes the
// request on as a click on cancel, leaving it to the workflow to end the run later.
AppController::TerminateReply AppController::applicationShouldTerminate() {
  WorkflowManager* workflow = ApplicationContext::getInstance()->workflowManager.get();
  const int32_t state = workflow ? workflow->getCurrentState() : WorkflowManager::STATE_NONE;
  if (state == WorkflowManager::TERMINATE_QBT || state == WorkflowManager::FATAL_ERROR_STATE)
    return lw::Application::kTerminateNow;
  // The workflow has ended itself (a record of the other process may have
  // overwritten its state since): nobody is left to answer a question.
  if (ApplicationContext::getInstance()->quitRequested) return lw::Application::kTerminateNow;
  if (viewMediator) viewMediator->handlePageEvent("cancelButtonClicked", "");
  return lw::Application::kTerminateCancel;
}

namespace {
// Kept outside the controller so that the code can still be read after the controller and the
// context are gone.
std::atomic<int> gRunExitCode{0};
}  // namespace

int AppController::runExitCode() { return gRunExitCode.load(); }

void AppController::applicationWillTerminate() {
  // 0 only when the run installed what it was asked to, 215 when the person
  // quit, else the code of the error that stopped it.
  if (WorkflowManager* workflow = ApplicationContext::getInstance()->workflowManager.get()) {
    // Waiting comes first: the state read next is then the one the thread left behind, and the
    // context is not deleted while the thread still runs.
    int code = workflow->waitForWorkflowThread();
    // A fatal state without a code of its own, as after a missing page, must not be reported as
    // success.
    if (code == 0 && workflow->getCurrentState() == WorkflowManager::FATAL_ERROR_STATE) code = 1;
    gRunExitCode = code;
  }
  ApplicationContext::deleteInstance();
}

// Always refuses the close; the window stays until the workflow ends the run.
bool AppController::windowShouldClose() {
  if (viewMediator) viewMediator->handlePageEvent("cancelButtonClicked", "");
  return false;
}

// Places the three window buttons in the main view at fixed x positions, 28 below its full height:
// a view 600 high gives y = 572. Their own width and height are kept.
void AppController::adjustTrafficLights() {
  const double y = mainView_->frame().height - 28;
  const lw::WindowButton buttons[] = {lw::WindowButton::kClose, lw::WindowButton::kMiniaturize,
                                      lw::WindowButton::kZoom};
  const double xs[] = {15, 35, 55};
  for (int i = 0; i < 3; ++i) {
    lw::Button& button = mainWindow_->standardButton(buttons[i]);
    // Adds a button only when it is not there yet, so the method can be called again just to move
    // them.
    if (button.parent() != mainView_) mainView_->addSubview(&button);
    const lw::Rect frame = button.frame();
    button.setFrame({xs[i], y, frame.width, frame.height});
  }
}

void AppController::showMainView() {
  if (viewMediator) viewMediator->showMainHtmlView();
}

void AppController::showOrnView() {
  if (viewMediator) viewMediator->showOrnHtmlView();
}

// Each title must still be its key's suffix: "Quit" looks up "qzi.menu.Quit" and is then
// overwritten by the translation, in which {0} becomes the product name. An empty result leaves
// the title as it was. Submenus are handled by recursion, and an empty list ends it.
void AppController::localizeMenu(std::vector<MenuItem>* items) {
  if (!items || items->empty()) return;
  ApplicationContext* context = ApplicationContext::getInstance();
  for (MenuItem& entry : *items) {
    if (entry.separator) continue;
    std::string text = viewMediator ? viewMediator->getLocalizedString("qzi.menu." + entry.title) : "";
    KIVAUtils::StringUtils::Replace(text, "{0}", context->configXml.getProductName());
    // A submenu shows its item's title: one assignment names both.
    if (!text.empty()) entry.title = text;
    localizeMenu(&entry.submenu);
  }
}

void AppController::localizeMainMenu() {
  auto& app = lw::Application::shared();
  // This is a copy, so the translated titles take effect only when it is set as the menu again.
  std::vector<MenuItem> items = app.mainMenu();
  localizeMenu(&items);
  app.setMainMenu(std::move(items));
}

void AppController::showOrnType3Window() {
  mainWindow_->hide();
  if (!ornType3Window_) return;
  ornType3Window_->orderFront();
  ornType3Window_->makeKey();
}

// Undoes showOrnType3Window(): the main window comes back to the front and takes the keyboard.
void AppController::hideOrnType3Window() {
  if (ornType3Window_) ornType3Window_->hide();
  mainWindow_->orderFront();
  mainWindow_->makeKey();
}

}  // namespace webinstaller
