#pragma once
// What the two web-view backends share inside the library.

#include <memory>

#include "platform/webview/WebView.h"

namespace lumora::platform::webview::detail {

std::unique_ptr<WebView> createHeadless(windows::View& parent, const Options& options, Events events);
std::unique_ptr<WebView> createGtk(windows::View& parent, const Options& options, Events events);
// The credential source set now (null when none); whether cookies are accepted.
ProxyCredentials proxyCredentials();
bool cookiesAccepted();
// The page of LUMORA_WEBVIEW_SCENARIO for a view with that bridge object;
// null when the variable is unset or the file unreadable (said on stderr).
std::shared_ptr<headless::ScriptedPage> scenarioPage(const std::string& bridgeObject);
// Applies the cookie policy to the live GTK views' contexts.
void applyGtkCookiePolicy();

}  // namespace lumora::platform::webview::detail
