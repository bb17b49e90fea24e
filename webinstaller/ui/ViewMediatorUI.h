#pragma once
// The interactive parent's mediator: it owns the page's HTML views in the
// main window (the main view and the sign-in view), turns messages into page
// calls, and does the window work of the application delegate's windows:
// showing, hiding, raising, dragging and zooming the main window, and
// describing its frame.

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "installengine/ui/HtmlView.h"
#include "platform/windows/Windows.h"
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

  void sendMessageToView(const std::string& message, const std::string& data) override;
  void handlePageEvent(const std::string& message, const std::string& data) override;
  std::string getLocalizedString(const std::string& key) override;
  std::string getLocalizedURL(const std::string& name) override;
  void loadSignInPage() override;
  void setProxyCredentials(const std::string& user, const std::string& password) override;

  // Loads a sign-in page into the sign-in view; an address that is not
  // https is refused with the insecure-address error. True when loaded.
  bool loadSignInUrl(const std::string& url);
  // A page of the sign-in view finished loading (or failed to: true); true
  // when the address was taken as a sign-in outcome.
  bool handleLoadComplete(const std::string& url, bool fromLoadFailure);

  // The bundle's "Contents/Resources" folder (the running bundle's unless set).
  std::string resourcesFolder() const;
  void setResourcesFolder(const std::string& folder) { resourcesFolder_ = folder; }

  void setAppController(AppController* controller) { appController_ = controller; }
  AppController* appController() const { return appController_; }
  KIVAUtils::UIUtils::HtmlView& mainHtmlView() { return mainView_; }
  KIVAUtils::UIUtils::HtmlView& ornHtmlView() { return ornView_; }
  // 0 none, 1 the embedded sign-in view, 2 the type-3 window.
  int shownSignInView() const { return shownSignInView_; }
  bool workflowStarted() const { return workflowStarted_; }

  // A progress report: the page's "updateProgress" and the workflow's record.
  void updateProgress(ProgressKind kind, int value);
  float computeProgress(ProgressKind kind, int value, Json::Value& message);

 protected:
  // Where a page event ends: this process's dispatcher, or the elevated child.
  virtual void dispatchPageMessage(const std::string& message, const std::string& data);
  virtual void relayPageEvent(const std::string& message, const std::string& data);

 private:
  void sendInitializeData(bool first);
  static void onMainMessage(const std::string& name, const std::string& data, void* context);
  // The main view holds the native bridge: it shows the bundle's own pages only.
  static bool mainNavigationAllowed(const std::string& url, void* context);
  static void ornHtmlLoadCompleteCallbackFnPtr(const std::string& url, void* context);
  static void ornHtmlLoadErrorCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type, const std::string& url,
                                            int code, void* context);
  static void ornHtmlLoadWarningCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                              const std::string& mainUrl, const std::string& errorUrl, int code,
                                              void* context);
  bool isSignInRedirect(const std::string& url) const;

  std::string translations_;
  Json::Value parsedTranslations_;
  std::string resourcesFolder_;
  AppController* appController_ = nullptr;
  std::unique_ptr<AppController> ownedController_;
  View* mainParentView_ = nullptr;
  KIVAUtils::UIUtils::HtmlView mainView_;
  KIVAUtils::UIUtils::HtmlView ornView_;
  bool viewsCreated_ = false;
  int shownSignInView_ = 0;
  bool ornViewInError_ = false;
  std::atomic<bool> workflowStarted_{false};
  int zqzWeightage_ = 50;
  int asyncWeightage_ = 50;
  int productWeightage_ = 0;
  int minutesLeftMinShown_ = 10000;
  int minutesLeftMaxShown_ = 10002;
  std::chrono::steady_clock::time_point progressStart_;
};

}  // namespace webinstaller
