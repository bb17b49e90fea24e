#pragma once
// The view of a run with a user interface: it sits between the HTML views of
// the main window and the workflow, owns the window state both sides need
// (the view in front, the close button, the alert on screen, the sign-in
// views, the Dock-tile progress, the translation table) and drives the
// application shell of AppController.h.

#include <json/json.h>

#include <atomic>
#include <memory>
#include <string>

#include "htmlview/HtmlView.h"
#include "installengine/ui/SingleProductData.h"
#include "installengine/ui/ViewMediatorBase.h"
#include "installengine/ui/ViewPathErrorState.h"
#include "utility/NativeLibrary.h"

class AppController;

class ViewMediatorUI : public ViewMediatorBase {
 public:
  typedef void (*InitializeTesterFn)(int argc, char** argv);
  typedef void (*RegisterHTMLViewFn)(const char* name, KIVAUtils::UIUtils::HtmlView* view);

  ViewMediatorUI(MessageGateway* gateway, ConfigXml* config, ApplicationMode mode,
                 AnalyticsManager* analytics, ESDMetaData* metaData);
  ~ViewMediatorUI() override;

  // Prepares the resources and runs the application's event loop.
  void loadUI() override;
  // Workflow-to-page; runs on the sender's thread.
  void handleMessage(const std::string& name, const std::string& data) override;
  // Page-to-native; runs on the main thread.
  void handleMessageFromView(const std::string& name, const std::string& data);

  void initializeMainWindow();
  void handleCancelClick();
  bool isViewInQuittingState() const { return quitting_.load(); }
  void handleOrnType3WindowClose();
  void sendMessageToView(const std::string& name, const std::string& data);

  void showMainView();
  void showOrnView();
  void showSpinnerScreen();
  void showQuitConfirmation();
  void showProxyAlert();
  void showNoNetworkScreen();
  void enableCancelButton();
  void setUILoaded();
  void initializeUIData();

  std::string getMainWindowTitle();
  std::string getHtmlResourceforKey(const std::string& key);
  std::string getLocalizationStringForKey(const std::string& key);
  std::string getContentURLWithParams();
  void mapLocaleResource(const std::string& path);
  void loadFileBrowser(std::string& path, std::string& errorCode);

  // Resource preparation shared with the base.
  void extractAndMapResources();
  void extractAndMapHtmlResources();
  void mapHtmlResources();
  void mapResource(const std::string& fileName, const std::string& folder, const std::string& key);
  void extractAndMapLocaleResources();
  // The file read as UTF-16 by its byte-order mark (a UTF-8 one is taken
  // too), as UTF-8; empty when it has no mark or is not valid UTF-16.
  static std::string getLocalizationFileContent(const std::string& path);

  // Platform half: the application and its windows.
  void initializeAndRunMessageLoop();
  void createMainWindowObject();
  void bringApplicationToFront();
  void showMainWindow();
  void createOrnType3WindowObject();
  void showOrnType3Window();
  void hideOrnType3Window();
  void quitApplication();
  lumora::platform::windows::Window* getMainWindow();

  // Error alerts and the alerts on screen (ViewMediatorUIErrors.cpp).
  void showErrorAlert(const std::string& errorType, ErrorSecondButton button,
                      const std::string& errorCode, const std::string& errorParam,
                      const std::string& errorTitle, const std::string& moreInfoLink,
                      const std::string& appendParamsAtEnd, ErrorWorkflowType workflowType,
                      bool canSkip);
  void showPathErrorAlert(const std::string& errorCode, const std::string& alertTitle,
                          const std::string& alertText, const std::string& leftBtnText,
                          const std::string& rightBtnText, const std::string& installLocation,
                          const std::string& showAlertIcon, const std::string& errorParam,
                          const std::string& moreInfoLink, ErrorWorkflowType workflowType,
                          bool canSkip, ErrorParamType errorParamType);
  void showPathErrorAlert(const ViewPathErrorState& saved, ErrorWorkflowType workflowType);
  void readErrorDataAndShowErrorAlert(const std::string& data, const std::string& errorTitle,
                                      const std::string& errorType, const std::string& errorParam,
                                      const std::string& appendParamsAtEnd,
                                      const std::string& moreInfoLink, ErrorSecondButton button,
                                      bool canSkip);
  void setViewErrorState(const ViewErrorState& state, ErrorWorkflowType workflowType);
  void resetViewErrorState();
  void setViewPathErrorState(const ViewPathErrorState& state, bool resumable,
                             ErrorWorkflowType workflowType);
  void showLastErrorAlert();
  void showWarningAlert(const std::string& errorTitle, const std::string& errorType);
  void handlePathError(const std::string& errorCode, bool& handled);
  void loadFileBrowserForPathErrorAlert(const std::string& installLocation);
  ViewPathErrorState& viewPathErrorState() { return viewPathErrorState_; }

  // The workflow's error messages turned into alerts (ViewMediatorUIErrorMaps.cpp);
  // false when `name` is none of them.
  bool handleErrorMessage(const std::string& name, const std::string& data);

  // Screens built from the metadata and the install database (ViewMediatorUIMessages.cpp).
  void showInstallOptionScreen();
  void showSuiteInstallOptionScreen();
  void showSuiteInstallFinishScreen();
  void setUpdateConfig(const std::string& data);
  void loadFileBrowserForInstallOptions(const std::string& defaultPath);
  void openFileURL(const std::string& path);
  // The text with passwords, sign-in codes and device tokens written "****".
  static std::string maskSecrets(const std::string& text);

  // Sign-in screens (ViewMediatorUISignIn.cpp).
  void showORNScreen(const std::string& data);
  void showBrowserORNScreen(const std::string& data);
  void handleOrnLoadComplete(const std::string& address);
  void handleOrnDelegationStart(const std::string& address);
  void handleOrnDelegationComplete(const std::string& address);
  void redirectToType3Window(const std::string& address);
  void createViewsForOrnType3Window(const std::string& target);
  void handleOrnType3LoadComplete(const std::string& address);
  void sendSigninComplete(const std::string& address);
  // The redirect base: the sign-in redirect address, ending in "/".
  static std::string getRedirectBase();
  static void ornHtmlLoadCompleteCallbackFnPtr(const std::string& address, void* context);
  static void ornHtmlLoadErrorCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                            const std::string& address, int code, void* context);
  static void ornHtmlLoadWarningCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                              const std::string& mainAddress,
                                              const std::string& failingAddress, int code,
                                              void* context);
  static void ornType3HtmlLoadCompleteCallbackFnPtr(const std::string& address, void* context);
  static void ornType3HtmlLoadErrorCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                                 const std::string& address, int code,
                                                 void* context);
  static void ornType3HtmlLoadWarningCallbackFnPtr(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                                   const std::string& mainAddress,
                                                   const std::string& failingAddress, int code,
                                                   void* context);
  KIVAUtils::UIUtils::HtmlView& ornType3HtmlView() { return ornType3View_; }

  // State read by tests and the shell.
  int currentView() const { return currentView_.load(); }
  bool isUILoaded() const { return uiLoaded_.load(); }
  bool isHighDpi() const { return highDpi_; }
  bool isCloseButtonLocked() const { return closeButtonLocked_; }
  bool isQuitConfirmationShown() const { return quitConfirmationShown_.load(); }
  ViewErrorState& viewErrorState() { return viewErrorState_; }
  KIVAUtils::UIUtils::HtmlView& mainHtmlView() { return mainView_; }
  KIVAUtils::UIUtils::HtmlView& ornHtmlView() { return ornView_; }
  AppController* appController() { return controller_.get(); }
  const Json::Value& localizationTable() const { return localization_; }

 private:
  // The run's code follows what the person met: an error's code until a
  // retry, the cancel code for a quit without one (0 only when the run did
  // what it was asked).
  void noteRunError(const std::string& errorCode);
  void createViewsForMainWindow();
  static void onMainMessage(const std::string& name, const std::string& data, void* context);
  static void onMainLoadError(KIVAUtils::UIUtils::HtmlLoadErrorType type, const std::string& url,
                              int code, void* context);
  static void onMainLoadWarning(KIVAUtils::UIUtils::HtmlLoadErrorType type,
                                const std::string& mainUrl, const std::string& errorUrl, int code,
                                void* context);
  void setCloseButton(bool enabled);

  KIVAUtils::NativeLibrary hookLibrary_;
  RegisterHTMLViewFn registerHTMLView_ = nullptr;
  std::atomic<int> currentView_{0};
  ViewErrorState viewErrorState_;
  ViewPathErrorState viewPathErrorState_;
  lumora::platform::windows::View* mainParentView_ = nullptr;
  lumora::platform::windows::View* ornType3ParentView_ = nullptr;
  KIVAUtils::UIUtils::HtmlView mainView_;
  KIVAUtils::UIUtils::HtmlView ornView_;
  KIVAUtils::UIUtils::HtmlView ornType3View_;
  KIVAUtils::UIUtils::OSBarProgressControl dockProgress_{100};
  std::string updateDescription_;
  std::string proxyUserName_;
  std::string proxyPassword_;
  // Written on the workflow's thread and read on the main thread.
  std::atomic<bool> ornViewInError_{false};
  std::atomic<bool> ornType3ViewInError_{false};
  std::atomic<bool> ornType3ClosedByUser_{false};
  std::atomic<bool> showOrnAfterQuitConfirmation_{false};
  bool highDpi_ = false;
  std::atomic<bool> uiLoaded_{false};
  std::atomic<bool> closeButtonLocked_{false};
  std::atomic<bool> quitting_{false};
  std::atomic<bool> quitConfirmationShown_{false};
  std::atomic<bool> browserSignIn_{false};
  Json::Value localization_;
  std::unique_ptr<AppController> controller_;
};
