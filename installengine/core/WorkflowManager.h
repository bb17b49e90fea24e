#pragma once
// The parent's workflow. For now a shell: it waits until the view has loaded
// and then ends the run, telling the view (and a connected child) to quit.

#include <condition_variable>
#include <mutex>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/WorkFlowBase.h"

class AnalyticsManager;
class ConfigXml;
class ESDMetaData;

class WorkflowManager : public WorkFlowBase {
 public:
  WorkflowManager(ConfigXml* config, ApplicationMode mode, MessageGateway* gateway,
                  AnalyticsManager* analytics, ESDMetaData* metaData);
  ~WorkflowManager() override;

  void runWorkFlowThread() override;
  void handleMessage(const std::string& name, const std::string& data) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool uiLoaded_ = false;
};
