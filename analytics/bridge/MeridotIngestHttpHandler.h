#pragma once
// The host side of the analytics SDK's HTTP: each SDK request is pulled
// through the SDK's entries, sent synchronously with the utility library's
// HTTP connector inside the send callback, and reported back before the
// callback returns. Consecutive failures are spaced out (1 s per earlier
// failure, at most 10 s). The bridge also posts its failure events here.
//
// A host's teardown (the SDK's flush and exit wait for every request in
// flight) is bounded by a TeardownBound: a service that stopped answering
// must not hold the program's end for the connector's time-out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "analytics/meridot-ingest/api/MeridotHttp.h"

struct MeridotRequestData {
  MeridotRequestData(meridot_http_verb verb, std::string url, void* session, void* context)
      : verb(verb), url(std::move(url)), session(session), context(context) {}
  meridot_http_verb verb;
  std::string url;
  void* session;
  void* context;
  std::string method;
  std::map<std::string, std::string> headers;
  std::string body;
};

class MeridotIngestHttpHandler {
 public:
  // The services answer the SDK with small JSON; a longer answer fails.
  static constexpr size_t kMaxAnswerBytes = 1u << 20;

  // While one lives, a request runs at most `bound` past the later of its
  // own start and the bound's, and is then cut: the SDK sees it cancelled
  // and keeps its events stored for the next run. Once one was cut, later
  // requests are cut before they go out and failures are no longer spaced
  // out. Requests run as usual again once the last bound has ended.
  class TeardownBound {
   public:
    explicit TeardownBound(std::chrono::milliseconds bound);
    ~TeardownBound();
    TeardownBound(const TeardownBound&) = delete;
    TeardownBound& operator=(const TeardownBound&) = delete;

   private:
    void watch();
    bool stop_ = false;  // under the teardown state's lock
    std::thread watcher_;
  };

  static MeridotIngestHttpHandler* GetInstance();
  // Safe while a request runs: that request keeps its handler until it ends.
  static void Finalize();

  void setProxyAuthentication(const std::string& user, const std::string& password);
  meridot_http_error sendMeridotEvent(MeridotRequestData& data, const bool& direct);

  // The four callbacks the bridge registers with the SDK.
  static void* newSessionCallback();
  static void deleteSessionCallback(void* session);
  static int sendRequestCallback(void* session, meridot_http_verb verb, const char* url,
                                 unsigned long constant, void* context,
                                 unsigned long* requestId);
  static int cancelRequestCallback(void* session, unsigned long requestId);

  // For tests: whole seconds now, and the spacing's sleep in milliseconds.
  using Clock = std::function<int64_t()>;
  using Sleep = std::function<void(uint64_t)>;
  void setClockForTesting(Clock clock, Sleep sleep);
  // For tests: the connector's time-out in seconds (30 unless set).
  void setTimeoutForTesting(int32_t seconds);

  ~MeridotIngestHttpHandler();

 private:
  MeridotIngestHttpHandler();
  static std::shared_ptr<MeridotIngestHttpHandler> current();

  bool getHttpRequestData(MeridotRequestData& data);
  bool getRequestType(MeridotRequestData& data);
  bool getRequestHeaders(MeridotRequestData& data);
  bool getRequestBody(MeridotRequestData& data);
  bool sendHttpRequest(MeridotRequestData& data, bool direct);
  void sendRequestCompleteEvents(int result, long status,
                                 const std::map<std::string, std::string>& headers,
                                 const std::string& body, MeridotRequestData& data);

  std::mutex mutex_;  // guards the fields below
  int m_iFailureCount = 0;
  int64_t m_tLastFailureTime = 0;
  std::string m_strProxyUser;
  std::string m_strProxyPassword;  // never logged
  Clock clock_;
  Sleep sleep_;
  int32_t timeout_ = 30;
};
