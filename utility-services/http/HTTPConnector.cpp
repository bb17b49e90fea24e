/*
 * Sends one HTTP request over a platform stream and returns a result code, with the header fields
 * and body passed back through references. sendHTTPRequest is the entry point: it creates the kept
 * exchange, names a cancel port and lets runExchange do one round trip. When a proxy answers 407,
 * applyAuthenticationCredentials reads the challenge from the kept answer, puts credentials into
 * the kept request, and the same message goes out again. That kept state, the last status and the
 * port name belong to the object, so one object can carry one request at a time. The URL helper
 * works on strings alone and is independent of this path.
 */
#include "utility-services/http/HTTPConnector.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/http/AuthChallenge.h"
#include "platform/http/HttpStream.h"
#include "platform/http/LocalPort.h"
#include "platform/http/LogSafety.h"
#include "platform/http/ProxySettings.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"

namespace ph = lumora::platform::http;

namespace KIVAUtils {

// Lives for one sendHTTPRequest call and ties its round trips together. Replacing it between them
// would lose the credentials already added to the request and the answer that holds the challenge.
struct HTTPConnector::Exchange {
  bool haveRequest = false;
  ph::Request request;    // the request message, kept for re-sends
  ph::HeaderFields answer;  // the header fields of the last answer
};

namespace {

const char* kComponent = "HTTPConnector";

// Doubles each percent sign, so "a%20b" becomes "a%%20b".
std::string doublePercent(const std::string& s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Header fields are set as on an HTTP message: a name already present,
// compared without regard to case, takes the new value.
void setField(ph::HeaderFields& fields, const std::string& name, const std::string& value) {
  // The first match keeps its place and its spelling: setting "user-agent" over "User-Agent"
  // changes just the value.
  for (auto& f : fields)
    if (strcasecmp(f.first.c_str(), name.c_str()) == 0) {
      f.second = value;
      return;
    }
  fields.emplace_back(name, value);
}

// The request's address: the URL, the port when one is given, the path.
std::string addressOf(const HTTPRequest& request) {
  std::string address = request.url;
  if (request.port != 0) address += ":" + std::to_string(request.port);
  return address + request.path;
}

// Folds the stream's error domains into the connector's result codes. The code within the domain
// is dropped, except for three certificate errors.
int32_t mapStreamError(const ph::StreamError& e) {
  switch (e.domain) {
    case ph::kStreamErrorDomainPOSIX:
    case ph::kStreamErrorDomainMacOSStatus:
    case ph::kStreamErrorDomainMach: return HTTP_CONNECTOR_POSIX_ERROR;
    case ph::kStreamErrorDomainNetDB: return HTTP_CONNECTOR_NETDB_ERROR;
    case ph::kStreamErrorDomainNetServices: return HTTP_CONNECTOR_NETSERVICES_ERROR;
    case ph::kStreamErrorDomainHTTP: return HTTP_CONNECTOR_HTTP_ERROR;
    case ph::kStreamErrorDomainSystemConfiguration: return HTTP_CONNECTOR_SYSTEM_CONFIGURATION_ERROR;
    case ph::kStreamErrorDomainSSL:
      // These three keep their identity by arithmetic: a code of -9812 would give 9812 - 9715 =
      // 97. Other SSL errors share the general code.
      if (e.code == ph::kSSLErrorUnknownRootCert || e.code == ph::kSSLErrorNoRootCert ||
          e.code == ph::kSSLErrorCertExpired)
        return static_cast<int32_t>(-e.code - 9715);
      return HTTP_CONNECTOR_OTHER_ERROR;
    default: return HTTP_CONNECTOR_OTHER_ERROR;
  }
}

std::string headerText(const std::map<std::string, std::string>& headers) {
  std::string out;
  for (const auto& [k, v] : headers) out += k + " : " + ph::loggableHeaderValue(k, v) + "\n";
  return out;
}

}  // namespace

std::string URLUtils::addQueryParamsToUrl(const std::string& url,
                                          const std::multimap<std::string, std::string>& params) {
  std::string address = url, fragment;
  size_t hash = address.find('#');
  if (hash != std::string::npos) {
    fragment = address.substr(hash);
    address.erase(hash);
  }
  // Pairs already in the address: the parts after the first "?" that hold "=".
  int existing = 0;
  size_t q = address.find('?');
  if (q != std::string::npos) {
    std::string query = address.substr(q + 1);
    size_t start = 0;
    // For "a=1&b=2" start goes 0, 4, 8 and two pairs are counted. Setting amp to the size when no
    // "&" is left is what ends the loop.
    while (start <= query.size()) {
      size_t amp = query.find('&', start);
      if (amp == std::string::npos) amp = query.size();
      if (query.substr(start, amp - start).find('=') != std::string::npos) ++existing;
      start = amp + 1;
    }
  }
  // The multimap gives the pairs in key order and keeps repeated keys, so a=1 and a=2 both go in.
  for (const auto& [k, v] : params) {
    address += existing == 0 ? "?" : "&";
    ++existing;
    address += k + "=" + v;
  }
  return address + fragment;
}

std::string HTTPConnector::AddQueryParamsToUrl(const std::string& url,
                                               const std::multimap<std::string, std::string>& params) {
  return URLUtils::addQueryParamsToUrl(url, params);
}

HTTPConnector::HTTPConnector() = default;
HTTPConnector::~HTTPConnector() {
  // Nothing to wait for if no thread was started. A std::thread that is still joinable when
  // destroyed ends the program, hence the join or detach below.
  if (!asyncThread.joinable()) return;
  // From inside the callback the thread cannot wait for itself; it ends
  // right after the callback returns and touches nothing of this object.
  if (asyncThread.get_id() == std::this_thread::get_id())
    asyncThread.detach();
  else
    asyncThread.join();
}

void HTTPConnector::setLogger(void* logger) { logger_ = logger; }

void HTTPConnector::log(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  UtilLogV(logger_, level, kComponent, format, args);
  va_end(args);
}

// An empty user name is refused and leaves the earlier credentials in place; an empty password is
// accepted. The values are used when a proxy answers 407.
bool HTTPConnector::setProxyCredentials(const std::string& userName, const std::string& password) {
  if (userName.empty()) {
    log(10, "Empty userName while setting proxy credentials for HTTP request");
    return false;
  }
  proxyUserName_ = userName;
  proxyPassword_ = password;
  return true;
}

// Holds the status of the last answer whose header was read. A timeout or stream error leaves the
// earlier value standing.
long HTTPConnector::getHTTPResponseCode() { return static_cast<long>(lastStatus_); }

// The name changes before each round trip, re-sends included, so a caller who wants to cancel
// should fetch it afresh and not store it.
std::string HTTPConnector::getCancelPortGUID() {
  std::lock_guard<std::mutex> hold(cancelPortMutex_);
  return cancelPortGUID_;
}

// The GUID is made before the lock is taken, so readers wait just for the move.
void HTTPConnector::newCancelPort() {
  std::string guid;
  StringUtils::GUIDString(guid);
  std::lock_guard<std::mutex> hold(cancelPortMutex_);
  cancelPortGUID_ = std::move(guid);
}

// Prepares the kept request for a re-send but sends nothing itself. It needs a finished exchange
// whose answer carries a challenge; on false the request is unchanged.
bool HTTPConnector::applyAuthenticationCredentials(bool proxy, const std::string& user,
                                                   const std::string& password) {
  if (!kept_ || !kept_->haveRequest) {
    log(kiva::ERROR,
        "Failed to create authentication object from response in applyAuthenticationCredentials");
    return false;
  }
  ph::AuthChallenge challenge =
      ph::parseAuthChallenge(kept_->answer, proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
  if (challenge.offered.empty()) {
    log(kiva::ERROR,
        "Failed to create authentication object from response in applyAuthenticationCredentials");
    return false;
  }
  // The server did offer something here, but no usable scheme, so this is logged apart from a
  // missing challenge.
  if (!challenge.valid()) {
    log(kiva::ERROR,
        "Failed to create proxy authentication object. Stream error: %d, %d in "
        "applyAuthenticationCredentials",
        ph::kStreamErrorDomainHTTP, static_cast<int>(ph::kHTTPErrorAuthTypeUnsupported));
    return false;
  }
  // Proxy and server credentials sit in separate fields, so answering a 401 keeps what was set for
  // the proxy.
  ph::Credentials c = ph::credentialsForChallenge(challenge, user, password);
  (proxy ? kept_->request.proxyCredentials : kept_->request.serverCredentials) = c;
  return true;
}

HTTPConnectorResponse HTTPConnector::sendHTTPRequest(const HTTPRequest& request,
                                                     std::map<std::string, std::string>& responseHeaders,
                                                     std::string& responseBody) {
  // Returns before the kept state or the caller's outputs are touched.
  if (request.url.empty() || request.method.empty()) {
    log(kiva::ERROR, "Invalid arguments to SendHTTPRequest");
    return HTTP_CONNECTOR_INVALID_ARGUMENTS;
  }
  const std::string address = addressOf(request);
  std::string ownHeaders;
  for (const auto& [k, v] : request.headers)
    ownHeaders += k + " : " + ph::loggableHeaderValue(k, v) + "\n";
  log(kiva::INFO,
      "Sending HTTP request message: Method: %s || URL: %s || Timeout: %d || Compression: %s || "
      "Request headers: %s",
      request.method.c_str(), ph::loggableURL(address).c_str(), request.timeout,
      request.compression ? "true" : "false", ownHeaders.c_str());

  // Must come before runExchange, which uses kept_ without checking it.
  kept_ = std::make_unique<Exchange>();
  newCancelPort();
  int32_t r = runExchange(request, responseHeaders, responseBody);
  // At most two passes. Answers of 407 then 200 end after one; 407 three times running ends as
  // PROXY_AUTH_FAILED. Each pass uses the challenge of the newest answer. A 401 on the very first
  // exchange skips the loop and goes back to the caller.
  for (int pass = 1; r == HTTP_CONNECTOR_PROXY_AUTH_REQUIRED; ++pass) {
    responseBody.clear();
    responseHeaders.clear();
    if (!applyAuthenticationCredentials(true, proxyUserName_, proxyPassword_)) {
      r = HTTP_CONNECTOR_FAILURE;
      break;
    }
    newCancelPort();
    r = runExchange(request, responseHeaders, responseBody);
    // runExchange returns error statuses as plain numbers, so 401 can be compared directly. The
    // server gets one retry, with empty credentials, and its result normally ends the loop; a 407
    // in pass 2 goes on to the check below.
    if (r == 401) {
      responseBody.clear();
      if (!applyAuthenticationCredentials(false, "", "")) {
        r = HTTP_CONNECTOR_FAILURE;
        break;
      }
      newCancelPort();
      r = runExchange(request, responseHeaders, responseBody);
      if (!(pass == 2 && r == HTTP_CONNECTOR_PROXY_AUTH_REQUIRED)) break;
    }
    // Without a user name a second pass would just repeat the same empty credentials, so it gives
    // up after the first.
    if (r == HTTP_CONNECTOR_PROXY_AUTH_REQUIRED && (pass == 2 || proxyUserName_.empty())) {
      r = HTTP_CONNECTOR_PROXY_AUTH_FAILED;
      break;
    }
  }
  log(kiva::INFO, "Received HTTP response:\nURL = %s\nResponse code = %d\nResponse headers:\n%s",
      ph::loggableURL(address).c_str(), static_cast<int>(getHTTPResponseCode()),
      headerText(responseHeaders).c_str());
  // Drops the request copy together with the credentials stored in it.
  kept_.reset();
  return static_cast<HTTPConnectorResponse>(r);
}

// Does one round trip: builds or reuses the message, waits for the end, a cancel or the deadline,
// then turns the outcome into a result. HTTP errors come back as their status number, except 407,
// which has its own code.
int32_t HTTPConnector::runExchange(const HTTPRequest& request,
                                   std::map<std::string, std::string>& responseHeaders,
                                   std::string& responseBody) {
  const std::string portName = "Cancel Port" + cancelPortGUID_;
  const std::string address = addressOf(request);
  log(kiva::DEBUG, "URL: %s", doublePercent(ph::loggableURL(address)).c_str());

  // Proxy report; the same settings pick the stream's proxy below.
  auto settings = ph::readProxySettings();
  if (!settings) {
    log(kiva::DEBUG, "Unable to get Proxy Dictionary");
  } else {
    if (settings->httpEnabled) {
      log(kiva::INFO, "Proxy Detected - Direct (http)");
      log(kiva::INFO, "Proxy URL: %s:%d", settings->httpHost.substr(0, 1023).c_str(),
          settings->httpPort);
    }
    if (settings->httpsEnabled) {
      log(kiva::INFO, "Proxy Detected - Direct (https)");
      log(kiva::INFO, "Proxy URL: %s:%d", settings->httpsHost.substr(0, 1023).c_str(),
          settings->httpsPort);
    }
    if (settings->autoDiscoveryEnabled) {
      log(kiva::INFO, "Proxy Detected - WPAD");
      log(kiva::INFO, "Proxy URL: %s", ph::loggableURL(settings->autoConfigURL).c_str());
    } else if (settings->autoConfigEnabled) {
      log(kiva::INFO, "Proxy Detected - PAC");
      log(kiva::INFO, "Proxy URL: %s", ph::loggableURL(settings->autoConfigURL).c_str());
    } else if (!settings->httpEnabled && !settings->httpsEnabled) {
      log(kiva::INFO, "No default proxy present on machine");
    }
  }

  // Built on the first round trip only; re-sends reuse it with the credentials added since.
  if (!kept_->haveRequest) {
    auto parts = ph::splitURL(address);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty())
      return HTTP_CONNECTOR_FAILURE;
    ph::Request& m = kept_->request;
    m.method = request.method;
    m.url = address;
    m.bufferLimit = 0;  // the whole answer is kept anyway, up to its limit
    m.maxBodyBytes = request.maxResponseBytes;
    // This test is case-sensitive and looks at names, not values. A caller who passes "User-Agent"
    // with an empty value therefore suppresses the default, and the field is left out unless
    // sendEmptyHeaders is set.
    auto isGiven = [&](const char* name) { return request.headers.count(name) != 0; };
    if (!isGiven("User-Agent")) setField(m.headers, "User-Agent", "Lumora");
    if (!isGiven("Content-Type")) setField(m.headers, "Content-Type", "text/xml; charset=utf-8");
    if (!isGiven("Connection")) setField(m.headers, "Connection", "close");
    if (request.compression && !isGiven("Accept-Encoding"))
      setField(m.headers, "Accept-Encoding", "compress, gzip");
    // Runs after the defaults so that a caller's "user-agent" replaces the default value instead
    // of adding a second field.
    for (const auto& [k, v] : request.headers)
      if (!k.empty() && (!v.empty() || request.sendEmptyHeaders)) setField(m.headers, k, v);
    // For other methods, such as GET, a body is left out unless bodyWithAnyMethod is set.
    const bool bodyGoes =
        request.bodyWithAnyMethod || request.method == "PUT" || request.method == "POST";
    if (bodyGoes && !request.body.empty()) {
      char length[32];
      snprintf(length, sizeof length, "%5d", static_cast<int>(request.body.size()));
      // Set after the caller's headers, so the real body size wins over a Content-Length they
      // passed.
      setField(m.headers, "Content-Length", length);
      m.body = request.body;
    }
    kept_->haveRequest = true;
  }
  // A copy, so the proxy picked from the settings just read applies to this round trip and is not
  // stored in the kept request.
  ph::Request message = kept_->request;
  message.proxy = settings ? ph::proxyForURL(*settings, address) : "";

  auto stream = std::make_shared<ph::HttpStream>();
  std::atomic<bool> cancelled{false};
  // Set up before the stream opens, so a cancel can arrive during the opening too. The handler
  // shares ownership of the stream but refers to the local flag, so the port must not outlive this
  // call.
  ph::LocalPort port(portName, [&cancelled, stream](int32_t id, const std::string&) {
    if (id != 1) return;
    cancelled = true;
    stream->close();
  });
  if (!stream->open(message)) {
    ph::StreamError e = stream->error();
    if (e.code != 0) return HTTP_CONNECTOR_FAILURE;
  }
  // Each round trip gets its own deadline. With a timeout of 30 and the longest run of four
  // exchanges, a call can take about 120 seconds. Zero or less times out at once.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::max(0, request.timeout));
  bool done = false;
  while (!done && !cancelled) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    // Waits in slices of at most 200 ms, so the cancel flag is looked at several times a second.
    done = stream->waitUntilDone(static_cast<int>(std::min<long long>(left, 200)));
  }
  port.invalidate();

  std::string body;
  if (done && !cancelled) {
    char chunk[4096];
    long n;
    while ((n = stream->read(chunk, sizeof chunk)) > 0) body.append(chunk, static_cast<size_t>(n));
  }
  // Closing the stream on cancel may change its own status, so a cancelled or unfinished exchange
  // is forced to kOpen and told apart below by the flag.
  ph::HttpStream::Status status = cancelled ? ph::HttpStream::kOpen : stream->status();
  if (!done) status = ph::HttpStream::kOpen;
  log(kiva::DEBUG, "HTTP stream status received: %d.", static_cast<int>(status));

  int32_t result = HTTP_CONNECTOR_SUCCESS;
  bool gotBody = false;
  if (status == ph::HttpStream::kOpen) {
    result = cancelled ? HTTP_CONNECTOR_FAILURE : HTTP_CONNECTOR_TIMEOUT;
  } else if (status == ph::HttpStream::kError) {
    ph::StreamError e = stream->error();
    log(kiva::ERROR, "Stream error: %d, %d", e.domain, static_cast<int>(e.code));
    result = mapStreamError(e);
  } else if (status == ph::HttpStream::kAtEnd) {
    auto header = stream->responseHeader();
    if (!header) {
      log(kiva::ERROR, "Unable to get Response Header properties");
      result = HTTP_CONNECTOR_FAILURE;  // an answer without a header is no answer
    } else {
      lastStatus_ = header->status;
      kept_->answer = header->fields;
      log(kiva::INFO, "HTTP status code received: %d.", static_cast<int>(header->status));
      if (header->status == 407) {
        result = HTTP_CONNECTOR_PROXY_AUTH_REQUIRED;
        log(kiva::ERROR,
            "HTTP Request Status code received: 407. The proxy requires authentication.");
      } else if (header->status >= 400 && header->status <= 599) {
        log(kiva::ERROR, "received response code %d", static_cast<int>(header->status));
        // A 404 is returned as 404; statuses outside 400 to 599, redirects included, count as
        // success.
        result = static_cast<int32_t>(header->status);
      }
      log(kiva::DEBUG, "Reading HTTP response header...");
      if (header->fields.empty()) {
        log(kiva::ERROR, "Response Header count is 0.");
      } else {
        // The map holds one value per name, so of repeated fields the last one stays.
        for (const auto& [k, v] : header->fields) responseHeaders[k] = v;
      }
    }
    log(kiva::DEBUG, "Reading HTTP response message...");
    // An empty answer leaves responseBody untouched, and this flag keeps such older content from
    // being unzipped below.
    gotBody = !body.empty();
    if (body.empty())
      log(kiva::ERROR, "Response message is empty");
    else
      responseBody = std::move(body);
  }

  auto encoding = responseHeaders.find("Content-Encoding");
  if (status == ph::HttpStream::kAtEnd && encoding != responseHeaders.end() &&
      encoding->second.find("gzip") != std::string::npos && gotBody) {
    std::string inflated;
    // The size limit is passed on here too, for the inflated text.
    if (StringUtils::GunzipString(responseBody, inflated, request.maxResponseBytes)) {
      responseBody = std::move(inflated);
    } else {
      log(kiva::WARN, "Some error occured in unzip");
      // A failed unzip leaves the packed body in place. It turns success into failure, but an HTTP
      // error such as 404 is kept, as it tells the caller more.
      if (result == HTTP_CONNECTOR_SUCCESS) result = HTTP_CONNECTOR_FAILURE;
    }
  }
  stream->close();
  return result;
}

}  // namespace KIVAUtils
