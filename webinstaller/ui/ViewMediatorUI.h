#pragma once
// The interactive parent's mediator: it owns the page's HTML views (the main
// view and the sign-in view in the main window, the type-3 view in the type-3
// window), turns the workflow's messages into page calls and the install
// progress, follows the sign-in pages' redirects, and does the window work of
// the application delegate's windows: showing, hiding, raising, dragging and
// zooming the main window, and describing its frame.

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "htmlview/HtmlView.h"
#include "platform/windows/Windows.h"
#include "utility/NativeLibrary.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {

class AppController;

class ViewMediatorUI : public ViewMediatorBase {
 public:
  using Window = lumora::platform::windows::Window;
  using View = lumora::platform::windows::View;

  // The height of the main view's strip above the sign-in view.
  static constexpr int kOrnStripHeight = 40;

  enum ProgressKind { ZQZ_INSTALL = 0, VCREDIST_INIT = 1, ZDS_INIT = 2, ASYNC_PRODUCT = 3, PRODUCT = 4, PRODUCT_EXTRACT = 5 };

  ViewMediatorUI(int argc, char** argv);
  ~ViewMediatorUI() override;

  // Makes the process a foreground application, builds the application
  // delegate with its windows and runs the application until it ends; the
  // run's result. Main thread.
  int initializeAndRunMessageLoop();

  // Loads the page translations of `locale` from the bundle's
  // "translations" folder; a locale without a file becomes "en_US" (the
  // context's locale with it); empty when neither exists.
  void getLocalizationFileContent(std::string& locale);

  // The delegate's views and windows, on the main thread, waiting.
  void showMainView();
  void showOrnView();
  void showMainWindow(const std::string& title) override;
  void hideMainWindow() override;
  void quitApplication() override;
  void bringApplicationToFront();
  Window* getMainWindow();

  // The page's own title bar.
  void OnTopNavDragStart();
  void onTopNavDoubleClick();
  void onQzLogoClick();

  // "--dims=x:y:w:h:z" of the main window's frame ("--dims=0:0:0:0:0"
  // without a window).
  std::string getWindowDimensionsArgument();
  int getWindowX();
  int getWindowY();
  int getWindowWidth();
  int getWindowHeight();

  // The main and sign-in views inside `mainView`; the main view loads `url`.
  void createViewsForMainWindow(View* mainView, const std::string& url);
  // The main view over the whole window, the sign-in view hidden.
  void showMainHtmlView();
  // The main view as a strip at the top, the sign-in view below it.
  void showOrnHtmlView();

  // The type-3 window's view for `url`, replacing any earlier one.
  void createViewsForOrnType3Window(const std::string& url, const std::string& title);

  void sendMessageToView(const std::string& message, const std::string& data) override;
  void handlePageEvent(const std::string& message, const std::string& data) override;
  // The translation of `key`; empty when there is none.
  std::string getLocalizationStringForKey(const std::string& key);
  std::string getLocalizedString(const std::string& key) override { return getLocalizationStringForKey(key); }
  std::string getLocalizedURL(const std::string& name) override;
  void loadSignInPage() override;
  void setProxyCredentials(const std::string& user, const std::string& password) override;

  // The page's data: "initialize" (first) or "reinitialize", then the
  // spinner, the workflow's start (first only) and the main window.
  void sendInitializeData(bool first);
  // The initialize JSON; `title` becomes the main window's title.
  std::string initializeUIData(std::string& title);
  void sendToastAnalytics(const std::string& json);

  // Loads a sign-in page into the sign-in view; an address that is not
  // https is refused with the insecure-address error. True when loaded.
  bool loadSignInUrl(const std::string& url);
  // A page of the sign-in view finished loading (or failed to: true); true
  // when the address was taken as a sign-in step.
  bool handleLoadComplete(const std::string& url, bool fromLoadFailure);
  // A page of the type-3 view finished loading.
  void handleOrnType3LoadComplete(const std::string& url);

  // The application context's mediator, when it is this class.
  static ViewMediatorUI* getViewMediator();

  // The bundle's "Contents/Resources" folder (the running bundle's unless set).
  std::string resourcesFolder() const;
  void setResourcesFolder(const std::string& folder) { resourcesFolder_ = folder; }

  void setAppController(AppController* controller) { appController_ = controller; }
  AppController* appController() const { return appController_; }
  KIVAUtils::UIUtils::HtmlView& mainHtmlView() { return mainView_; }
  KIVAUtils::UIUtils::HtmlView& ornHtmlView() { return ornView_; }
  KIVAUtils::UIUtils::HtmlView& ornType3HtmlView() { return ornType3View_; }
  const KIVAUtils::UIUtils::OSBarProgressControl& dockProgress() const { return dockProgress_; }
  // 0 none, 1 the embedded sign-in view, 2 the type-3 window.
  int shownSignInView() const { return shownSignInView_; }
  bool ornViewInError() const { return ornViewInError_; }
  bool ornType3ViewInError() const { return ornType3ViewInError_; }
  bool workflowStarted() const { return workflowStarted_; }
  int64_t pausedSeconds() const { return pausedSeconds_; }

  // Seconds of the progress clock; the wall clock unless replaced.
  using Clock = std::function<int64_t()>;
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // A progress report: the page's "updateProgress", the Dock tile and the
  // workflow's record.
  void updateProgress(ProgressKind kind, int value);
  float computeProgress(ProgressKind kind, int value, Json::Value& message);

  // The test hook's entry points (the library is outside the system).
  using InitializeTesterFn = void (*)(int argc, char** argv);
  using RegisterHTMLViewFn = void (*)(const char* name, KIVAUtils::UIUtils::HtmlView* view);
  using FinalizeTesterFn = void (*)();

  // The view callbacks; they reach the mediator through the application
  // context and ignore their user data (the toolkit's callbacks return nothing).
  static void mainHtmlMessageCallbackFn(const std::string& name, const std::string& data, void* context);
  static void mainHtmlLoadErrorCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type, const std::string& url,
                                             int code, void* context);
  static void mainHtmlLoadWarningCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                               const std::string& mainUrl, const std::string& errorUrl, int code,
                                               void* context);
  static void ornHtmlLoadCompleteCallbackFnPtr(const std::string& url, void* context);
  static void ornHtmlLoadErrorCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type, const std::string& url,
                                            int code, void* context);
  static void ornHtmlLoadWarningCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                              const std::string& mainUrl, const std::string& errorUrl, int code,
                                              void* context);
  static void ornType3HtmlLoadCompleteCallbackFnPtr(const std::string& url, void* context);
  static void ornType3HtmlLoadErrorCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                                 const std::string& url, int code, void* context);
  static void ornType3HtmlLoadWarningCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                                   const std::string& mainUrl, const std::string& errorUrl,
                                                   int code, void* context);

 protected:
  // Where a page event ends: this process's dispatcher, or the elevated child.
  virtual void dispatchPageMessage(const std::string& message, const std::string& data);
  virtual void relayPageEvent(const std::string& message, const std::string& data);

 private:
  // How long the full bar stays before the completion screen.
  static constexpr std::chrono::milliseconds kFullBarShown{2000};
  void waitForTheFullBar();
  using Fields = std::map<std::string, std::string>;
  // The main view holds the native bridge: it shows the bundle's own pages only.
  static bool mainNavigationAllowed(const std::string& url, void* context);
  void registerWithTester(const char* name, KIVAUtils::UIUtils::HtmlView* view);
  int64_t now() const;
  void sendToPage(const std::string& message, const std::string& data);
  void handleOrnLoadError(KIVAUtils::UIUtils::HtmlLoadErrorType type, const std::string& url, int code);
  void handleOrnType3LoadError(KIVAUtils::UIUtils::HtmlLoadErrorType type, const std::string& url, int code);
  void showInsecureUrlError(const std::string& url, int code);
  bool handleRedirect(const std::string& url);
  void handleDelegationStart(const std::string& query);
  void handleDelegationEnd(const std::string& query);
  void handleDelegationError();
  void handleSignInCode(const std::string& code);
  void handleSignInError(const std::string& url, const std::string& value);
  void reportUnidentifiedRedirect(const std::string& url);
  // The browser sign-in's transaction fields.
  void addTransactionFields(Fields& fields);
  void storeDeviceTokenOrCode(const std::string& value);
  // The two analytics senders, through the interface layer.
  static void serviceEvent(const std::string& name, Fields fields = {});
  static void ingestEvent(const std::string& first, const std::string& subcategory, const std::string& type,
                          const std::string& subtype, const std::string& value, const Fields& fields = {});
  static void ingestErrorEvent(const std::string& first, const std::string& subcategory,
                               const std::string& subtype, int code, const std::string& type,
                               const std::string& description, int subError, const Fields& fields);

  // The members of the mediator, in their order.
  int shownSignInView_ = 0;
  KIVAUtils::UIUtils::HtmlView mainView_;
  KIVAUtils::UIUtils::HtmlView ornView_;
  KIVAUtils::UIUtils::HtmlView ornType3View_;
  KIVAUtils::UIUtils::OSBarProgressControl dockProgress_{100};
  bool ornViewInError_ = false;
  bool ornType3ViewInError_ = false;
  bool installCompleteToastShown_ = false;
  std::string localizationText_;
  Json::Value localizationDictionary_;
  KIVAUtils::NativeLibrary testerLibrary_;
  int zqzWeightage_ = 50;
  int asyncWeightage_ = 50;
  int productWeightage_ = 0;
  int64_t progressStartTime_ = 0;
  // When the bar was first sent full (the steady clock's count; 0: not yet),
  // written by the progress reports, read by the completion's sender.
  std::atomic<std::chrono::steady_clock::rep> fullBarSent_{0};
  // Written by the page's answers on the main thread, read by the workflow's reports.
  std::atomic<int64_t> pauseStartTime_{0};
  std::atomic<int64_t> pausedSeconds_{0};
  int minutesLeftMinShown_ = 10000;
  int minutesLeftMaxShown_ = 10002;
  RegisterHTMLViewFn registerHTMLView_ = nullptr;

  std::string resourcesFolder_;
  AppController* appController_ = nullptr;
  std::unique_ptr<AppController> ownedController_;
  View* mainParentView_ = nullptr;
  bool viewsCreated_ = false;
  std::atomic<bool> workflowStarted_{false};
  Clock clock_;
};

}  // namespace webinstaller
