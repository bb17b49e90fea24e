#pragma once
// A progress window over a session and mediator of the test's own, with the
// built bundle's dictionary and icons; start-up has run. The test's thread
// is the main thread.

#include <functional>
#include <memory>
#include <string>

#include "launcher/app/AppController.h"
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "platform/runloop/RunLoop.h"
#include "platform/windows/Controls.h"

struct ControllerHarness {
  static constexpr const char* kSupportAddress = "https://support.example/install-error";
  static std::string resources() { return std::string(LAUNCHER_BUNDLE) + "/Contents/Resources"; }

  QBTSessionProxy session;
  ViewMediator mediator;
  int workflowStarts = 0;
  // What closing the facade does (the join of the workflow threads).
  std::function<void()> onCloseFacade;
  int facadeCloses = 0;
  std::unique_ptr<AppController> controller;

  ControllerHarness() {
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    lumora::platform::windows::Application::shared().reset();
    lumora::platform::windows::alerts::headless::reset();
    session.utils.initKStringDictOfBundle(LAUNCHER_BUNDLE);
    mediator.bind(&session, &session.utils, &session.viewHandles);
    AppController::Environment environment;
    environment.mediator = [this] { return &mediator; };
    environment.session = [this] { return &session; };
    environment.startWorkflow = [this] { ++workflowStarts; };
    environment.closeFacade = [this] {
      ++facadeCloses;
      if (onCloseFacade) onCloseFacade();
    };
    environment.resourcesFolder = resources();
    environment.supportAddress = kSupportAddress;
    controller = std::make_unique<AppController>(environment);
    controller->awakeFromNib();
  }
  AppController& c() { return *controller; }
};
