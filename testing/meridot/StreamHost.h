#pragma once
// A host program for the analytics SDK's HTTP callbacks that performs each
// request for real over platform/http's HttpStream, on a thread per
// request: it reads the request through the SDK's entries, sends it, and
// reports status, headers, body and completion (1 with the stream error as
// message when the exchange fails, 4 after a cancel).

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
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
  void run(uint64_t id, std::shared_ptr<Exchange> exchange, void* context, int verb,
           std::string url);

  std::mutex mutex_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::shared_ptr<Exchange>> exchanges_;
  std::vector<std::thread> threads_;
};

}  // namespace lumora::testing
