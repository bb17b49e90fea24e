#pragma once
// A host program for the analytics SDK's HTTP callbacks that performs each
// request for real over platform/http's HttpStream, on worker threads it
// keeps for its life (a new one only when every worker is busy, so
// back-to-back requests run on one thread over one kept-alive connection):
// it reads the request through the SDK's entries, sends it, and reports
// status, headers, body and completion (1 with the stream error as message
// when the exchange fails, 4 after a cancel).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-ingest/api/MeridotHttp.h"

namespace lumora::platform::http {
class HttpStream;
}

namespace lumora::testing {

class StreamHost {
 public:
  StreamHost();
  ~StreamHost();  // cancels what runs and waits for its threads
  StreamHost(const StreamHost&) = delete;
  StreamHost& operator=(const StreamHost&) = delete;

  // Registers the four callbacks; the new-session callback gives this host.
  void install();

  // Worker threads started so far.
  size_t threadsStarted() const;

 private:
  struct Exchange {
    std::shared_ptr<platform::http::HttpStream> stream;
    std::atomic<bool> cancelled{false};
  };
  static void* newSession();
  static void deleteSession(void* session);
  static int sendRequest(void* session, meridot_http_verb verb, const char* url, unsigned long,
                         void* context, unsigned long* requestId);
  static int cancelRequest(void* session, unsigned long requestId);
  struct Job {
    uint64_t id;
    std::shared_ptr<Exchange> exchange;
    void* context;
    int verb;
    std::string url;
  };
  static constexpr unsigned kMaxHeaders = 64;
  void work();
  void run(uint64_t id, std::shared_ptr<Exchange> exchange, void* context, int verb,
           std::string url, std::vector<meridot_http_request_header>& entries);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::shared_ptr<Exchange>> exchanges_;
  std::deque<Job> jobs_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumora::testing
