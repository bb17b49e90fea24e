// The half of ViewMediatorUI that drives the application and its windows.

#include <functional>
#include <future>
#include <vector>

#include "installengine/ui/AppController.h"
#include "installengine/ui/ViewMediatorUI.h"
#include "platform/runloop/RunLoop.h"

namespace lp = lumora::platform;
namespace lw = lumora::platform::windows;

namespace {

// Runs `job` on the main thread and waits; directly when already there.
void onMainAndWait(const std::function<void()>& job) {
  lp::RunLoop& main = lp::RunLoop::main();
  // Without this test a call from the main thread would wait for a job that only the same blocked
  // thread can run, and would hang.
  if (main.isCurrent()) {
    job();
    return;
  }
  std::promise<void> done;
  // job and done are captured by reference, which works because the caller stays in this function
  // until the job has run.
  main.post([&] {
    job();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace

// The controller must exist and know its mediator before the loop starts. The launch notice is
// posted first and runs once run() begins. The handlers hold a raw pointer, so controller_ must
// keep its object for as long as they can be called.
void ViewMediatorUI::initializeAndRunMessageLoop() {
  lw::Application& application = lw::Application::shared();
  controller_ = std::make_unique<AppController>();
  AppController* controller = controller_.get();
  controller->initViewMediator(this);
  application.setShouldTerminate([controller] { return controller->applicationShouldTerminate(); });
  application.setWillTerminate([controller] { controller->applicationWillTerminate(); });
  lp::RunLoop& main = lp::RunLoop::main();
  main.post([controller] { controller->applicationDidFinishLaunching(); });
  main.run();
}

void ViewMediatorUI::createMainWindowObject() {
  if (controller_) mainParentView_ = controller_->mainView();
}

void ViewMediatorUI::bringApplicationToFront() {
  onMainAndWait([this] {
    if (lw::Window* window = getMainWindow()) {
      window->makeKey();
      window->orderFront();
    }
  });
}

void ViewMediatorUI::showMainWindow() {
  if (lw::Window* window = getMainWindow()) window->setTitle(getMainWindowTitle());
  onMainAndWait([this] {
    if (!controller_) return;
    // The menu is a local copy, so the translated entries take effect only through setMainMenu.
    std::vector<lw::MenuItem> menu = lw::Application::shared().mainMenu();
    controller_->localizeMenu(&menu);
    lw::Application::shared().setMainMenu(std::move(menu));
  });
  bringApplicationToFront();
  // Comes last because handleMessage drops what arrives before the UI counts as loaded.
  setUILoaded();
}

void ViewMediatorUI::createOrnType3WindowObject() {
  if (!controller_) return;
  ornType3ParentView_ = controller_->ornType3MainView();
  if (lw::Window* window = controller_->ornType3Window())
    window->setTitle(getLocalizationStringForKey("Type3WindowTitle"));
}

void ViewMediatorUI::showOrnType3Window() {
  // Posted without waiting, so the window may appear after this call returns. controller_ is
  // tested when the job runs, not when it is posted.
  lp::RunLoop::main().post([this] {
    if (controller_) controller_->showOrnType3Window();
  });
}

void ViewMediatorUI::hideOrnType3Window() {
  lp::RunLoop::main().post([this] {
    if (controller_) controller_->hideOrnType3Window();
  });
}

void ViewMediatorUI::quitApplication() {
  lp::RunLoop::main().post([] { lw::Application::shared().terminate(); });
}

// Null until initializeAndRunMessageLoop has made the controller, so callers test the result.
lw::Window* ViewMediatorUI::getMainWindow() {
  return controller_ ? &controller_->window() : nullptr;
}
