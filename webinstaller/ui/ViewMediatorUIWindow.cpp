// The UI mediator's window work: the application's run, the translations,
// the main window shown, hidden, raised, dragged and zoomed through the
// application delegate, and the window's frame for the desktop app.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "platform/runloop/RunLoop.h"
#include "utility/FileUtils.h"
#include "utility/JsonReading.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/QBTIngestWrapper.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace lw = lumora::platform::windows;
using lumora::platform::RunLoop;

namespace webinstaller {
namespace {

constexpr const char* kComponent = "ViewMediatorUI";
constexpr const char* kMacComponent = "ViewMediatorUIMac";

// Runs `job` on the main thread and waits until it is done.
void onMainAndWait(const std::function<void()>& job) {
  if (RunLoop::main().isCurrent()) {
    job();
    return;
  }
  std::promise<void> done;
  RunLoop::main().post([&] {
    job();
    done.set_value();
  });
  done.get_future().wait();
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  text = content.str();
  return true;
}

bool isFile(const std::string& path) {
  std::ifstream in(path);
  return static_cast<bool>(in);
}

}  // namespace

std::string ViewMediatorUI::resourcesFolder() const {
  if (!resourcesFolder_.empty()) return resourcesFolder_;
  std::string bundle;
  // No bundle, no pages: an empty folder rather than "/Contents/Resources".
  if (!KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_APP_PATH, bundle)) return "";
  return bundle + "/Contents/Resources";
}

int ViewMediatorUI::initializeAndRunMessageLoop() {
  auto& app = lw::Application::shared();
  // Out of sight while it becomes a foreground program, then in front.
  app.hide();
  app.setActivationPolicy(lw::Application::ActivationPolicy::kRegular);
  app.activate();
  if (!appController_) {
    ownedController_ = std::make_unique<AppController>();
    appController_ = ownedController_.get();
  }
  appController_->viewMediator = this;
  appController_->install();

  // The delegate's launch, then the application's loop.
  struct Launch : lw::Application::Delegate {
    AppController* controller;
    bool openFile(const std::string&) override { return false; }
    void didFinishLaunching() override { controller->applicationDidFinishLaunching(); }
  } launch;
  launch.controller = appController_;
  app.setDelegate(&launch);
  char program[] = "Install";
  char* argv[] = {program, nullptr};
  // This thread is the main thread from the launch on: a page that reports
  // while it loads (inside the launch) runs its main-thread work here at once
  // instead of waiting for a loop that has not started.
  RunLoop::main().runOnce(std::chrono::milliseconds(0));
  const int result = app.run(1, argv);
  app.setDelegate(nullptr);
  return result;
}

void ViewMediatorUI::getLocalizationFileContent(std::string& locale) {
  const std::string folder = resourcesFolder() + "/translations/";
  std::string path = folder + locale + ".json";
  if (!isFile(path)) {
    // The caller passes the context's own locale: it changes with it.
    locale = "en_US";
    path = folder + locale + ".json";
    if (!isFile(path)) return;
  }
  std::string text;
  if (!readFile(path, text)) return;
  localizationText_ = text;
  Json::Value parsed;
  if (KIVAUtils::parseJsonText(KIVAUtils::olderReaderSettings(), localizationText_, parsed) && parsed.isObject()) localizationDictionary_ = parsed;
}

void ViewMediatorUI::showMainView() {
  onMainAndWait([this] {
    if (appController_) appController_->showMainView();
  });
}

void ViewMediatorUI::showOrnView() {
  onMainAndWait([this] {
    if (appController_) appController_->showOrnView();
  });
}

void ViewMediatorUI::showMainWindow(const std::string& title) {
  Window* window = getMainWindow();
  if (!window) return;
  onMainAndWait([&] {
    window->setTitle(title);
    appController_->localizeMainMenu();
    window->makeKey();
    appController_->adjustTrafficLights();
  });
}

void ViewMediatorUI::hideMainWindow() {
  Window* window = getMainWindow();
  if (!window) return;
  onMainAndWait([window] { window->hide(); });
}

void ViewMediatorUI::quitApplication() {
  if (RunLoop::main().isCurrent())
    lw::Application::shared().terminate();
  else
    RunLoop::main().post([] { lw::Application::shared().terminate(); });
}

void ViewMediatorUI::bringApplicationToFront() {
  onMainAndWait([this] {
    lw::Application::shared().activate();
    if (Window* window = getMainWindow()) window->makeKey();
  });
}

ViewMediatorUI::Window* ViewMediatorUI::getMainWindow() {
  return appController_ ? appController_->window() : nullptr;
}

void ViewMediatorUI::OnTopNavDragStart() {
  wxmLog(kiva::INFO, kMacComponent, "", "OnTopNavDragStart()");
  // The press went to the page, not to a title bar: the window follows the
  // pointer from where it is now until the button is released.
  if (Window* window = getMainWindow()) window->beginMoveDrag();
}

void ViewMediatorUI::onTopNavDoubleClick() {
  if (Window* window = getMainWindow()) window->zoom();
}

void ViewMediatorUI::onQzLogoClick() {
  QBTIngestWrapper* ingest = QBTIngestWrapper::getInstance();
  ingest->sendEvent("", ingest->getCurrentSubcategory(), "click", "qzlogo", "");
}

int ViewMediatorUI::getWindowX() {
  Window* window = getMainWindow();
  return window ? static_cast<int>(std::trunc(window->frame().x)) : 0;
}

int ViewMediatorUI::getWindowY() {
  Window* window = getMainWindow();
  return window ? static_cast<int>(std::trunc(window->frame().y)) : 0;
}

int ViewMediatorUI::getWindowWidth() {
  Window* window = getMainWindow();
  return window ? static_cast<int>(std::trunc(window->frame().width)) : 0;
}

int ViewMediatorUI::getWindowHeight() {
  Window* window = getMainWindow();
  return window ? static_cast<int>(std::trunc(window->frame().height)) : 0;
}

std::string ViewMediatorUI::getWindowDimensionsArgument() {
  Window* window = getMainWindow();
  const bool zoomed = window && window->zoomed();
  return "--dims=" + std::to_string(getWindowX()) + ":" + std::to_string(getWindowY()) + ":" +
         std::to_string(getWindowWidth()) + ":" + std::to_string(getWindowHeight()) + ":" + (zoomed ? "1" : "0");
}

}  // namespace webinstaller
