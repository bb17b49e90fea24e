#pragma once
// The view of a silent run: it shows nothing and answers every screen at
// once with the choice that lets an unattended run go on, prints progress
// and the exit code on standard output and reports errors to analytics.

#include <string>

#include "installengine/ui/ViewMediatorBase.h"
#include "utility/EventUtils.h"

class ViewMediatorSilent : public ViewMediatorBase {
 public:
  ViewMediatorSilent(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                     AnalyticsManager* analytics, ESDMetaData* metaData);
  ~ViewMediatorSilent() override;

  // Prepares the resources, tells the workflow "UILoaded", then waits for "quit".
  void loadUI() override;
  void handleMessage(const std::string& name, const std::string& data) override;

  void handleError(const std::string& data, const std::string& subcode, ErrorWorkflowType type,
                   bool retryable);
  void updateProgress(const std::string& data);

 private:
  KIVA_Event_t finishEvent;
};
