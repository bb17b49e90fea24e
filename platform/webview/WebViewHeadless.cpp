/*
 * Creates web views, choosing the GTK backend when the windowing layer runs on GTK and its module
 * opens, and otherwise a headless view that renders nothing. The headless view passes loads, calls
 * and evaluations to a ScriptedPage, which answers through the Page interface and so fires the
 * owner's Events. What happens is also written to a Record, which can be read by creation index
 * even after the view is deleted. One mutex guards the registry of records, live views, page
 * factory, cookie flag and proxy credentials, and it is released before events or page code run,
 * since these may call back in.
 */
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/http/TrustSettings.h"
#include "platform/root/ModuleTrust.h"
#include "platform/webview/Backends.h"
#include "platform/webview/WebView.h"

namespace lumora::platform::webview {
namespace {

class HeadlessView;

// Process-wide state under one mutex. records and live grow together, so one index names the same
// view in both; deletion clears the live slot instead of erasing it, which keeps later indices
// valid.
struct Registry {
  std::mutex mutex;
  std::function<std::shared_ptr<headless::ScriptedPage>()> factory;
  ProxyCredentials credentials;
  bool cookies = false;
  std::vector<std::shared_ptr<headless::Record>> records;
  std::vector<HeadlessView*> live;  // null once deleted
};

Registry& registry() {
  // Allocated once and never freed, so a view destroyed during program exit can still lock the
  // mutex.
  static Registry* r = new Registry;
  return *r;
}

class HeadlessView : public WebView, public headless::Page {
 public:
  HeadlessView(windows::View& parent, const Options& options, Events events)
      : view_(windows::Rect{0, 0, parent.frame().width, parent.frame().height}),
        events_(std::move(events)),
        record_(std::make_shared<headless::Record>()) {
    record_->options = options;
    view_.setHidden(!options.visible);
    parent.addSubview(&view_);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The page comes from the factory, then from a scenario for this bridge object, then from a
    // plain ScriptedPage, so page_ is never null afterwards. The factory runs with the
    // non-recursive mutex held, so it must not call functions here that lock it, such as
    // viewCount().
    if (r.factory) page_ = r.factory();
    if (!page_) page_ = detail::scenarioPage(options.bridgeObject);
    if (!page_) page_ = std::make_shared<headless::ScriptedPage>();
    index_ = r.records.size();
    r.records.push_back(record_);
    r.live.push_back(this);
  }

  ~HeadlessView() override {
    view_.removeFromParent();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // After reset() the slot may be gone or belong to a newer view, so both the range and the
    // pointer are checked before clearing it.
    if (index_ < r.live.size() && r.live[index_] == this) r.live[index_] = nullptr;
    record_->deleted = true;
    record_->bridgeDefined = false;
  }

  void load(const std::string& url) override {
    // Only an absolute URL (a scheme and a colon) is a load.
    const size_t colon = url.find(':');
    // "page.html" has no colon and ":x" has an empty scheme, so both are dropped without a record;
    // "about:blank" has its colon at 5 and goes on.
    if (colon == std::string::npos || colon == 0) return;
    // The owner may veto the load. A refused URL is recorded, but mainUrl_ and the page stay
    // untouched; with no handler set, the load proceeds.
    if (events_.navigationAllowed && !events_.navigationAllowed(url)) {
      std::lock_guard<std::mutex> lock(registry().mutex);
      record_->refused.push_back(url);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      record_->loads.push_back(url);
      // Each accepted load defines the bridge again, even after removeBridge().
      record_->bridgeDefined = true;
    }
    mainUrl_ = url;
    // Called with the mutex released, because the page may answer at once through callBridge() or
    // navigate(), which lock it.
    page_->loadIssued(*this, url);
  }

  std::string mainUrl() const override { return mainUrl_; }

  void callFunction(const std::string& name, const std::vector<std::string>& args) override {
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      record_->calls.emplace_back(name, args);
    }
    page_->functionCalled(*this, name, args);
  }

  std::string evaluate(const std::string& script, int frameIndex) override {
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      record_->evaluations.emplace_back(script, frameIndex);
    }
    return page_->evaluate(*this, script, frameIndex);
  }

  void removeBridge() override {
    std::lock_guard<std::mutex> lock(registry().mutex);
    record_->bridgeDefined = false;
  }

  windows::View& view() override { return view_; }

  // Page side.
  void callBridge(const std::string& object, const std::string& method,
                  const std::vector<std::string>& args) override {
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      // Calls are dropped silently until a load has defined the bridge, after removeBridge(), or
      // when the object name differs from the one in the options.
      if (!record_->bridgeDefined || object != record_->options.bridgeObject) return;
    }
    if (events_.bridgeCall) events_.bridgeCall(method, args);
  }
  void finishFrame(const std::string& frameUrl) override {
    if (events_.frameLoaded) events_.frameLoaded(frameUrl);
  }
  void failResource(const std::string& failingUrl, int code) override {
    if (events_.resourceFailed) events_.resourceFailed(failingUrl, code);
  }
  void respond(const std::string& responseUrl, int status) override {
    if (events_.httpResponse) events_.httpResponse(responseUrl, status);
  }
  void openNewWindow(const std::string& url) override {
    if (events_.newWindowRequested) events_.newWindowRequested(url);
  }
  // Reports whether load() accepted the URL by comparing the number of recorded loads: 2 before
  // and 3 after gives true, while a refused or non-absolute URL leaves 2 and gives false.
  bool navigate(const std::string& url) override {
    auto loads = [this] {
      std::lock_guard<std::mutex> lock(registry().mutex);
      return record_->loads.size();
    };
    const size_t before = loads();
    load(url);
    return loads() > before;
  }
  Request sendRequest(Request request) override {
    if (events_.willSendRequest) events_.willSendRequest(request);
    return request;
  }
  std::optional<std::pair<std::string, std::string>> proxyChallenge() override {
    // The source is copied under the lock and run outside it, so it may itself use functions that
    // lock the registry.
    ProxyCredentials source;
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      source = registry().credentials;
    }
    return source ? source() : std::nullopt;
  }

 private:
  windows::View view_;
  Events events_;
  std::shared_ptr<headless::Record> record_;
  std::shared_ptr<headless::ScriptedPage> page_;
  std::string mainUrl_;
  size_t index_ = 0;
};

}  // namespace

namespace detail {

std::unique_ptr<WebView> createHeadless(windows::View& parent, const Options& options, Events events) {
  return std::make_unique<HeadlessView>(parent, options, std::move(events));
}

ProxyCredentials proxyCredentials() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().credentials;
}

bool cookiesAccepted() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().cookies;
}

std::optional<http::ProxySettings> readProxySettings() { return http::readProxySettings(); }

std::string trustedCABundle() { return http::trustedCABundle(); }

}  // namespace detail

namespace {

// The GTK backend's module sits beside this library; null (said on stderr)
// when it cannot be opened.
const detail::GtkBackend* gtkBackend() {
  // The static initializer runs once, so a failure is reported once and the null result is kept
  // for the life of the process.
  static const detail::GtkBackend* backend = [] () -> const detail::GtkBackend* {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&gtkBackend), &self) || !self.dli_fname) return nullptr;
    std::string path = self.dli_fname;
    // Swaps the file name for the module's: in "/opt/app/libx.so" the last slash is at 8, so the
    // first 9 characters, "/opt/app/", are kept.
    path = path.substr(0, path.rfind('/') + 1) + LUMORA_WEBVIEW_GTK_MODULE;
    std::string why;
    // Must come before dlopen, which already runs the module's initializers.
    if (!moduleIsTrusted(path, &why)) {
      std::fprintf(stderr, "The GTK web view %s is not opened: %s\n", path.c_str(), why.c_str());
      return nullptr;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      std::fprintf(stderr, "The GTK web view cannot be opened: %s\n", dlerror());
      return nullptr;
    }
    using Entry = const detail::GtkBackend* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(module, detail::kGtkBackendEntry));
    if (!entry) std::fprintf(stderr, "The GTK web view module has no %s\n", detail::kGtkBackendEntry);
    return entry ? entry() : nullptr;
  }();
  return backend;
}

}  // namespace

std::unique_ptr<WebView> create(windows::View& parent, const Options& options, Events events) {
  if (windows::backend() == windows::Backend::kGtk) {
    // events is moved only when the GTK backend exists, and that path returns, so the headless
    // fallback below still receives it intact.
    if (const detail::GtkBackend* gtk = gtkBackend()) return gtk->create(parent, options, std::move(events));
  }
  return detail::createHeadless(parent, options, std::move(events));
}

void setProxyCredentialSource(ProxyCredentials source) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().credentials = std::move(source);
}

void acceptAllCookies() {
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().cookies = true;
  }
  // The flag is set and the lock released first, so a backend that reads cookiesAccepted() while
  // applying the policy sees true and does not deadlock.
  if (windows::backend() == windows::Backend::kGtk) {
    if (const detail::GtkBackend* gtk = gtkBackend()) gtk->applyCookiePolicy();
  }
}

namespace headless {

void setPageFactory(std::function<std::shared_ptr<ScriptedPage>()> factory) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().factory = std::move(factory);
}

size_t viewCount() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().records.size();
}

Record record(size_t index) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  // Returns a copy taken under the lock, so later activity in the view does not change it; an
  // index out of range gives a default Record.
  return index < registry().records.size() ? *registry().records[index] : Record{};
}

Page* page(size_t index) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return index < registry().live.size() ? registry().live[index] : nullptr;
}

bool cookiesAccepted() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().cookies;
}

bool interceptionActive() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return static_cast<bool>(registry().credentials);
}

// Restarts indices at 0. Views still alive keep their own record_ and go on writing to it, but can
// no longer be reached by index.
void reset() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  Registry& r = registry();
  r.factory = nullptr;
  r.credentials = nullptr;
  r.cookies = false;
  r.records.clear();
  r.live.clear();
}

}  // namespace headless
}  // namespace lumora::platform::webview
