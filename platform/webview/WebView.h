#pragma once
// A web view placed in a parent view, with a script bridge, load events and
// request hooks, standing in for the platform's web view. Every call belongs
// on the main thread, and every event arrives there.
//
// The backend follows the window layer's (windows::backend()).
//
// Headless: no script engine runs. Each view gets a scripted page (made by
// the factory a test installs, or read from the scenario file named by
// LUMORA_WEBVIEW_SCENARIO) that receives the native-to-page calls in order,
// answers evaluations, and calls the bridge, finishes or fails loads and
// answers statuses as page script and its server would.
//
// GTK: a WebKitWebView in its own web context (ephemeral for private
// browsing). The bridge is a user script defining the bridge object anew on
// every page load; native-to-page calls pass their texts as arguments, never
// as script text. The Origin rule runs in a small web-process extension, so
// willSendRequest is not called there; proxies come from the machine's proxy
// settings (platform/http), reached through a loopback relay per web context
// (http::ProxyRelay) that adds the proxy credentials to what the proxy reads
// only, and https peers are checked against its trusted CA bundle. In a
// test build (LUMORA_TEST_BUILD) the script file that
// LUMORA_WEBVIEW_TEST_SCRIPT names runs in every page before the page's own
// script: the scripted user of the tests; other builds have no such seam.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/Windows.h"

namespace lumora::platform::webview {

// Error codes of the URL-loading system that load events carry.
inline constexpr int kErrorUnknown = -1;
inline constexpr int kErrorCancelled = -999;
inline constexpr int kErrorTimedOut = -1001;
inline constexpr int kErrorCannotFindHost = -1003;
inline constexpr int kErrorCannotConnectToHost = -1004;
inline constexpr int kErrorNotConnectedToInternet = -1009;
inline constexpr int kErrorSecureConnectionFailed = -1200;

struct Options {
  bool visible = true;
  bool privateBrowsing = true;
  // Default context-menu items (else an empty menu).
  bool defaultContextMenu = false;
  // The window property page script reaches native code through; the bridge
  // is defined anew on every page load.
  std::string bridgeObject = "JSObject";
  // The bridge object's methods (the GTK backend defines exactly these).
  std::vector<std::string> bridgeMethods;
  // Origin for outgoing requests under originRule (empty: left alone).
  std::string originHeader;
};

// The Origin a request carries: `configured` when the request has none or
// its own contains "file:", else its own. Empty `configured` keeps it.
inline std::optional<std::string> originRule(const std::optional<std::string>& current,
                                             const std::string& configured) {
  if (configured.empty()) return current;
  if (!current || current->find("file:") != std::string::npos) return configured;
  return current;
}

// An outgoing request of the page, as the request hook may change it.
struct Request {
  std::string url;
  std::map<std::string, std::string> headers;
};

struct Events {
  // Page script called `bridgeObject.<method>(args...)`.
  std::function<void(const std::string& method, const std::vector<std::string>& args)> bridgeCall;
  // A frame finished loading; the frame's request URL.
  std::function<void(const std::string& frameUrl)> frameLoaded;
  // A resource of the page (the page itself included) failed: its failing
  // URL (may be empty) and the error code.
  std::function<void(const std::string& failingUrl, int code)> resourceFailed;
  // An HTTP response arrived for a resource of the page.
  std::function<void(const std::string& responseUrl, int status)> httpResponse;
  // A navigation asked for a new window; it is never opened in the view.
  std::function<void(const std::string& url)> newWindowRequested;
  // Every outgoing request passes here before it is sent.
  std::function<void(Request& request)> willSendRequest;
  // Every navigation of the view (its own loads included) asks here first;
  // false refuses it and nothing loads. Unset: every navigation goes ahead.
  std::function<bool(const std::string& url)> navigationAllowed;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Issues the load of `url` in the main frame; an invalid URL loads nothing.
  virtual void load(const std::string& url) = 0;
  // The URL of the page's current request (empty before a load).
  virtual std::string mainUrl() const = 0;
  // Calls the page's global function `name` with the texts as string values.
  virtual void callFunction(const std::string& name, const std::vector<std::string>& args) = 0;
  // Evaluates `script` in the main frame (index 0) or the first child frame;
  // the result as text.
  virtual std::string evaluate(const std::string& script, int frameIndex) = 0;
  // Removes the bridge object from the page's window.
  virtual void removeBridge() = 0;
  // The view placed in the parent.
  virtual windows::View& view() = 0;
  // The page as drawn, as PNG bytes (GTK); empty when nothing is drawn.
  virtual std::string snapshotPng() { return std::string(); }
};

// Makes a web view filling `parent`'s frame at (0, 0) and adds it to `parent`.
std::unique_ptr<WebView> create(windows::View& parent, const Options& options, Events events);

// Proxy challenges of every view are answered with these while interception
// is on (under GTK by the relay, never by WebKit); other challenges go to the
// page's own handling. Any thread.
using ProxyCredentials = std::function<std::optional<std::pair<std::string, std::string>>()>;
void setProxyCredentialSource(ProxyCredentials source);
// Cookies of every view are accepted from here on.
void acceptAllCookies();

namespace headless {

class Page;

// What a test scripts: the page behind one view. Every call arrives on the
// main thread.
class ScriptedPage {
 public:
  virtual ~ScriptedPage() = default;
  // A load of `url` was issued (the bridge is defined by then).
  virtual void loadIssued(Page& /*page*/, const std::string& /*url*/) {}
  virtual void functionCalled(Page& /*page*/, const std::string& /*name*/,
                              const std::vector<std::string>& /*args*/) {}
  virtual std::string evaluate(Page& /*page*/, const std::string& /*script*/, int /*frameIndex*/) {
    return "";
  }
};

// The headless view as its page sees it.
class Page {
 public:
  virtual ~Page() = default;
  // Page script calls the bridge; nothing happens when the bridge is not
  // defined (removed, or the view deleted).
  virtual void callBridge(const std::string& object, const std::string& method,
                          const std::vector<std::string>& args) = 0;
  virtual void finishFrame(const std::string& frameUrl) = 0;
  virtual void failResource(const std::string& failingUrl, int code) = 0;
  virtual void respond(const std::string& responseUrl, int status) = 0;
  virtual void openNewWindow(const std::string& url) = 0;
  // Page script navigates the view (location.href = url); true when it
  // loaded, false when the navigation hook refused it.
  virtual bool navigate(const std::string& url) = 0;
  // Sends a request through the request hook; the request as it leaves.
  virtual Request sendRequest(Request request) = 0;
  // A proxy asks for credentials; what the view answers.
  virtual std::optional<std::pair<std::string, std::string>> proxyChallenge() = 0;
};

// What a headless view was asked and what state it is in.
struct Record {
  Options options;
  std::vector<std::string> loads;
  // Navigations the hook refused, in order.
  std::vector<std::string> refused;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  std::vector<std::pair<std::string, int>> evaluations;
  bool bridgeDefined = false;
  bool deleted = false;
};

// The page of each view created from now on (none: a page that does nothing).
void setPageFactory(std::function<std::shared_ptr<ScriptedPage>()> factory);
// Every view created since the last reset, oldest first.
size_t viewCount();
Record record(size_t index);
// The page handle of a live view (null once it is deleted).
Page* page(size_t index);
bool cookiesAccepted();
// Whether proxy challenges are answered (a credential source is set).
bool interceptionActive();
// Forgets views, factory, credentials source and cookie policy.
void reset();

}  // namespace headless
}  // namespace lumora::platform::webview
