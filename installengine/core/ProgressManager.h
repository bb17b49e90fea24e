#pragma once
// Turns the progress figures reaching the workflow (a product's progress from
// the worker or the package download, the desktop app's from the worker) into
// one overall percentage with an estimate of the minutes left, sent to the
// view as "updateProgress". In web-install mode it also reports the start and
// the end of the worker's download to analytics.
//
// Reports come from four threads (the view's, the pipe listener's, the
// workflow's and the package download's): one lock keeps each whole.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "installengine/core/ApplicationMode.h"
#include "installengine/core/ProductList.h"
#include "installengine/core/WorkflowAnalytics.h"

class MessageGateway;

class ProgressManager {
 public:
  // Seconds since the epoch.
  using Clock = std::function<int64_t()>;

  // None of the arguments is owned.
  ProgressManager(ApplicationMode mode, MessageGateway* gateway,
                  installengine::WorkflowAnalytics* analytics, installengine::ProductList* metaData);

  // -1 in a percentage: the report is not of that kind. `data` is the
  // progress message that came with it (may be empty).
  void normalizeAndUpdateProgress(int productPercent, int desktopAppPercent, const std::string& data);
  void trackProgressForAnalytics(const std::string& data);

  // Replaces the wall clock (tests).
  void setClock(Clock clock);

 private:
  void trackLocked(const std::string& data);

  ApplicationMode mode;
  installengine::WorkflowAnalytics* analytics;
  MessageGateway* gateway;
  installengine::ProductList* metaData;
  int64_t startTime = 0;
  int minutesLeftMin = 10000;
  int minutesLeftMax = 10002;
  float desktopAppShare = 0.3f;
  bool noDesktopAppProgress = true;
  int lastDownloadPercent = -1;
  int maxProgress = 0;

  Clock clock;
  // Recursive: the view may answer a report on the reporting thread.
  std::recursive_mutex mutex;
};
