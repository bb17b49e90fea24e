/*
 * Serves the SDK's HTTP callbacks and the bridge's own posts. A request enters through
 * sendRequestCallback, is pulled from the SDK as type, headers and body, is sent by a blocking
 * connector call, and is answered through the SDK's response entries on the same thread before the
 * callback returns. Three locks split the state: one for the singleton pointer, one per handler
 * for its settings and failure spacing, and one for the process-wide Teardown record. The Teardown
 * mutex may be taken while a handler's mutex_ is held, so the reverse order must not be
 * introduced. While a TeardownBound lives, its watcher thread cuts overdue requests through that
 * record.
 */
#include "analytics/bridge/MeridotIngestHttpHandler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <thread>
#include <vector>

#include "platform/http/LocalPort.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"

namespace {

const char kModuleName[] = "KIVAUtils";
const char kComponent[] = "MeridotIngestHttpHandler";
constexpr unsigned kHeaderRecords = 64;
constexpr unsigned long long kBodyChunk = 20480;
constexpr int kMaxFailures = 10;

// Without an installed log hook the message is dropped.
template <typename... Args>
void logError(const char* format, Args... args) {
  if (kivaUtilsLogMessageFnPtr)
    kivaUtilsLogMessageFnPtr(50, kModuleName, kComponent, "", "", format, args...);
}

// Guards only the pointer below; the handler's own fields have their own mutex.
std::mutex g_instanceMutex;
std::shared_ptr<MeridotIngestHttpHandler> g_instance;  // s_pInstance

// The SDK's side speaks UTF-8 and the connector's side native text, so strings are converted at
// this border in both directions.
std::string toNative(const std::string& text) { return KIVAUtils::StringUtils::UTF8ToNative(text); }
std::string toUTF8(const std::string& text) { return KIVAUtils::StringUtils::NativeToUTF8(text); }

using SteadyClock = std::chrono::steady_clock;

// The requests in flight and the teardown bounds alive, process-wide: a
// request may run on a handler that Finalize has already let go.
struct Teardown {
  std::mutex mutex;
  std::condition_variable wake;
  // A count, since several bounds may overlap; above zero means a teardown is under way.
  int bounds = 0;
  // Start and length of the first of the overlapping bounds; bounds that join later do not change
  // them.
  SteadyClock::time_point since;
  std::chrono::milliseconds bound{0};
  bool cutting = false;  // one was cut: the service does not answer
  struct Running {
    // Borrowed from the stack of sendHttpRequest; the watcher uses it only with the mutex held.
    KIVAUtils::HTTPConnector* connector;
    SteadyClock::time_point start;
    bool cut = false;
  };
  uint64_t tickets = 0;
  std::map<uint64_t, Running> running;
};

Teardown& teardown() {
  static Teardown* state = new Teardown;  // requests may end after static destruction began
  return *state;
}

bool tearingDown() {
  Teardown& t = teardown();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.bounds > 0;
}

// The spacing's sleep, which a teardown ends early.
void spacingSleep(uint64_t ms) {
  // The predicate is tested before the first wait, so with a bound already alive this returns at
  // once, and a spurious wake-up does not shorten the spacing.
  Teardown& t = teardown();
  std::unique_lock<std::mutex> lock(t.mutex);
  t.wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return t.bounds > 0; });
}

}  // namespace

MeridotIngestHttpHandler::MeridotIngestHttpHandler()
    : clock_([] {
        // Wall-clock seconds may jump backwards; the spacing treats a negative difference as no
        // time passed.
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
      }),
      sleep_(&spacingSleep) {}

MeridotIngestHttpHandler::TeardownBound::TeardownBound(std::chrono::milliseconds bound) {
  Teardown& t = teardown();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // Only the first bound sets the deadline. One that opens while another lives joins it, and its
    // own length is not used.
    if (t.bounds++ == 0) {
      t.since = SteadyClock::now();
      t.bound = bound;
      t.cutting = false;
    }
  }
  // Wakes requests sleeping out their failure spacing, so that they finish now.
  t.wake.notify_all();
  watcher_ = std::thread([this] {
    // An exception leaving a thread's function would end the process through std::terminate.
    try {
      watch();
    } catch (...) {
    }
  });
}

MeridotIngestHttpHandler::TeardownBound::~TeardownBound() {
  // The mutex is released before the join because the watcher needs it to see stop_ and leave. The
  // count drops only after the join, so the watcher has ended by the time requests run as usual
  // again.
  Teardown& t = teardown();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    stop_ = true;
  }
  t.wake.notify_all();
  if (watcher_.joinable()) watcher_.join();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (--t.bounds == 0) t.cutting = false;
}

// Checks the running requests about every 20 ms until the bound ends. It works on whatever is
// registered at that moment, so requests that start during the teardown are covered too.
void MeridotIngestHttpHandler::TeardownBound::watch() {
  Teardown& t = teardown();
  std::unique_lock<std::mutex> lock(t.mutex);
  while (!stop_) {
    const SteadyClock::time_point now = SteadyClock::now();
    std::vector<std::string> ports;
    for (auto& [ticket, running] : t.running) {
      // With a bound of 2000 ms begun at second 10, a request started at second 9 is cut from
      // second 12 on, and one started at second 11 from second 13 on.
      if (now < std::max(running.start, t.since) + t.bound) continue;
      // Logged once per request, although the cancel message is repeated on later rounds.
      if (!running.cut) logError("Inside TeardownBound, request %llu cut after %lld ms",
                                 static_cast<unsigned long long>(ticket),
                                 static_cast<long long>(t.bound.count()));
      running.cut = true;
      t.cutting = true;
      // The exchange's cancel port exists only while it runs, and a proxy's
      // demand starts a new one: asked again until the request leaves.
      ports.push_back("Cancel Port" + running.connector->getCancelPortGUID());
    }
    if (!ports.empty()) {
      // The messages go out without the lock, so a request that is just ending can take itself off
      // the list meanwhile. Only copied port names are used here, no connector pointer.
      lock.unlock();
      for (const std::string& port : ports) lumora::platform::http::sendLocalPortMessage(port, 1);
      lock.lock();
    }
    t.wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
  }
}

MeridotIngestHttpHandler::~MeridotIngestHttpHandler() = default;

// Hands out an owning reference, so a caller can outlast Finalize. After Finalize the next call
// builds a fresh handler, with no failures counted and no proxy credentials. The private
// constructor rules out make_shared.
std::shared_ptr<MeridotIngestHttpHandler> MeridotIngestHttpHandler::current() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  if (!g_instance) g_instance.reset(new MeridotIngestHttpHandler());
  return g_instance;
}

// The raw pointer owns nothing: it holds only as long as the singleton or some request keeps the
// handler.
MeridotIngestHttpHandler* MeridotIngestHttpHandler::GetInstance() { return current().get(); }

void MeridotIngestHttpHandler::Finalize() {
  // Declared outside the locked block, so that if this was the last reference the handler is
  // destroyed after the mutex is released.
  std::shared_ptr<MeridotIngestHttpHandler> last;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    last.swap(g_instance);
  }
  // A request still running holds its own reference.
}

void MeridotIngestHttpHandler::setProxyAuthentication(const std::string& user,
                                                      const std::string& password) {
  // Both fields change under one lock, so a request never pairs a new user with an old password.
  std::lock_guard<std::mutex> lock(mutex_);
  m_strProxyUser = user;
  m_strProxyPassword = password;
}

void MeridotIngestHttpHandler::setClockForTesting(Clock clock, Sleep sleep) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
  sleep_ = std::move(sleep);
}

void MeridotIngestHttpHandler::setTimeoutForTesting(int32_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeout_ = seconds;
}

// A direct request skips the SDK: the caller has already filled in method, headers and body, and
// the verb is not read. Otherwise `invalid_input` means that the request could not be pulled. A
// failed send still returns `none`, because its outcome reaches the SDK through the completion
// call.
meridot_http_error MeridotIngestHttpHandler::sendMeridotEvent(MeridotRequestData& data,
                                                              const bool& direct) {
  if (!direct && !getHttpRequestData(data)) return meridot_http_error_invalid_input;
  sendHttpRequest(data, direct);
  return meridot_http_error_none;
}

bool MeridotIngestHttpHandler::getHttpRequestData(MeridotRequestData& data) {
  // The order matters: getRequestBody decides by data.method, which getRequestType sets. The first
  // failure stops the chain.
  return getRequestType(data) && getRequestHeaders(data) && getRequestBody(data);
}

bool MeridotIngestHttpHandler::getRequestType(MeridotRequestData& data) {
  switch (data.verb) {
    case meridot_http_verb_put: data.method = "PUT"; return true;
    case meridot_http_verb_post: data.method = "POST"; return true;
    case meridot_http_verb_get: data.method = "GET"; return true;
    case meridot_http_verb_head: data.method = "HEAD"; return true;
  }
  logError("Inside getRequestType, RequestType not supported: %d", static_cast<int>(data.verb));
  return false;
}

bool MeridotIngestHttpHandler::getRequestHeaders(MeridotRequestData& data) {
  // Per request: requests on other threads have buffers of their own.
  std::vector<meridot_http_request_header> records(kHeaderRecords);
  unsigned count = 0;
  meridot_http_onRequestHeaders(data.session, records.data(), kHeaderRecords, &count,
                                data.context);
  // A request without any header counts as failed.
  if (count == 0) {
    logError("Inside getRequestHeaders, meridot_http_onRequestHeaders failed");
    return false;
  }
  // The count is capped at the buffer's size. When two records have the same name, emplace keeps
  // the first.
  for (unsigned i = 0; i < count && i < kHeaderRecords; ++i)
    data.headers.emplace(toNative(records[i].name), toNative(records[i].value));
  return true;
}

bool MeridotIngestHttpHandler::getRequestBody(MeridotRequestData& data) {
  // A GET or HEAD carries no body and is sent as it is.
  const bool needsBody = data.method == "POST" || data.method == "PUT";
  unsigned long long length = 0;
  // The length only tells whether there is a body; how much is read is decided by the loop below.
  meridot_http_onRequestBodyLength(data.session, &length, data.context);
  if (length == 0) {
    if (!needsBody) return true;
    logError("Inside getRequestBody, meridot_http_onRequestBody failed");
    return false;
  }
  std::vector<char> buffer(kBodyChunk);
  unsigned long long offset = 0;
  // Reads until the SDK delivers nothing more. If it fills each chunk, a body of 50000 bytes
  // arrives as 20480, 20480 and 9040, read at offsets 0, 20480 and 40960, and the call at offset
  // 50000 ends the loop.
  for (;;) {
    // Reset on each round, so a call that leaves it untouched ends the loop.
    unsigned long long written = 0;
    meridot_http_onRequestBody(data.session, offset, buffer.data(), &written, kBodyChunk,
                               data.context);
    // A count above the chunk size would make the append read past the buffer.
    if (written == 0 || written > kBodyChunk) break;
    data.body.append(buffer.data(), static_cast<size_t>(written));
    offset += written;
  }
  if (data.body.empty() && needsBody) {
    logError("Inside getRequestBody, meridot_http_onRequestBody failed");
    return false;
  }
  return true;
}

// Sends one request, blocking the caller. Returns true only when the connector reports success,
// and false for a failure or a cut.
bool MeridotIngestHttpHandler::sendHttpRequest(MeridotRequestData& data, bool direct) {
  KIVAUtils::HTTPConnector connector;
  KIVAUtils::HTTPRequest request;
  Clock clock;
  Sleep sleep;
  int32_t timeout;
  {
    // Settings are copied under the lock and the lock is dropped before sending, so requests on
    // several threads can run side by side.
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = timeout_;
    if (!m_strProxyUser.empty()) connector.setProxyCredentials(m_strProxyUser, m_strProxyPassword);
    clock = clock_;
    sleep = sleep_;
  }
  request.url = toNative(data.url);
  request.method = data.method;
  request.headers = data.headers;
  request.body = data.body;
  request.timeout = timeout;
  request.maxResponseBytes = kMaxAnswerBytes;
  std::map<std::string, std::string> responseHeaders;
  std::string responseBody;
  Teardown& t = teardown();
  uint64_t ticket = 0;
  bool cut = false;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    // Tested under the same lock that registers the request: it either sees an earlier cut and
    // stays off the network, or is on the list for the watcher.
    if (t.bounds > 0 && t.cutting) {
      cut = true;
    } else {
      ticket = ++t.tickets;
      t.running.emplace(ticket, Teardown::Running{&connector, SteadyClock::now()});
    }
  }
  int result = KIVAUtils::HTTP_CONNECTOR_FAILURE;
  if (!cut) {
    result = connector.sendHTTPRequest(request, responseHeaders, responseBody);
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.running.find(ticket);
    if (it != t.running.end()) {
      // The cut mark wins even over an answer that arrived at the last moment; the SDK then sees
      // the request as cancelled.
      cut = it->second.cut;
      t.running.erase(it);
    }
  }
  if (cut) {
    // Neither an answer nor the service's failure: no spacing, and the SDK
    // keeps what the request carried.
    logError("Inside sendHttpRequest, cut short by the teardown");
    if (!direct)
      meridot_http_onCompletion(data.session, meridot_http_error_cancelled, "", data.context);
    return false;
  }
  const long status = result == KIVAUtils::HTTP_CONNECTOR_SUCCESS ? connector.getHTTPResponseCode() : 0;
  bool ok = result == KIVAUtils::HTTP_CONNECTOR_SUCCESS;
  if (!ok) {
    logError("Inside sendHttpRequest, failed with Error %d", result);
    uint64_t wait = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The first failure after a success does not wait. The tearingDown check takes the Teardown
      // mutex inside mutex_.
      if (m_iFailureCount != 0 && !tearingDown()) {
        // With 3 earlier failures and the last one 1 s ago, waitTime is 3000 and timeDiff 1000, so
        // this request sleeps 2000 ms before it reports its failure.
        const uint64_t waitTime = static_cast<uint64_t>(m_iFailureCount) * 1000;
        const int64_t elapsed = clock() - m_tLastFailureTime;
        const uint64_t timeDiff = elapsed > 0 ? static_cast<uint64_t>(elapsed) * 1000 : 0;
        logError("Inside sendHttpRequest, waitTime %llu, timeDiff %llu",
                 static_cast<unsigned long long>(waitTime),
                 static_cast<unsigned long long>(timeDiff));
        if (timeDiff < waitTime) wait = waitTime - timeDiff;
      }
    }
    // The sleep holds no lock: other requests go on meanwhile.
    if (wait) sleep(wait);
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is read again, as other requests may have changed it during the sleep. It stops at
    // kMaxFailures, which limits the wait to 10 s.
    if (m_iFailureCount == 0) {
      m_iFailureCount = 1;
    } else if (m_iFailureCount < kMaxFailures) {
      ++m_iFailureCount;
    }
    // Taken after the sleep, so the next spacing is measured from the end of this one.
    m_tLastFailureTime = clock();
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    m_iFailureCount = 0;
  }
  if (!direct) sendRequestCompleteEvents(result, status, responseHeaders, responseBody, data);
  return ok;
}

// Reports in the order headers, body, status, completion.
void MeridotIngestHttpHandler::sendRequestCompleteEvents(
    int result, long status, const std::map<std::string, std::string>& headers,
    const std::string& body, MeridotRequestData& data) {
  std::vector<std::string> texts;
  texts.reserve(headers.size() * 2);
  for (const auto& [name, value] : headers) {
    texts.push_back(toUTF8(name));
    texts.push_back(toUTF8(value));
  }
  // The records point into texts, so texts must be complete before any c_str() is taken: a later
  // push_back could move the strings.
  std::vector<meridot_http_response_header> records;
  for (size_t i = 0; i + 1 < texts.size(); i += 2)
    records.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  meridot_http_onResponseHeaders(data.session, records.data(),
                                 static_cast<unsigned>(records.size()), data.context);
  const std::string text = toUTF8(body);
  meridot_http_onResponseBody(data.session, 0, text.data(), text.size(), data.context);

  // An HTTP answer completes with `none` and its real status, so the SDK reads
  // the outcome (retry, pause, stop) from the status; only the connector's own
  // failures complete with `unknown`.
  int code;
  bool answered = true;
  // A result of 503 is passed on as status 503 and completes with `none`, though it still counted
  // as a failure for the spacing. A result of 7 is reported as 408 and completes with `unknown`.
  if (result == KIVAUtils::HTTP_CONNECTOR_SUCCESS) {
    code = static_cast<int>(status);
  } else if (result >= 400 && result <= 599) {
    code = result;
  } else {
    answered = false;
    if (result == 2 || result == 7) code = 408;
    else if (result == 162) code = 507;
    else if (result == KIVAUtils::HTTP_CONNECTOR_PROXY_AUTH_REQUIRED) code = 407;
    else code = 500;
  }
  meridot_http_onResponseStatus(data.session, "HTTP/1.1", code, text.c_str(), data.context);
  if (answered)
    meridot_http_onCompletion(data.session, meridot_http_error_none, "", data.context);
  else
    meridot_http_onCompletion(data.session, meridot_http_error_unknown, text.c_str(), data.context);
}

// The session is the handler's address, but requests do not rely on it for lifetime:
// sendRequestCallback takes its own reference.
void* MeridotIngestHttpHandler::newSessionCallback() { return GetInstance(); }

// Nothing to free, since the session is the shared handler itself.
void MeridotIngestHttpHandler::deleteSessionCallback(void*) {}

int MeridotIngestHttpHandler::sendRequestCallback(void* session, meridot_http_verb verb,
                                                  const char* url, unsigned long, void* context,
                                                  unsigned long* requestId) {
  // Stays in force when an exception ends the request, so nothing is thrown into the SDK and the
  // request id becomes 0.
  meridot_http_error result = meridot_http_error_invalid_input;
  try {
    std::shared_ptr<MeridotIngestHttpHandler> handler = current();
    MeridotRequestData data(verb, toNative(url ? url : ""), session, context);
    result = handler->sendMeridotEvent(data, false);
  } catch (const std::exception& e) {
    logError("Inside sendRequestCallback, exception %s", e.what());
  } catch (...) {
    logError("Inside sendRequestCallback, unknown exception");
  }
  if (requestId) *requestId = result == meridot_http_error_none ? 1 : 0;
  return result;
}

// By the time the SDK has a request id the request is already over, so there is nothing left to
// cancel.
int MeridotIngestHttpHandler::cancelRequestCallback(void*, unsigned long) {
  return meridot_http_error_cancel_ignored;
}
