// The GTK backend: a WebKitWebView per view, each in a web context of its own
// so that the web process's extension knows the one Origin its pages use.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/guard/Guarded.h"
#include "platform/http/ProxyRelay.h"
#include "platform/http/ProxySettings.h"
#include "platform/runloop/RunLoop.h"
#include "platform/webview/Backends.h"

#ifndef LUMORA_WEBVIEW_EXTENSION_DIR
#define LUMORA_WEBVIEW_EXTENSION_DIR ""
#endif

namespace lumora::platform::webview::detail {
namespace {

// The bridge script, the handler's registration, the signal's detail and removeBridge must all use
// this one name. It is put into the script unquoted after a dot, so it must stay a valid
// JavaScript identifier.
const char* const kHandler = "lumoraBridge";

// A JavaScript string literal of `text` (JSON escaping: any text is safe).
std::string jsString(const std::string& text) {
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up are copied unchanged; as
  // negative chars they would pass the test for control characters. The text a"b becomes "a\"b",
  // quotes included.
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '<': out += "\\u003c"; break;  // keeps "</script>" out of the source
      default:
        if (c < 0x20) {
          char buffer[8];
          g_snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The user script: window[object] with one function per method, each
// posting [method, arguments as texts...] to the message handler.
std::string bridgeScript(const Options& options) {
  // Builds a JavaScript array literal: methods a and b give ["a","b"], and no methods give [],
  // which defines a bridge object without functions.
  std::string methods = "[";
  for (size_t i = 0; i < options.bridgeMethods.size(); ++i)
    methods += (i ? "," : "") + jsString(options.bridgeMethods[i]);
  methods += "]";
  // String() turns every argument into text on the page's side, so a call of save(1, true) posts
  // ["save","1","true"]. scriptMessage relies on this layout: the method first, then its
  // arguments.
  return "(function () {\n"
         "  var handler = window.webkit.messageHandlers." + std::string(kHandler) + ";\n"
         "  var bridge = {};\n"
         "  " + methods + ".forEach(function (method) {\n"
         "    bridge[method] = function () {\n"
         "      var message = [method];\n"
         "      for (var i = 0; i < arguments.length; i++) message.push(String(arguments[i]));\n"
         "      handler.postMessage(message);\n"
         "    };\n"
         "  });\n"
         "  window[" + jsString(options.bridgeObject) + "] = bridge;\n"
         "})();\n";
}

#ifdef LUMORA_TEST_BUILD
// Test builds only: the file that LUMORA_WEBVIEW_TEST_SCRIPT names runs in
// every page's top frame before the page's own script (the scripted user
// of the tests and the demo). Empty when unset or unreadable.
std::string testScript() {
  const char* path = g_getenv("LUMORA_WEBVIEW_TEST_SCRIPT");
  if (!path || !*path) return std::string();
  gchar* text = nullptr;
  gsize length = 0;
  // GLib allocates the text only on success, so the failing path has nothing to free.
  if (!g_file_get_contents(path, &text, &length, nullptr)) return std::string();
  std::string script(text, length);
  g_free(text);
  return script;
}
#endif

// WebKit loads every module of this folder: only a test build lets the
// environment name another.
std::string extensionDir() {
#ifdef LUMORA_TEST_BUILD
  // A variable that is set but empty counts as unset, and the built-in folder is used.
  const char* dir = g_getenv("LUMORA_WEBVIEW_EXTENSION_DIR");
  if (dir && *dir) return dir;
#endif
  return LUMORA_WEBVIEW_EXTENSION_DIR;
}

// Translates a GLib or WebKit error into the codes of WebView.h. Codes are unique only within
// their domain, so the domain is compared before a code is read. Cancellation is tested first
// because it can come from two domains, and whatever matches nothing becomes kErrorUnknown.
int errorCode(const GError* error) {
  if (!error) return kErrorUnknown;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return kErrorCancelled;
  // WebKit's own codes (102: frame load interrupted, e.g. by a download)
  // are the platform's too.
  if (error->domain == WEBKIT_POLICY_ERROR) return error->code;
  // These are tested before WebKit's general transport error, so a timeout or an unknown host
  // keeps its more exact code.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_CONNECTION_CLOSED:
        return kErrorCannotConnectToHost;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return kErrorNotConnectedToInternet;
      case G_IO_ERROR_TIMED_OUT:
        return kErrorTimedOut;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return kErrorCannotFindHost;
      default:
        return kErrorUnknown;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return kErrorCannotFindHost;
  if (error->domain == G_TLS_ERROR) return kErrorSecureConnectionFailed;
  // WebKit reports a refused or failed connection as a transport error.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT))
    return kErrorCannotConnectToHost;
  return kErrorUnknown;
}

class GtkWebView;

// The views that exist now. The constructor adds a view and the destructor removes it, so the
// pointers need no ownership; applyGtkCookiePolicy walks the list under the mutex.
struct Live {
  std::mutex mutex;
  std::vector<GtkWebView*> views;
};
// Allocated once and not freed, so a view destroyed while the process exits still finds the list
// and its mutex.
Live& live() {
  static Live* l = new Live;
  return *l;
}

// The relay each data manager's proxy settings point at, shared by the views
// whose contexts use that manager (non-private views share one). Main thread.
struct RelayEntry {
  // Serves as an identity to compare and is never dereferenced; the entry holds no reference to
  // the manager.
  WebKitWebsiteDataManager* manager;
  std::string httpProxy, httpsProxy;
  // Weak, so the relay ends with the last view holding it in relay_, not with this list.
  std::weak_ptr<http::ProxyRelay> relay;
};
std::vector<RelayEntry>& relays() {
  static auto* r = new std::vector<RelayEntry>;
  return *r;
}

// Finds or starts the relay for a manager and its pair of proxies. Two non-private views with the
// same proxies get the same relay; if the machine's proxies changed between them, the second gets
// a new one. Null means the relay is not running.
std::shared_ptr<http::ProxyRelay> relayFor(WebKitWebsiteDataManager* manager, const std::string& httpProxy,
                                           const std::string& httpsProxy) {
  auto& entries = relays();
  // Dead entries go before the search, so a new manager that happens to get a freed one's address
  // is not matched with an old entry.
  entries.erase(std::remove_if(entries.begin(), entries.end(), [](const RelayEntry& e) { return e.relay.expired(); }),
                entries.end());
  for (const RelayEntry& e : entries)
    if (e.manager == manager && e.httpProxy == httpProxy && e.httpsProxy == httpsProxy)
      if (auto relay = e.relay.lock()) return relay;
  http::ProxyRelay::Options options;
  options.httpProxy = httpProxy;
  options.httpsProxy = httpsProxy;
  // Fetches the credential source anew on each call, so a source set or cleared after the relay
  // started takes effect without a new relay.
  options.credentials = [] {
    const ProxyCredentials source = proxyCredentials();
    return source ? source() : std::nullopt;
  };
  auto relay = std::make_shared<http::ProxyRelay>(std::move(options));
  // A relay that failed to start is not stored, so the next view tries again.
  if (!relay->running()) return nullptr;
  entries.push_back({manager, httpProxy, httpsProxy, relay});
  return relay;
}

// WebKit is given the relay as its proxy and never the credentials: its
// network library repeats the header it sent a proxy on the requests inside
// an https tunnel, where the origin server would read it. Without a relay
// (none could listen) it goes to the proxy itself, and challenges fail.
std::shared_ptr<http::ProxyRelay> applyProxySettings(WebKitWebsiteDataManager* manager) {
  // Without readable settings the manager keeps whatever proxy mode it has. That differs from
  // settings that name no proxy, which switch proxies off explicitly below.
  const auto settings = readProxySettings();
  if (!settings) return nullptr;
  // The proxy is asked for by URL, so one host in the reserved .invalid domain is tried for each
  // scheme. Hosts that bypass the proxy are handed to WebKit separately, as the ignore list.
  const std::string httpProxy = http::proxyForURL(*settings, "http://example.invalid/");
  const std::string httpsProxy = http::proxyForURL(*settings, "https://example.invalid/");
  if (httpProxy.empty() && httpsProxy.empty()) {
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
                                                           nullptr);
    return nullptr;
  }
  auto relay = relayFor(manager, httpProxy, httpsProxy);
  // Each scheme is decided by itself: with only an https proxy configured, viaHttp stays empty and
  // viaHttps is the relay's address. Without a relay both hold the configured proxies.
  const std::string viaHttp = relay && !httpProxy.empty() ? relay->url() : httpProxy;
  const std::string viaHttps = relay && !httpsProxy.empty() ? relay->url() : httpsProxy;
  std::vector<std::string> hosts = settings->exceptions;
  // WebKit wants a null-terminated array of C strings. The pointers refer into hosts, which must
  // therefore stay unchanged until the settings object has been made.
  std::vector<const char*> ignore;
  for (const std::string& host : hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  // No default proxy is given, so a scheme that gets none below connects directly.
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(nullptr, ignore.data());
  if (!viaHttp.empty()) webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "http", viaHttp.c_str());
  if (!viaHttps.empty()) webkit_network_proxy_settings_add_proxy_for_scheme(proxy, "https", viaHttps.c_str());
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  // The manager keeps a copy of its own, so this one is freed here.
  webkit_network_proxy_settings_free(proxy);
  return relay;
}

// Turns WebKit's signals into the calls of Events. The constructor prepares the context, its proxy
// and the scripts before it makes the widget, then places the widget in the parent and registers
// the view. The static callbacks get the view as their last argument, so each handler must be
// disconnected before the view is gone. Everything here runs on the main thread.
class GtkWebView : public WebView {
 public:
  GtkWebView(windows::View& parent, const Options& options, Events events)
      : options_(options), events_(std::move(events)) {
    // Even a non-private view gets a context of its own; it borrows just the default context's
    // data manager, so such views share cookies and stored data while each keeps its own Origin.
    context_ = options.privateBrowsing
                   ? webkit_web_context_new_ephemeral()
                   : webkit_web_context_new_with_website_data_manager(
                         webkit_web_context_get_website_data_manager(webkit_web_context_get_default()));
    // Connected before the web view exists, because WebKit emits this signal when it is about to
    // start a web process and an extension can be configured only then.
    g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(lumora::guardedCallback<&initializeExtensions>), this);
    relay_ = applyProxySettings(webkit_web_context_get_website_data_manager(context_));
    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content_, kHandler);
    g_signal_connect(content_, (std::string("script-message-received::") + kHandler).c_str(),
                     G_CALLBACK(lumora::guardedCallback<&scriptMessage>), this);
    // Injected at document start, so the bridge is there before the page's own script runs. Child
    // frames do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(bridgeScript(options).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
#ifdef LUMORA_TEST_BUILD
    const std::string test = testScript();
    if (!test.empty()) {
      WebKitUserScript* user = webkit_user_script_new(test.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_, user);
      webkit_user_script_unref(user);
    }
#endif

    // The context and the content manager can be set only while the widget is being constructed,
    // so both are passed here as properties.
    web_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                        "user-content-manager", content_, nullptr));
    gtk_drag_dest_unset(GTK_WIDGET(web_));  // nothing may be dropped onto the view
    g_signal_connect(web_, "load-changed", G_CALLBACK(lumora::guardedCallback<&loadChanged>), this);
    g_signal_connect(web_, "load-failed", G_CALLBACK(lumora::guardedCallback<&loadFailed>), this);
    g_signal_connect(web_, "load-failed-with-tls-errors", G_CALLBACK(lumora::guardedCallback<&tlsErrors>), this);
    g_signal_connect(web_, "resource-load-started", G_CALLBACK(lumora::guardedCallback<&resourceStarted>), this);
    g_signal_connect(web_, "decide-policy", G_CALLBACK(lumora::guardedCallback<&decidePolicy>), this);
    g_signal_connect(web_, "create", G_CALLBACK(lumora::guardedCallback<&createWindow>), this);
    g_signal_connect(web_, "authenticate", G_CALLBACK(lumora::guardedCallback<&authenticate>), this);
    g_signal_connect(web_, "context-menu", G_CALLBACK(lumora::guardedCallback<&contextMenu>), this);

    view_ = std::make_unique<windows::View>(
        windows::Rect{0, 0, parent.frame().width, parent.frame().height}, web_);
    view_->setHidden(!options.visible);
    parent.addSubview(view_.get());
    {
      // Registered before the policy is applied below: a view made after acceptAllCookies picks
      // the policy up there, and one made before it is reached through this list.
      std::lock_guard<std::mutex> lock(live().mutex);
      live().views.push_back(this);
    }
    applyCookiePolicy();
  }

  // Leaves the list first, so no cookie change reaches a view being torn down, then cuts all
  // signals before anything is stopped or released. The context goes last in the body, and relay_
  // follows it as a member.
  ~GtkWebView() override {
    {
      std::lock_guard<std::mutex> lock(live().mutex);
      auto& views = live().views;
      views.erase(std::remove(views.begin(), views.end(), this), views.end());
    }
    g_signal_handlers_disconnect_by_data(web_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(context_, this);
    // WebKit may keep a resource longer than the view, so its handlers are cut too; the unref
    // pairs with the reference taken in resourceStarted.
    for (WebKitWebResource* resource : resources_) {
      g_signal_handlers_disconnect_by_data(resource, this);
      g_object_unref(resource);
    }
    // A reload still waiting after a TLS exception would otherwise run with a deleted view.
    if (reloadSource_) g_source_remove(reloadSource_);
    // Stopping a load can report a cancellation; with the handlers already gone it reaches no
    // event.
    webkit_web_view_stop_loading(web_);
    view_.reset();  // leaves the parent and drops the widget
    g_object_unref(content_);
    g_object_unref(context_);
  }

  void load(const std::string& given) override {
    // An address needs something before a colon to count as having a scheme: "example.org/a" and
    // ":80" load nothing and leave loadedUrl_ as it was.
    const size_t colon = given.find(':');
    if (colon == std::string::npos || colon == 0) return;
    loadedUrl_ = given;
    webkit_web_view_load_uri(web_, given.c_str());
  }

  std::string mainUrl() const override {
    const char* uri = webkit_web_view_get_uri(web_);
    // WebKit's address wins because it follows redirects and page navigation; the address given to
    // load fills in until WebKit has one.
    return uri && *uri ? uri : loadedUrl_;
  }

  void callFunction(const std::string& name, const std::vector<std::string>& args) override {
    // The texts travel as arguments; a page without the function drops them.
    GVariantBuilder builder;
    // Each entry of this dictionary becomes a variable in the function body below.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    // For two texts this becomes "a0, a1" and the body ends in f.call(window, a0, a1); without
    // arguments it is f.call(window). Only the generated names enter the script.
    std::string params;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string key = "a" + std::to_string(i);
      g_variant_builder_add(&builder, "{sv}", key.c_str(), g_variant_new_string(args[i].c_str()));
      params += (i ? ", " : "") + key;
    }
    const std::string body =
        "var f = window[name]; if (typeof f === 'function') f.call(window" +
        (params.empty() ? std::string() : ", " + params) + ");";
    // No callback is passed, so the call returns at once and neither a result nor a script error
    // comes back.
    webkit_web_view_call_async_javascript_function(web_, body.c_str(), -1, g_variant_builder_end(&builder),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Makes WebKit's asynchronous call look synchronous by running the main loop until the callback
  // has fired. Other events, including this view's own, are delivered during the wait, so a caller
  // must be ready for them. Frame index 0 evaluates in the page's global scope; every other index
  // means the first child frame.
  std::string evaluate(const std::string& script, int frameIndex) override {
    struct Wait {
      bool done = false;
      std::string result;
    };
    auto wait = std::make_shared<Wait>();
    // The callback owns this second handle. If the wait gives up first, a late answer still writes
    // into a living Wait and then frees it.
    auto* keep = new std::shared_ptr<Wait>(wait);
    GAsyncReadyCallback finished = [](GObject* source, GAsyncResult* result, gpointer data) {
      std::unique_ptr<std::shared_ptr<Wait>> hold(static_cast<std::shared_ptr<Wait>*>(data));
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
      if (value) {
        // Strings, numbers and booleans become text, such as 42 to "42". Objects, null, undefined
        // and script errors leave the result empty, as does a missing child frame.
        if (jsc_value_is_string(value) || jsc_value_is_number(value) || jsc_value_is_boolean(value)) {
          char* text = jsc_value_to_string(value);
          (*hold)->result = text ? text : "";
          g_free(text);
        }
        g_object_unref(value);
      }
      g_clear_error(&error);
      (*hold)->done = true;
    };
    // Both frames get the script as an argument; index 0 is the main frame.
    const char* body = frameIndex == 0 ? "return (0, eval)(script);"
                                       : "var w = window.frames[0]; return w ? w.eval(script) : undefined;";
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "script", g_variant_new_string(script.c_str()));
    webkit_web_view_call_async_javascript_function(web_, body, -1, g_variant_builder_end(&builder), nullptr,
                                                   nullptr, nullptr, finished, keep);
    // The caller blocks as on the platform; a page that never answers gives up after a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!wait->done && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(nullptr, TRUE);
    // Still empty when the time ran out, which a caller cannot tell from an empty answer.
    return wait->result;
  }

  void removeBridge() override {
    // Three places need clearing: the scripts, so later pages do not define the bridge; the
    // handler, so nothing can be posted; and the object in the page shown now. Removing all
    // scripts takes a test build's script away as well.
    webkit_user_content_manager_remove_all_scripts(content_);
    webkit_user_content_manager_unregister_script_message_handler(content_, kHandler);
    // Messages already on their way may still arrive, and scriptMessage drops them on seeing this.
    bridgeRemoved_ = true;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "object", g_variant_new_string(options_.bridgeObject.c_str()));
    webkit_web_view_call_async_javascript_function(web_, "delete window[object];", -1,
                                                   g_variant_builder_end(&builder), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  windows::View& view() override { return *view_; }

  // Waits in the same way as evaluate, with a limit of 30 seconds, and covers only the visible
  // part of the page. An empty result means that no surface came or the time ran out.
  std::string snapshotPng() override {
    struct Wait {
      bool done = false;
      std::string png;
    };
    auto wait = std::make_shared<Wait>();
    auto* keep = new std::shared_ptr<Wait>(wait);
    webkit_web_view_get_snapshot(
        web_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Wait>> hold(static_cast<std::shared_ptr<Wait>*>(data));
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (surface) {
            cairo_surface_write_to_png_stream(
                surface,
                [](void* closure, const unsigned char* bytes, unsigned int length) {
                  // cairo hands over the PNG in several pieces, so each is appended.
                  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
                  return CAIRO_STATUS_SUCCESS;
                },
                &(*hold)->png);
            cairo_surface_destroy(surface);
          }
          (*hold)->done = true;
        },
        keep);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!wait->done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return wait->png;
  }

  void applyCookiePolicy() {
    // This only widens the policy: while cookies are not accepted in general, WebKit's own setting
    // stays untouched.
    if (!cookiesAccepted()) return;
    webkit_cookie_manager_set_accept_policy(webkit_web_context_get_cookie_manager(context_),
                                            WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  }

 private:
  static void initializeExtensions(WebKitWebContext* context, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    const std::string dir = extensionDir();
    // With no folder to load from, the context gets neither an extension nor the Origin text.
    if (dir.empty()) return;
    webkit_web_context_set_web_extensions_directory(context, dir.c_str());
    // The Origin travels as start-up data of the extension, one text for the whole context; this
    // is why views do not share contexts.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_string(view->options_.originHeader.c_str()));
  }

  // Takes apart what the bridge script posts: ["save","1"] calls bridgeCall with method save and
  // the single argument 1. Page script can also post to the handler directly, so anything that is
  // not an array is dropped, and an empty array calls nothing.
  static void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (view->bridgeRemoved_ || !jsc_value_is_array(value)) return;
    JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
    const int length = jsc_value_to_int32(lengthValue);
    // JavaScriptCore returns a new reference for every property read, so the length and each item
    // are released after use.
    g_object_unref(lengthValue);
    std::vector<std::string> parts;
    for (int i = 0; i < length; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
      char* text = jsc_value_to_string(item);
      parts.emplace_back(text ? text : "");
      g_free(text);
      g_object_unref(item);
    }
    if (parts.empty() || !view->events_.bridgeCall) return;
    const std::string method = parts.front();
    parts.erase(parts.begin());
    view->events_.bridgeCall(method, parts);
  }

  static void loadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    // WebKit reports a load as finished even after it failed. The flag, set by loadFailed or
    // tlsErrors and cleared when the next load starts, keeps frameLoaded from being called for
    // such a load.
    if (event == WEBKIT_LOAD_STARTED) view->loadFailed_ = false;
    if (event != WEBKIT_LOAD_FINISHED || view->loadFailed_) return;
    const char* uri = webkit_web_view_get_uri(web);
    if (view->events_.frameLoaded) view->events_.frameLoaded(uri ? uri : "");
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, const char* failingUri, GError* error,
                             gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    view->loadFailed_ = true;
    if (view->events_.resourceFailed) view->events_.resourceFailed(failingUri ? failingUri : "", errorCode(error));
    return TRUE;  // no error page in the view
  }

  // A peer whose chain the machine's trusted CA bundle accepts is allowed
  // and the load issued again; any other TLS error fails the load.
  static gboolean tlsErrors(WebKitWebView* web, const char* failingUri, GTlsCertificate* certificate,
                            GTlsCertificateFlags, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    const std::string bundle = trustedCABundle();

    GUri* uri = g_uri_parse(failingUri, G_URI_FLAGS_NONE, nullptr);
    // Returning FALSE leaves the error to WebKit, which fails the load.
    if (bundle.empty() || !uri) {
      if (uri) g_uri_unref(uri);
      return FALSE;
    }
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
    // A host is allowed once; failing again, its certificate changed.
    if (!view->tlsAllowedHosts_.insert(host).second) return FALSE;
    GTlsDatabase* database = g_tls_file_database_new(bundle.c_str(), nullptr);
    bool trusted = false;
    if (database) {
      // The check covers the host name as well as the chain, so a trusted certificate issued for
      // another host is refused. Port 0 is a filler, since the name is what gets compared. A
      // result of 0 means no objection of any kind.
      GSocketConnectable* identity = g_network_address_new(host.c_str(), 0);
      trusted = g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                            identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr,
                                            nullptr) == 0;
      g_object_unref(identity);
      g_object_unref(database);
    }
    if (!trusted) return FALSE;
    // The exception covers this certificate on this host, within this view's context only.
    webkit_web_context_allow_tls_certificate_for_host(view->context_, certificate, host.c_str());
    // This load ends without completing; the same address is issued again
    // once it has.
    view->loadFailed_ = true;
    view->reloadUrl_ = failingUri;
    view->reloadSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      auto* self = static_cast<GtkWebView*>(data);
      // Cleared before the load is issued: returning G_SOURCE_REMOVE ends the source, and the
      // destructor must not remove it a second time.
      self->reloadSource_ = 0;
      webkit_web_view_load_uri(self->web_, self->reloadUrl_.c_str());
      return G_SOURCE_REMOVE;
    }, view, nullptr);
    (void)web;
    return TRUE;
  }

  // Resources may outlive the view: each is held and let go in the destructor.
  static void resourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    view->resources_.push_back(WEBKIT_WEB_RESOURCE(g_object_ref(resource)));
    g_signal_connect(resource, "notify::response", G_CALLBACK(lumora::guardedCallback<&resourceResponse>), self);
    g_signal_connect(resource, "failed", G_CALLBACK(lumora::guardedCallback<&resourceFailed>), self);
  }

  // Runs when the resource's response property changes, which is the first moment a status can be
  // read.
  static void resourceResponse(WebKitWebResource* resource, GParamSpec*, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    if (!response || !view->events_.httpResponse) return;
    const int status = static_cast<int>(webkit_uri_response_get_status_code(response));
    if (status == 0) return;  // not HTTP
    const char* uri = webkit_uri_response_get_uri(response);
    view->events_.httpResponse(uri ? uri : "", status);
  }

  static void resourceFailed(WebKitWebResource* resource, GError* error, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    // The page's own failure arrives as load-failed.
    if (resource == webkit_web_view_get_main_resource(view->web_)) return;
    const char* uri = webkit_web_resource_get_uri(resource);
    if (view->events_.resourceFailed) view->events_.resourceFailed(uri ? uri : "", errorCode(error));
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
    // Other decisions, such as what to do with a response, are left to WebKit's defaults.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
      return FALSE;
    auto* view = static_cast<GtkWebView*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // TRUE means the decision was made here, FALSE lets WebKit go on. The view's own loads pass
    // through here too, including the reload after a TLS exception, so the hook can refuse those
    // as well.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // A judge that throws refuses the navigation.
      if (!view->events_.navigationAllowed ||
          lumora::callGuarded("navigation policy", false,
                              [&] { return view->events_.navigationAllowed(uri ? uri : ""); }))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Refused before the event is sent, so no window opens whatever the receiver does.
    webkit_policy_decision_ignore(decision);
    if (view->events_.newWindowRequested) view->events_.newWindowRequested(uri ? uri : "");
    return TRUE;
  }

  // Reached when page script asks for a window through window.open. Requests that decidePolicy
  // ignored do not get this far, so they are not reported twice.
  static GtkWidget* createWindow(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (view->events_.newWindowRequested) view->events_.newWindowRequested(uri ? uri : "");
    return nullptr;  // never opened in the view
  }

  // Proxy challenges are the relay's to answer (it adds the process-wide
  // credentials to what the proxy reads); one reaching WebKit is refused, so
  // WebKit never holds proxy credentials. Other challenges keep WebKit's own
  // handling.
  static gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    if (!webkit_authentication_request_is_for_proxy(request)) return FALSE;
    webkit_authentication_request_cancel(request);
    return TRUE;
  }

  static gboolean contextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                              gpointer self) {
    // TRUE tells WebKit that the menu was dealt with, so none appears unless the default one was
    // asked for.
    return !static_cast<GtkWebView*>(self)->options_.defaultContextMenu;
  }

  Options options_;
  Events events_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The widget belongs to view_, so this pointer must not be used once view_ has been reset.
  WebKitWebView* web_ = nullptr;
  std::unique_ptr<windows::View> view_;
  std::vector<WebKitWebResource*> resources_;
  std::string loadedUrl_;
  bool loadFailed_ = false;
  // Hosts for which tlsErrors has already checked a certificate; the set lasts as long as the
  // view.
  std::set<std::string> tlsAllowedHosts_;
  std::string reloadUrl_;
  // The id of the waiting reload, 0 when there is none.
  guint reloadSource_ = 0;
  // Set once by removeBridge and not taken back: a view does not get its bridge again.
  bool bridgeRemoved_ = false;
  // Outlives the context's last use of it: members go after the destructor's body.
  std::shared_ptr<http::ProxyRelay> relay_;
};

}  // namespace

namespace {

std::unique_ptr<WebView> createGtk(windows::View& parent, const Options& options, Events events) {
  return std::make_unique<GtkWebView>(parent, options, std::move(events));
}

// WebKit objects may be touched on the main thread only, so a call from another thread is posted
// there. The list is read when the posted function runs, so views deleted in the meantime are
// simply not in it.
void applyGtkCookiePolicy() {
  auto apply = [] {
    std::lock_guard<std::mutex> lock(live().mutex);
    for (GtkWebView* view : live().views) view->applyCookiePolicy();
  };
  if (RunLoop::main().isCurrent())
    apply();
  else
    RunLoop::main().post(apply);
}

}  // namespace
}  // namespace lumora::platform::webview::detail

// The C name matches kGtkBackendEntry and is exported explicitly, so it can be looked up in the
// opened module even when other symbols are hidden. The table is static: the caller must not free
// it, and its pointers hold only while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const lumora::platform::webview::detail::GtkBackend*
lumora_webview_gtk_backend() {
  static const lumora::platform::webview::detail::GtkBackend backend{
      lumora::platform::webview::detail::createGtk, lumora::platform::webview::detail::applyGtkCookiePolicy};
  return &backend;
}
