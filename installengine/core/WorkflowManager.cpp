#include "installengine/core/WorkflowManager.h"

WorkflowManager::WorkflowManager(ConfigXml*, ApplicationMode, MessageGateway* gateway,
                                 AnalyticsManager*, ESDMetaData*)
    : WorkFlowBase(gateway) {}

WorkflowManager::~WorkflowManager() { joinWorkflow(); }

void WorkflowManager::runWorkFlowThread() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return uiLoaded_; });
  }
  if (messageGateway->isActive()) sendMessage(MessageTarget::OtherProcess, "quit", "");
  sendMessage(MessageTarget::View, "quit", "");
}

void WorkflowManager::handleMessage(const std::string& name, const std::string&) {
  if (name != "UILoaded") return;
  std::lock_guard<std::mutex> hold(mutex_);
  uiLoaded_ = true;
  changed_.notify_all();
}
