#include "installengine/core/WorkFlowHelper.h"

#include "installengine/core/VXBSUtils.h"

WorkFlowHelper::WorkFlowHelper(ConfigXml*, ApplicationMode, MessageGateway* gateway)
    : WorkFlowBase(gateway) {}

WorkFlowHelper::~WorkFlowHelper() { joinWorkflow(); }

void WorkFlowHelper::runWorkFlowThread() {
  if (!messageGateway->connectOverIPC(false)) {
    std::string error;
    getMessageXMLForError(error, 1, false, "", "");
    sendMessage(MessageTarget::OtherProcess, "genericError", error);
    return;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return quit_; });
}

void WorkFlowHelper::handleMessage(const std::string& name, const std::string&) {
  if (name != "quit") return;
  std::lock_guard<std::mutex> hold(mutex_);
  quit_ = true;
  changed_.notify_all();
}
