#pragma once
// The launcher's process-wide object: the log target, the session record,
// the state machine and the view mediator, torn down in a fixed order.

#include <memory>
#include <string>

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "launcher/app/WorkflowManager.h"
#include "utility/LogTargetDefault.h"

class ApplicationFacade {
 public:
  static constexpr const char* kVersion = "5.9.0.373";

  static ApplicationFacade* getInstance();
  // Joins the workflow's threads, destroys the singleton, clears the pointer.
  static void closeApplicationFacade();

  QBTSessionProxy* getCurrentSessionProxy() { return &session_; }
  ViewMediator* getCurrentSessionViewMediator() { return &mediator_; }
  launcher::WorkflowManager* getWorkflowManager() { return &workflow_; }

  bool initApplicationFacade();
  // Why initApplicationFacade failed, in words for the person who started
  // the launcher; empty after a success.
  const std::string& initFailure() const { return initFailure_; }
  bool startWorkflowManagerThread();
  bool shouldLaunchQBTAsZQZLauncher();

  // Filled by WorkflowManager::setZQZVersions.
  std::string installedZQZVersion;

 private:
  ApplicationFacade();
  ~ApplicationFacade();
  ApplicationFacade(const ApplicationFacade&) = delete;
  ApplicationFacade& operator=(const ApplicationFacade&) = delete;

  kiva::LogTargetDefault logTarget_;
  QBTSessionProxy session_;
  launcher::WorkflowManager workflow_;
  ViewMediator mediator_;
  std::unique_ptr<kiva::Logger> logger_;
  std::string initFailure_;
};
