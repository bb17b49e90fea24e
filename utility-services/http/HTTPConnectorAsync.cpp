// The connector's asynchronous request and its URL and user-agent helpers.

#include <cstdarg>
#include <system_error>

#include "platform/guard/Guarded.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"

namespace KIVAUtils {

// Refusals come back before any stored field is touched, so a request under way keeps its own
// copy, user data and callback. Only an accepted call joins the finished thread, stores its
// arguments and starts a new one.
int32_t HTTPConnector::SendHTTPRequestAsync(const HTTPRequest& request, void* userData,
                                            HTTPAsyncCallback callback) {
  // The flag stays set until the callback has returned, so a call made from inside the callback is
  // refused here and never reaches the join below, where the thread would wait for itself.
  if (asyncBusy) {
    log(kiva::ERROR, "SendHTTPRequestAsync: Another async request already in progress ");
    return HTTP_CONNECTOR_INVALID_ARGUMENTS;
  }
  if (request.url.empty() || request.method.empty()) {
    log(kiva::ERROR, "SendHTTPRequestAsync: Invalid arguments");
    return HTTP_CONNECTOR_INVALID_ARGUMENTS;
  }
  // The previous request's thread has run its callback; collect it first.
  if (asyncThread.joinable()) asyncThread.join();
  asyncRequest = request;
  asyncUserData = userData;
  asyncCallback = callback;
  // Set before the thread exists: a quick request may clear the flag before the assignment below
  // is done, and setting it afterwards would leave the connector busy for good.
  asyncBusy = true;
  try {
    asyncThread = std::thread(&HTTPConnector::asyncRequestThreadProc, this);
  } catch (const std::system_error&) {
    // No thread was made, so nothing else would clear the flag.
    asyncBusy = false;
    log(kiva::ERROR, "SendHTTPRequestAsync: Failed in thread creation");
    return HTTP_CONNECTOR_FAILURE;
  }
  return HTTP_CONNECTOR_SUCCESS;
}

void HTTPConnector::asyncRequestThreadProc(HTTPConnector* connector) {
  std::map<std::string, std::string> headers;
  std::string body;
  // A request that throws is answered as a failure; the connector is free
  // again however the callback ends.
  auto report = [connector](const std::string& line) { connector->log(kiva::ERROR, "%s", line.c_str()); };
  // Stays 5 if the send throws, since the assignment in the lambda is then never reached.
  int32_t status = HTTP_CONNECTOR_FAILURE;
  if (!lumora::runGuarded("HTTP request thread",
                          [&] { status = connector->sendHTTPRequest(connector->asyncRequest, headers, body); },
                          report)) {
    headers.clear();
    body.clear();
  }
  if (connector->asyncCallback)
    lumora::runGuarded("HTTP request callback", [&] {
      connector->asyncCallback(status, headers, body, connector->asyncUserData);
    }, report);
  connector->asyncBusy = false;
}

bool HTTPConnector::parseUrl(const std::string& url, HTTPRequest& request) {
  std::string scheme;
  std::string rest = url;
  const size_t separator = url.find("://");
  if (separator != std::string::npos) {
    scheme = url.substr(0, separator);
    rest = url.substr(separator + 3);
  }
  std::string host = rest;
  std::string path;
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    host = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  std::string portText;
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    portText = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  request.url = host;
  request.path = path;
  if (scheme == "https")
    request.port = 443;
  else
    request.port = portText.empty() ? 80 : StringUtils::NativeStringToInt(portText);
  return true;
}

std::string HTTPConnector::getUserAgent(const std::string& prefix) {
  std::string agent = prefix + "/" + "5.9.0.372" + "/" + "Mac";
  OSUtils::OSVersion version;
  if (OSUtils::GetCurrentOSVersion(version))
    agent += "-" + std::to_string(version.major) + "." + std::to_string(version.minor);
  return agent;
}

}  // namespace KIVAUtils
