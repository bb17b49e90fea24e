#pragma once
// The analytics ingest service on the simulator: POST /ingest/ with a JSON
// body. Every request (body, query, headers) is kept; the answer is the
// status queued with queueStatuses, one per post, then the default status
// (200), with a small JSON body.
//
// hold() makes posts wait inside the service until release() (or for at
// most a minute), so a test can keep a sender busy while it queues more.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "standins/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kIngestPath = "/ingest/";

class IngestService {
 public:
  // Adds the route to `simulator`; the route may outlive this object.
  explicit IngestService(ServicesSimulator& simulator);
  ~IngestService();  // releases held posts

  void setDefaultStatus(int status);
  void queueStatuses(const std::vector<int>& statuses);
  void hold();
  void release();
  // The posts received, oldest first (a held post is received already).
  std::vector<RecordedRequest> received() const;
  void clear();

  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    int fallback = 200;
    std::deque<int> queued;
    std::vector<RecordedRequest> requests;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
