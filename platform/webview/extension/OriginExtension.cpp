// Loaded by WebKit's web process: gives every outgoing request of its pages
// the configured Origin under originRule. The UI process passes the Origin
// as the extension's initialisation data (one web context per view).

#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>

#include "platform/guard/Guarded.h"
#include "platform/webview/WebView.h"

namespace {

std::string& configuredOrigin() {
  static std::string* origin = new std::string;
  return *origin;
}

void applyOrigin(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return;
  const char* current = soup_message_headers_get_one(headers, "Origin");
  const auto origin = lumora::platform::webview::originRule(
      current ? std::optional<std::string>(current) : std::nullopt, configuredOrigin());
  if (origin && (!current || *origin != current))
    soup_message_headers_replace(headers, "Origin", origin->c_str());
}

// Called from C: an exception leaves the request as it is.
gboolean sendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  lumora::runGuarded("origin rule", [request] { applyOrigin(request); });
  return FALSE;  // the request goes on
}

void pageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), nullptr);
}

void initialize(WebKitWebExtension* extension, const GVariant* data) {
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    configuredOrigin() = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  if (configuredOrigin().empty()) return;
  g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  lumora::runGuarded("web view extension", [extension, data] { initialize(extension, data); });
}
