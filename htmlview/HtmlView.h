#pragma once
// An HTML page in a web view placed inside a parent view that its owner
// supplies, with a two-way script bridge, load callbacks and process-wide
// proxy credentials. The view makes no window of its own.

#include <string>

#include "platform/windows/Windows.h"

namespace KIVAUtils {
namespace UIUtils {

enum HtmlLoadErrorType {
  kHtmlLoadErrorHostUnreachable = 1,  // connection error -1004
  kHtmlLoadErrorOther = 2,            // any other failure, HTTP 401 and above
};

typedef void (*HtmlMessageCallback)(const std::string& name, const std::string& data,
                                    void* context);
typedef void (*HtmlLoadCompleteCallback)(const std::string& url, void* context);
typedef void (*HtmlLoadErrorCallback)(HtmlLoadErrorType type, const std::string& url, int code,
                                      void* context);
typedef void (*HtmlLoadWarningCallback)(HtmlLoadErrorType type, const std::string& mainUrl,
                                        const std::string& errorUrl, int code, void* context);
// Whether the view may navigate to `url`; false refuses it.
typedef bool (*HtmlNavigationAllowedCallback)(const std::string& url, void* context);

struct HtmlViewInitData {
  lumora::platform::windows::View* parentView = nullptr;
  std::string url;
  bool isVisible = true;
  bool privateBrowsing = true;
  bool useUIDelegate = true;
  void* callbackContext = nullptr;
  HtmlMessageCallback messageCallback = nullptr;
  HtmlLoadCompleteCallback loadCompleteCallback = nullptr;
  HtmlLoadErrorCallback loadErrorCallback = nullptr;
  HtmlLoadWarningCallback loadWarningCallback = nullptr;
  // Unset: every navigation goes ahead.
  HtmlNavigationAllowedCallback navigationAllowedCallback = nullptr;
  std::string jsObjectName = "JSObject";
  std::string jsToNativeMethod = "messageFromHtml";
  std::string nativeToJsFunction = "messageFromNative";
  std::string proxyUserName;
  std::string proxyPassword;
  std::string originHeader;
  std::string loadingTitleFormat = "Connecting to {0}";
  std::string windowTitle = "Zarvo Installer";
};

class WebViewDelegate;

// Create and delete on the main thread; setUrl, showView, hideView and
// executeScript may be called from any thread and wait for the main thread;
// sendMessageToView posts and never waits.
class HtmlView {
 public:
  HtmlView() = default;
  ~HtmlView();
  HtmlView(const HtmlView&) = delete;
  HtmlView& operator=(const HtmlView&) = delete;

  bool createHtmlView(const HtmlViewInitData& data);
  bool setUrl(const std::string& url);
  bool sendMessageToView(const std::string& name, const std::string& data);
  std::string executeScript(const std::string& script, int index);
  // The page as drawn, as PNG bytes (empty headless); waits for the main thread.
  std::string snapshotPng();
  bool showView();
  bool hideView();
  // Places the web view at (x, y) from the parent's top-left corner.
  void ResizeView(int width, int height, int x, int y);
  // The same; the name other programs call it by.
  void resizeView(int width, int height, int x, int y) { ResizeView(width, height, x, y); }
  void setAuthProxy(const std::string& user, const std::string& password);
  bool deleteHtmlView();

 private:
  WebViewDelegate* delegate_ = nullptr;
};

void UpdateWindowCloseButton(lumora::platform::windows::Window* window, bool enabled);
void EnableCookies();

// The progress bar on the application's Dock tile.
class OSBarProgressControl {
 public:
  typedef int ProgressType;
  explicit OSBarProgressControl(unsigned long long maximum);
  ~OSBarProgressControl();
  OSBarProgressControl(const OSBarProgressControl&) = delete;
  OSBarProgressControl& operator=(const OSBarProgressControl&) = delete;

  // Any thread; waits for the main thread.
  void setProgress(unsigned long long value, ProgressType type);
  // The bar as drawn (tests; main thread).
  const lumora::platform::windows::ProgressModel& model() const { return *model_; }

 private:
  lumora::platform::windows::ProgressModel* model_;
};

}  // namespace UIUtils
}  // namespace KIVAUtils
