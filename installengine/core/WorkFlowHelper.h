#pragma once
// The child's workflow. For now a shell: it connects to its parent and
// serves until "quit".

#include <condition_variable>
#include <mutex>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/WorkFlowBase.h"

class ConfigXml;

class WorkFlowHelper : public WorkFlowBase {
 public:
  WorkFlowHelper(ConfigXml* config, ApplicationMode mode, MessageGateway* gateway);
  ~WorkFlowHelper() override;

  void runWorkFlowThread() override;
  void handleMessage(const std::string& name, const std::string& data) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
};
