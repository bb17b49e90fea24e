#pragma once
// The utility library's synchronous HTTP client: one request per call, sent
// on the calling thread, with the machine's proxy settings, proxy
// authentication from stored credentials, gzip inflation and request and
// response logging (secret header values masked, queries cut from addresses).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace KIVAUtils {

// The result of sendHTTPRequest: one of these, or an HTTP status 400 to 599
// (other than 407) as itself.
enum HTTPConnectorResponse : int32_t {
  HTTP_CONNECTOR_SUCCESS = 0,
  HTTP_CONNECTOR_TIMEOUT = 2,
  HTTP_CONNECTOR_INVALID_ARGUMENTS = 4,
  HTTP_CONNECTOR_FAILURE = 5,
  HTTP_CONNECTOR_POSIX_ERROR = 65,  // also Mac OS status and Mach domains
  HTTP_CONNECTOR_NETDB_ERROR = 66,
  HTTP_CONNECTOR_NETSERVICES_ERROR = 67,
  HTTP_CONNECTOR_HTTP_ERROR = 68,
  HTTP_CONNECTOR_SYSTEM_CONFIGURATION_ERROR = 69,
  HTTP_CONNECTOR_OTHER_ERROR = 70,  // TLS codes other than the three below, other domains
  HTTP_CONNECTOR_TLS_UNKNOWN_ROOT = 97,   // -9812
  HTTP_CONNECTOR_TLS_NO_ROOT = 98,        // -9813
  HTTP_CONNECTOR_TLS_CERT_EXPIRED = 99,   // -9814
  HTTP_CONNECTOR_PROXY_AUTH_REQUIRED = 190,
  HTTP_CONNECTOR_PROXY_AUTH_FAILED = 191,
};

struct HTTPRequest {
  std::string url;     // scheme, host and optional leading path; required
  std::string path;    // appended after the port; may hold a query
  std::string method;  // "GET", "POST", "PUT", ...; required
  std::map<std::string, std::string> headers;  // sent after the defaults, in key order
  std::string body;    // sent only with "PUT" and "POST"
  int32_t timeout = 30;  // seconds one exchange may take
  int32_t port = 0;      // 0: none; else ":" and the number after `url`
  bool compression = false;  // advertise gzip
  // The web installer's service requests: a header with an empty value goes
  // out empty instead of being left out, and a body goes with any method.
  bool sendEmptyHeaders = false;
  bool bodyWithAnyMethod = false;
  // The largest answer body kept, before and after gzip inflation. A longer
  // answer ends the exchange as a stream error (65); one that inflates past
  // it fails as an unzip error (5). The services' answers are far smaller.
  size_t maxResponseBytes = kDefaultMaxResponseBytes;
  static constexpr size_t kDefaultMaxResponseBytes = 16u << 20;
};

class URLUtils {
 public:
  // Appends the pairs (key order, equal keys in insertion order) as "?k=v" or
  // "&k=v" before any "#" fragment, unencoded.
  static std::string addQueryParamsToUrl(const std::string& url,
                                         const std::multimap<std::string, std::string>& params);
};

// The completion of SendHTTPRequestAsync: the send's result, the response
// headers and body, and the caller's user data. Runs on the request thread.
typedef void (*HTTPAsyncCallback)(int32_t status,
                                  const std::map<std::string, std::string>& responseHeaders,
                                  const std::string& responseBody, void* userData);

class HTTPConnector {
 public:
  HTTPConnector();
  // Waits for an asynchronous request's callback to return first.
  ~HTTPConnector();
  HTTPConnector(const HTTPConnector&) = delete;
  HTTPConnector& operator=(const HTTPConnector&) = delete;

  // A kiva::AbstractLogger* or null (then the library's logging hooks).
  void setLogger(void* logger);
  // Refuses (false) an empty user name. "DOMAIN\user" carries an NTLM domain.
  bool setProxyCredentials(const std::string& userName, const std::string& password);

  // responseHeaders receives every header of the answer (later duplicates
  // overwrite); responseBody the body, inflated when gzip-encoded, and is left
  // as it was when no body arrives.
  HTTPConnectorResponse sendHTTPRequest(const HTTPRequest& request,
                                        std::map<std::string, std::string>& responseHeaders,
                                        std::string& responseBody);

  long getHTTPResponseCode();
  // Sending message id 1 to the local port "Cancel Port" + this GUID
  // (lumora::platform::http::sendLocalPortMessage) cancels the exchange under
  // way, and only that one.
  std::string getCancelPortGUID();

  static std::string AddQueryParamsToUrl(const std::string& url,
                                         const std::multimap<std::string, std::string>& params);

  // Sends a copy of `request` with sendHTTPRequest on a thread of its own and
  // hands the result to `callback` there. 0 started; 4 another request is
  // still busy (its callback has not returned) or the URL or method is
  // empty; 5 the thread could not be made. The callback must not start
  // another request on this connector.
  int32_t SendHTTPRequestAsync(const HTTPRequest& request, void* userData,
                               HTTPAsyncCallback callback);
  static void asyncRequestThreadProc(HTTPConnector* connector);
  // request.url becomes the host alone (no scheme, no port), request.path
  // the text after the host's "/", request.port 443 for "https" whatever the
  // URL names, else the URL's port or 80. Always true.
  static bool parseUrl(const std::string& url, HTTPRequest& request);
  // prefix/5.9.0.372/Mac, then -major.minor when the OS version is known.
  static std::string getUserAgent(const std::string& prefix);

  struct Exchange;

 private:
  int32_t runExchange(const HTTPRequest& request, std::map<std::string, std::string>& headers,
                      std::string& body);
  bool applyAuthenticationCredentials(bool proxy, const std::string& user,
                                      const std::string& password);
  void log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  std::string proxyUserName_;
  std::string proxyPassword_;
  void* logger_ = nullptr;
  // A new name for each exchange; another thread reads it to cancel.
  void newCancelPort();
  std::mutex cancelPortMutex_;
  std::string cancelPortGUID_;
  int64_t lastStatus_ = 0;
  std::unique_ptr<Exchange> kept_;  // the request and last answer kept for re-sends

  HTTPRequest asyncRequest;
  void* asyncUserData = nullptr;
  HTTPAsyncCallback asyncCallback = nullptr;
  std::thread asyncThread;
  std::atomic<bool> asyncBusy{false};
};

}  // namespace KIVAUtils
