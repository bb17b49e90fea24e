#pragma once
// The analytics ingest service on the simulator: POST /ingest/ (the install
// engine's client) or /ingest (the analytics SDK) with a JSON body. Every
// request (body, query, headers) is kept; the answer is the status queued
// with queueStatuses, one per post, then the default status (200), with a
// small JSON body and an "x-request-id" ("sim-<n>", n counting posts from
// 1). A 503 or 429 carries "retry-after" (setRetryAfter, 30 s by default). Once API
// keys are accepted with acceptApiKeys, a post whose "x-api-key" is none of
// them gets 403.
//
// A body sent with "content-encoding: gzip" is inflated: inflated() gives
// each post's headers and body as the service reads them (a body that does
// not inflate is kept as sent, and marked so).
//
// hold() makes posts wait inside the service until release() (or for at
// most a minute), so a test can keep a sender busy while it queues more.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testing/services-sim/ServicesSimulator.h"

namespace lumora::standins::sim {

inline constexpr const char* kIngestPath = "/ingest/";
inline constexpr const char* kSdkIngestPath = "/ingest";

class IngestService {
 public:
  // Adds the route to `simulator`; the route may outlive this object.
  explicit IngestService(ServicesSimulator& simulator);
  ~IngestService();  // releases held posts

  void setDefaultStatus(int status);
  void queueStatuses(const std::vector<int>& statuses);
  void setRetryAfter(const std::string& value);
  void acceptApiKeys(const std::set<std::string>& keys);
  void hold();
  void release();
  // The posts received, oldest first (a held post is received already).
  std::vector<RecordedRequest> received() const;
  struct Post {
    Fields headers;
    std::string body;       // inflated when it came gzip-encoded
    bool inflated = false;  // it was gzip-encoded and inflated whole
  };
  std::vector<Post> inflated() const;
  void clear();

  struct State {
    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    int fallback = 200;
    std::deque<int> queued;
    std::string retryAfter = "30";
    std::set<std::string> apiKeys;
    int posts = 0;
    std::vector<RecordedRequest> requests;
    std::vector<Post> inflatedPosts;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumora::standins::sim
