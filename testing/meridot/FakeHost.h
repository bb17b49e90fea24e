#pragma once
// A scriptable host program for the analytics SDK's HTTP callbacks: it takes
// each request the SDK sends, reads its headers and body through the SDK's
// entries and answers it as its Answer says: synchronously (the whole
// exchange inside the send call), asynchronously (on a thread of its own),
// or not at all (kManual, or an Answer that does not complete) so the test
// drives the entries itself. Cancels are answered with the Answer's code.
//
// Only the SDK's C interface is used. The callbacks find their host through
// the session handle and ignore hosts already destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analytics/meridot-ingest/api/MeridotHttp.h"

namespace lumora::testing {

class FakeHost {
 public:
  enum class Mode { kSynchronous, kAsynchronous, kManual };
  using Fields = std::vector<std::pair<std::string, std::string>>;
  using Chunks = std::vector<std::pair<uint64_t, std::string>>;

  struct Answer {
    int sendResult = 0;          // non-zero refuses the request
    bool zeroRequestId = false;  // accepts without writing an id
    bool readRequest = true;     // pull headers, length and body first
    uint32_t headerCapacity = 64;
    std::string statusLine = "HTTP/1.1 200 OK";
    int status = 200;
    std::string reason = "OK";
    Fields headers;
    Chunks chunks;          // delivered in this order (any offsets, repeats)
    bool completes = true;  // false: pending until complete()
    int result = 0;         // the completion's meridot_http_error
    std::string message;
    int cancelResult = 0;      // the cancel callback's answer
    bool endOnCancel = true;   // a cancel answered 0 ends the request with 4
  };
  // `body` as chunks of `size` bytes in order (one chunk when 0).
  static Chunks inOrder(const std::string& body, size_t size = 0);

  struct Seen {
    int verb = -1;
    std::string url;
    unsigned long constant = 0;
    uint64_t id = 0;
    void* context = nullptr;
    uint32_t headerCount = 0;
    Fields headers;  // as the SDK wrote them
    uint64_t bodyLength = 0;
    std::string body;
  };

  explicit FakeHost(Mode mode = Mode::kSynchronous);
  ~FakeHost();  // ends its threads (each finishes its exchange first)
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Registers the four callbacks; the new-session callback gives this host.
  void install();
  // Empties the four callback slots.
  static void uninstall();
  void* session() { return this; }

  void setAnswer(const Answer& answer);
  std::vector<Seen> requests() const;
  std::vector<uint64_t> cancels() const;
  int sessionsCreated() const;
  int sessionsDeleted() const;
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool waitForCancels(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // For requests it holds: the context, what `answer` says of the response
  // (status, headers, chunks), and the completion (once per request).
  void* context(uint64_t id) const;
  void respond(uint64_t id, const Answer& answer);
  void complete(uint64_t id, int result, const std::string& message = "");
  // Requests not completed yet, by id.
  std::vector<uint64_t> pending() const;

  // The callbacks (public for hosts built on this one).
  static void* newSession();
  static void deleteSession(void* session);
  static int sendRequest(void* session, meridot_http_verb verb, const char* url, unsigned long constant,
                         void* context, unsigned long* requestId);
  static int cancelRequest(void* session, unsigned long requestId);

 private:
  struct Held {
    void* context = nullptr;
    bool ended = false;
  };
  Seen readRequest(void* context, const Answer& answer);
  void perform(uint64_t id, Answer answer);
  // True when this call ended the request (the first one does).
  bool claimEnd(uint64_t id);

  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_;
  uint64_t nextId_ = 1;
  std::vector<Seen> seen_;
  std::vector<uint64_t> cancels_;
  std::map<uint64_t, Held> held_;
  std::vector<std::thread> threads_;
  int created_ = 0;
  int deleted_ = 0;
};

}  // namespace lumora::testing
