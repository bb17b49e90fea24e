#pragma once
// The process-wide sender of the analytics ingest service: queued events of
// one API key go out together as one JSON post, with one repeat a second
// after a failure. Programs reach it through the ingest* functions of
// installengine/db/Ingest.h.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "installengine/db/IngestEvent.h"
#include "utility-services/events/AnalyticsManager.h"

namespace AnalyticsFramework {

// The service's host names are settings: the property list kIngestHostsPlist
// under the system root, keys "Stage" and "Production"; each a plain host
// name (optionally with ":port"). Missing or empty keys keep the build's
// defaults (installengine/db/CMakeLists.txt).
inline constexpr const char* kIngestHostsPlist = "/private/var/db/lumora/IngestHosts.plist";
inline constexpr const char* kIngestServicePath = "/ingest/";

// "https://" and the stage host for environment 1, else the production host.
std::string ingestServiceAddress(Ingest_Environment environment);

class IngestManager : public AnalyticsManager {
 public:
  static IngestManager* getInstance();
  static void destroyInstance();

  // Stores the logger (a kiva::AbstractLogger*, or null) and the
  // environment, picks the service address and starts the worker thread;
  // null credentials stay as they were.
  int init(void* logger, Ingest_Environment environment, const char* proxyUser,
           const char* proxyPassword);
  // Null stores the empty text: requests then carry no "Authorization".
  int setAccessToken(const char* token);
  int createEvent(const char** outHandle, const char* project, const char* ingestType);
  // Posts every record with an API key in one body (the last record's key).
  int sendEvents(const std::vector<AnalyticsData*>& records) override;
  // Sends what is queued, then stops the worker thread.
  int shutDown();

  std::string accessToken() const;
  Ingest_Environment environment() const;

 private:
  IngestManager();
  ~IngestManager() override;

  mutable std::mutex lock_;  // token and environment
  std::string accessToken_;
  Ingest_Environment environment_ = 0;
};

}  // namespace AnalyticsFramework
