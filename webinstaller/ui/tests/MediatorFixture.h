#pragma once
// The UI mediator's tests on the headless backend: a `Mediator` (a
// ViewMediatorUI of the test's) in the context, a resources folder with an
// empty main page, and the application delegate that owns the windows.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dialogs/Dialogs.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "platform/windows/Windows.h"
#include "testing/TempDir.h"
#include "webinstaller/ui/AppController.h"
#include "webinstaller/ui/ViewMediatorUI.h"
#include "webinstaller/ui/tests/WorkflowFixture.h"

namespace webinstaller::testing {

template <class Mediator>
class MediatorTestOf : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    // This thread is the main thread.
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    lumora::platform::windows::Application::shared().reset();
    lumora::platform::dialogs::headless::reset();
    lumora::platform::webview::headless::reset();
    ui = new Mediator();
    context->viewMediator = makeOwned<ViewMediatorBase>(ui);
    resources = resourcesRoot.path() + "/Contents/Resources";
    writeFile(resources + "/resources/index.html", "<html></html>");
    ui->setResourcesFolder(resources);
    controller = std::make_unique<AppController>();
    ui->setAppController(controller.get());
    controller->viewMediator = ui;
    controller->install();
  }
  void TearDown() override {
    context->quitRequested = true;
    controller.reset();
    lumora::platform::windows::Application::shared().reset();
    WorkflowTest::TearDown();
  }

  static void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }

  lumora::testing::TempDir resourcesRoot;
  std::string resources;
  Mediator* ui = nullptr;
  std::unique_ptr<AppController> controller;
};

}  // namespace webinstaller::testing
