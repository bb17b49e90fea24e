/*
 * Puts a platform web view behind HtmlView and routes its events to the callbacks in
 * HtmlViewInitData. HtmlView owns a delegate, and the delegate holds the shared state that owns
 * the web view. Loading, scripts, messages, visibility and size reach the view as main-thread jobs
 * that hold the state only weakly, while creation and deletion run on the calling thread. Proxy
 * credentials are one pair for the whole process and last until the final registered view is
 * removed. createHtmlView has to come first, since the other calls return at once without a
 * delegate.
 */
#include "htmlview/HtmlView.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/webview/WebView.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/ProcessUtils.h"

namespace KIVAUtils {
namespace UIUtils {
namespace {

namespace lp = lumora::platform;
namespace webview = lumora::platform::webview;

const char* const kComponent = "HtmlView";

// Runs `job` on the main thread and waits for it; directly when already there.
void onMainAndWait(const std::function<void()>& job) {
  lp::RunLoop& main = lp::RunLoop::main();
  // Posting and then waiting on the main thread would block the very loop that has to run the job.
  if (main.isCurrent()) {
    job();
    return;
  }
  std::promise<void> done;
  // Capturing by reference works because this frame stays alive until the job has signalled.
  main.post([&] {
    job();
    done.set_value();
  });
  // There is no timeout: the main loop must be running, and the caller must not hold a lock that
  // the job needs.
  done.get_future().wait();
}

// Only the text is lowered, so the prefix must be given in lower case. A text shorter than the
// prefix is turned away before it is indexed.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

// The web view's state, shared with jobs posted to the main thread so that a
// job arriving after deletion finds nothing instead of a dangling view.
struct WebViewState {
  // A copy, because the callbacks and their context are read long after creation returns.
  HtmlViewInitData initData;
  std::unique_ptr<webview::WebView> webView;
  bool isDebugMode = false;
};

// The process-wide proxy credentials and the live web views. Views register
// on the main thread; challenges read the credentials on loading threads.
class HTMLViewProxyManager {
 public:
  static void addWebViewReference(WebViewState* view) {
    std::lock_guard<std::mutex> lock(mutex());
    if (!instance()) instance() = new HTMLViewProxyManager;
    auto& views = instance()->webViewInstances_;
    // Interception on: proxy challenges of every view get the credentials.
    if (views.empty()) webview::setProxyCredentialSource(&HTMLViewProxyManager::answerProxyChallenge);
    // setAuthProxy registers its view again with every change of credentials, so a view already
    // listed is skipped.
    if (std::find(views.begin(), views.end(), view) == views.end()) views.push_back(view);
  }

  static void removeWebViewReference(WebViewState* view) {
    std::lock_guard<std::mutex> lock(mutex());
    if (!instance()) return;
    auto& views = instance()->webViewInstances_;
    views.erase(std::remove(views.begin(), views.end(), view), views.end());
    // With the last view gone the hook is withdrawn before the manager is deleted. A challenge
    // already waiting for the lock then finds no instance and gets no credentials.
    if (views.empty()) {
      webview::setProxyCredentialSource(nullptr);
      delete instance();  // forgets the credentials
      instance() = nullptr;
    }
  }

  // Works before any view is registered by creating the manager itself. The latest call replaces
  // the pair for every view.
  static void setProxyCrdentials(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex());
    if (!instance()) instance() = new HTMLViewProxyManager;
    instance()->authProxyUserName_ = user;
    instance()->authProxyPassword_ = password;
  }

 private:
  static std::optional<std::pair<std::string, std::string>> answerProxyChallenge() {
    std::lock_guard<std::mutex> lock(mutex());
    // An empty user name means that there are no credentials, even if a password is set.
    if (!instance() || instance()->authProxyUserName_.empty()) return std::nullopt;
    return std::make_pair(instance()->authProxyUserName_, instance()->authProxyPassword_);
  }
  // Static storage with trivial destructors: never destroyed, and a module
  // carrying this code leaves no heap behind when it is unloaded.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static HTMLViewProxyManager*& instance() {
    static HTMLViewProxyManager* p = nullptr;
    return p;
  }

  std::string authProxyUserName_;
  std::string authProxyPassword_;
  // Not owned and only compared by address; each state must be removed here before it is freed.
  std::vector<WebViewState*> webViewInstances_;
};

// Does the work for one HtmlView and keeps the only lasting strong reference to the state, so
// deleting the delegate makes the weak references in queued jobs expire.
class WebViewDelegate {
 public:
  std::shared_ptr<WebViewState> state = std::make_shared<WebViewState>();

  void createWebView(const HtmlViewInitData& data) {
    std::string common;
    if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_COMMON, common) &&
        FileUtils::PathExists(common + "/webview.debug"))
      state->isDebugMode = true;
    // Stored before the view is created, since the event handlers below read their callbacks from
    // it.
    state->initData = data;

    webview::Options options;
    options.visible = data.isVisible;
    options.privateBrowsing = data.privateBrowsing;
    // Without the view as UI delegate the platform's own menu shows.
    options.defaultContextMenu = state->isDebugMode || !data.useUIDelegate;
    options.bridgeObject = data.jsObjectName;
    // The log names must match the table in bridgeCall; a name added only here would reach
    // bridgeCall and be dropped.
    options.bridgeMethods = {data.jsToNativeMethod, "logError", "logWarn", "logInfo", "logDebug", "logTrace"};
    options.originHeader = data.originHeader;

    // The handlers take a plain pointer because the state owns the view that keeps them. A shared
    // pointer would close a cycle and the state would never be freed.
    WebViewState* raw = state.get();
    webview::Events events;
    events.bridgeCall = [raw](const std::string& method, const std::vector<std::string>& args) {
      bridgeCall(*raw, method, args);
    };
    events.frameLoaded = [raw](const std::string& url) {
      if (raw->initData.loadCompleteCallback)
        raw->initData.loadCompleteCallback(url, raw->initData.callbackContext);
    };
    events.resourceFailed = [raw](const std::string& failingUrl, int code) {
      resourceFailed(*raw, failingUrl, code);
    };
    events.httpResponse = [raw](const std::string& responseUrl, int status) {
      httpResponse(*raw, responseUrl, status);
    };
    events.newWindowRequested = [](const std::string& url) { openOutside(url); };
    events.willSendRequest = [raw](webview::Request& request) { applyOrigin(*raw, request); };
    // The handler is set only when there is a callback to ask, so it can call it without a check.
    if (data.navigationAllowedCallback)
      events.navigationAllowed = [raw](const std::string& url) {
        return raw->initData.navigationAllowedCallback(url, raw->initData.callbackContext);
      };

    // Views without a parent share this empty one, which lives until the process exits.
    static lp::windows::View detached(lp::windows::Rect{});
    lp::windows::View& parent = data.parentView ? *data.parentView : detached;
    state->webView = webview::create(parent, options, std::move(events));
    // Credentials and hook are in place before the first load, so a proxy challenge to that load
    // can be answered.
    setAuthProxy(data.proxyUserName, data.proxyPassword);
    if (!data.url.empty()) state->webView->load(data.url);
  }

  void setAuthProxy(const std::string& user, const std::string& password) {
    HTMLViewProxyManager::setProxyCrdentials(user, password);
    HTMLViewProxyManager::addWebViewReference(state.get());
  }

  // On the main thread, waiting; always true.
  bool setHidden(bool hidden) {
    std::weak_ptr<WebViewState> weak = state;
    onMainAndWait([&] {
      if (auto view = weak.lock())
        if (view->webView) view->webView->view().setHidden(hidden);
    });
    return true;
  }

  void deleteWebView() {
    // The manager holds the state's bare address, so it lets go first, while the delegate still
    // keeps the state alive.
    HTMLViewProxyManager::removeWebViewReference(state.get());
    if (state->webView) {
      state->webView->removeBridge();
      state->webView.reset();  // leaves the parent
    }
  }

 private:
  static void bridgeCall(WebViewState& view, const std::string& method,
                         const std::vector<std::string>& args) {
    // The message method is tested before the log names and returns even without a callback, so it
    // wins if it shares a name with one of them. Missing arguments arrive as empty strings.
    const HtmlViewInitData& data = view.initData;
    if (method == data.jsToNativeMethod) {
      if (data.messageCallback)
        data.messageCallback(args.size() > 0 ? args[0] : std::string(),
                             args.size() > 1 ? args[1] : std::string(), data.callbackContext);
      return;
    }
    static const struct {
      const char* method;
      int32_t level;
    } kLevels[] = {{"logError", 50}, {"logWarn", 40}, {"logInfo", 30}, {"logDebug", 20},
                   {"logTrace", 10}};
    for (const auto& entry : kLevels)
      if (method == entry.method) {
        // The page's text is passed as an argument, not as the format, so percent signs in it are
        // printed as they are.
        UtilLog(nullptr, entry.level, "JS", "%s", args.empty() ? "" : args[0].c_str());
        return;
      }
  }

  static void resourceFailed(WebViewState& view, const std::string& errorUrl, int code) {
    const HtmlViewInitData& data = view.initData;
    const HtmlLoadErrorType kind =
        code == webview::kErrorCannotConnectToHost ? kHtmlLoadErrorHostUnreachable : kHtmlLoadErrorOther;
    const std::string mainUrl = view.webView ? view.webView->mainUrl() : std::string();
    // The page's own failure is an error and a failed part of it, such as an image, a warning that
    // names both addresses. A cancelled page load counts only as a warning. With no page address
    // known the failure is an error, and with no failing address this branch reports nothing.
    if (mainUrl.empty() || errorUrl.empty() ||
        (mainUrl == errorUrl && code != webview::kErrorCancelled)) {
      if (!errorUrl.empty() && data.loadErrorCallback)
        data.loadErrorCallback(kind, errorUrl, code, data.callbackContext);
    } else if (data.loadWarningCallback) {
      data.loadWarningCallback(kind, mainUrl, errorUrl, code, data.callbackContext);
    }
  }

  static void httpResponse(WebViewState& view, const std::string& responseUrl, int status) {
    if (status < 401) return;
    const HtmlViewInitData& data = view.initData;
    const std::string pageUrl = view.webView ? view.webView->mainUrl() : std::string();
    // As with failed loads, a status for a part of the page is a warning and one for the page
    // itself an error. An unknown page address also leads to the error callback.
    if (!pageUrl.empty() && !responseUrl.empty() && pageUrl != responseUrl) {
      if (data.loadWarningCallback)
        data.loadWarningCallback(kHtmlLoadErrorOther, pageUrl, responseUrl, status,
                                 data.callbackContext);
    } else if (!responseUrl.empty() && data.loadErrorCallback) {
      data.loadErrorCallback(kHtmlLoadErrorOther, responseUrl, status, data.callbackContext);
    }
  }

  // Only web addresses leave the view: a page must not open local documents
  // or programs.
  static void openOutside(const std::string& url) {
    const bool web = (startsWithNoCase(url, "http://") && url.size() > 7) ||
                     (startsWithNoCase(url, "https://") && url.size() > 8);
    if (!web) {
      UtilLog(nullptr, 40, kComponent, "Refused to open a new window for a non-web address");
      return;
    }
    ProcessUtils::OpenURL(url, false);
  }

  static void applyOrigin(WebViewState& view, webview::Request& request) {
    // Optional, so that a missing header stays distinct from an empty one.
    std::optional<std::string> current;
    auto found = request.headers.end();
    for (auto it = request.headers.begin(); it != request.headers.end(); ++it) {
      // HTTP header names ignore case, so a lowered copy is compared and the stored key stays
      // untouched.
      std::string key = it->first;
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (key == "origin") {
        current = it->second;
        found = it;
        break;
      }
    }
    const auto origin = webview::originRule(current, view.initData.originHeader);
    if (origin == current) return;
    // The old entry may be spelled differently, and leaving it could send two origin headers.
    if (found != request.headers.end()) request.headers.erase(found);
    request.headers["Origin"] = *origin;
  }
};

HtmlView::~HtmlView() { deleteHtmlView(); }

bool HtmlView::createHtmlView(const HtmlViewInitData& data) {
  // A second call replaces the view: the old one is unregistered and removed before the new one is
  // made.
  if (delegate_) deleteHtmlView();
  delegate_ = new WebViewDelegate;
  delegate_->createWebView(data);
  return true;
}

bool HtmlView::setUrl(const std::string& url) {
  if (!delegate_) return false;
  std::weak_ptr<WebViewState> weak = delegate_->state;
  onMainAndWait([&] {
    if (auto state = weak.lock())
      if (state->webView) state->webView->load(url);
  });
  // True means that a view existed at the call, not that the page loaded.
  return true;
}

bool HtmlView::sendMessageToView(const std::string& name, const std::string& data) {
  if (!delegate_) return false;
  std::weak_ptr<WebViewState> weak = delegate_->state;
  // Posted without waiting, so the job carries its own copies of the texts; it does nothing if the
  // view is deleted before it runs.
  lp::RunLoop::main().post([weak, name, data] {
    auto state = weak.lock();
    if (state && state->webView)
      state->webView->callFunction(state->initData.nativeToJsFunction, {name, data});
  });
  return true;
}

std::string HtmlView::executeScript(const std::string& script, int index) {
  if (!delegate_) return std::string();
  std::weak_ptr<WebViewState> weak = delegate_->state;
  // Stays empty if the view has gone by the time the job runs, which the caller can't tell from an
  // empty script result.
  std::string result;
  onMainAndWait([&] {
    if (auto state = weak.lock())
      if (state->webView) result = state->webView->evaluate(script, index);
  });
  return result;
}

std::string HtmlView::snapshotPng() {
  if (!delegate_) return std::string();
  std::weak_ptr<WebViewState> weak = delegate_->state;
  std::string png;
  onMainAndWait([&] {
    if (auto state = weak.lock())
      if (state->webView) png = state->webView->snapshotPng();
  });
  return png;
}

bool HtmlView::showView() { return delegate_ && delegate_->setHidden(false); }

bool HtmlView::hideView() { return delegate_ && delegate_->setHidden(true); }

void HtmlView::ResizeView(int width, int height, int x, int y) {
  if (!delegate_) return;
  std::weak_ptr<WebViewState> weak = delegate_->state;
  onMainAndWait([&] {
    auto state = weak.lock();
    if (!state || !state->webView) return;
    lp::windows::View& view = state->webView->view();
    const double parentHeight = view.parent() ? view.parent()->frame().height : 0;
    // The caller counts y down from the parent's top, the frame counts up from its bottom. With a
    // parent 600 high, a height of 200 and y of 50, the frame starts at 600 - 200 - 50 = 350.
    // Without a parent the height counts as 0.
    view.setFrame({static_cast<double>(x), parentHeight - height - y, static_cast<double>(width),
                   static_cast<double>(height)});
  });
}

void HtmlView::setAuthProxy(const std::string& user, const std::string& password) {
  if (delegate_) delegate_->setAuthProxy(user, password);
}

// May be called repeatedly, and the destructor relies on that: without a delegate it just returns
// true.
bool HtmlView::deleteHtmlView() {
  if (!delegate_) return true;
  delegate_->deleteWebView();
  delete delegate_;
  delegate_ = nullptr;
  return true;
}

void UpdateWindowCloseButton(lumora::platform::windows::Window* window, bool enabled) {
  if (window) window->setCloseButtonEnabled(enabled);
}

void EnableCookies() { webview::acceptAllCookies(); }

OSBarProgressControl::OSBarProgressControl(unsigned long long maximum)
    : model_(new lp::windows::ProgressModel(maximum, lp::windows::kDockTileWidth)) {}

OSBarProgressControl::~OSBarProgressControl() { delete model_; }

void OSBarProgressControl::setProgress(unsigned long long value, ProgressType /*type*/) {
  // Waiting for the job keeps the captured value and the model valid while it runs.
  onMainAndWait([&] { model_->setValue(value); });
}

}  // namespace UIUtils
}  // namespace KIVAUtils
