#pragma once
// What the two web-view backends share inside the library.

#include <memory>
#include <optional>
#include <string>

#include "platform/http/ProxySettings.h"

#include "platform/webview/WebView.h"

namespace lumora::platform::webview::detail {

std::unique_ptr<WebView> createHeadless(windows::View& parent, const Options& options, Events events);
// The credential source set now (null when none); whether cookies are accepted.
ProxyCredentials proxyCredentials();
bool cookiesAccepted();
// The machine's proxy settings and the trusted CA bundle, read here for the
// GTK module: the process's settings (a test's seam, the system root) live in
// the program's copy, which only this library's use makes the module reach.
std::optional<http::ProxySettings> readProxySettings();
std::string trustedCABundle();
// The page of LUMORA_WEBVIEW_SCENARIO for a view with that bridge object;
// null when the variable is unset or the file unreadable (said on stderr).
std::shared_ptr<headless::ScriptedPage> scenarioPage(const std::string& bridgeObject);

// The GTK backend lives in a module of its own, opened on the first GTK view:
// WebKit, which it links, costs every headless start about 0.1 s to load.
struct GtkBackend {
  std::unique_ptr<WebView> (*create)(windows::View& parent, const Options& options, Events events);
  // Applies the cookie policy to the live GTK views' contexts.
  void (*applyCookiePolicy)();
};
// The module's entry (kGtkBackendEntry) returns its table.
inline constexpr const char kGtkBackendEntry[] = "lumora_webview_gtk_backend";

}  // namespace lumora::platform::webview::detail

extern "C" const lumora::platform::webview::detail::GtkBackend* lumora_webview_gtk_backend();
