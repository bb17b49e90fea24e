/*
 * Creates the shared context on the first GetInstance call and frees it in DestroyInstance. No
 * lock guards the pointer.
 */
#include "videoplayer/ApplicationContext.h"

#include "utility/LogHooks.h"
#include "videoplayer/ViewMediator.h"
#include "videoplayer/WindowController.h"

using videoplayer::ApplicationContext;

namespace {
ApplicationContext* gContext = nullptr;
}

ApplicationContext* ApplicationContext::GetInstance() {
  if (!gContext) gContext = new ApplicationContext();
  return gContext;
}

bool ApplicationContext::InstanceExists() { return gContext != nullptr; }

// Deleting null does nothing, so this may be called without an instance. Clearing the pointer lets
// a later GetInstance build a new context with empty fields.
void ApplicationContext::DestroyInstance() {
  delete gContext;
  gContext = nullptr;
}

ApplicationContext::ApplicationContext() {
  KIVAUtils::UtilLog(nullptr, 30, "ApplicationContext", "ApplicationContext::Constructor()");
  windowController_ = std::make_unique<WindowController>();
  viewMediator_ = std::make_unique<ViewMediator>();
}

ApplicationContext::~ApplicationContext() {
  KIVAUtils::UtilLog(nullptr, 30, "ApplicationContext", "ApplicationContext::Destructor()");
  // The page goes before the window that holds it.
  viewMediator_.reset();
  windowController_.reset();
}
