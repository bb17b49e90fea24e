#pragma once
// The process-wide sender of the event-tracking (EVQ) service: one XML
// document per event, posted to the service of the chosen environment, its
// acknowledgement checked. Programs reach it through the evq* functions of
// utility-services/events/EVQ.h.

#include <cstdint>
#include <vector>
#include <string>

#include "utility-services/events/AnalyticsManager.h"

namespace AnalyticsFramework {

typedef int32_t EVQ_Environment;

// The service's host names are settings: the property list kEVQHostsPlist
// under the system root, keys "Development", "QA", "Stage", "Production";
// each a plain host name (optionally with ":port"), the address being
// "https://" and the host. Missing keys keep the built-in defaults.
inline constexpr const char* kEVQHostsPlist = "/private/var/db/lumora/EVQHosts.plist";

struct EVQService {
  std::string address;  // "https://" + host
  std::string path;
};
// The address and path of an environment (1 development, 2 and 3 QA, 4 to 6
// stage, anything else production).
EVQService evqServiceFor(EVQ_Environment environment);

class EVQManager : public AnalyticsManager {
 public:
  static EVQManager* getInstance();
  static void destroyInstance();

  // Stores the logger and the proxy credentials (null ones stay unset), picks
  // the service of the environment and starts the worker thread.
  int init(kiva::AbstractLogger* logger, EVQ_Environment environment, const char* user,
           const char* password);
  int createCAD(const char** outHandle, const char* name, const char* version, const char* prefix);
  // -3 without the out pointer, the code or the sub-code; the other texts may
  // be null.
  int createEvent(const char** outHandle, const char* code, const char* subCode,
                  const char* userGuid, const char* requestedActionCode, const char* userTID,
                  const char* blob);
  // Posts the first record; an event the service does not acknowledge after
  // one repeat counts as not sent.
  int sendEvents(const std::vector<AnalyticsData*>& records) override;
  // Sends what is queued, then stops the worker thread.
  int shutDown();

 private:
  EVQManager();
  ~EVQManager() override;
};

}  // namespace AnalyticsFramework
