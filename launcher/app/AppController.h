#pragma once
// The launcher's progress window: its controller, also the application's
// and the window's delegate. The window and its controls are made in code
// over the window layer. The workflow reaches it only through the view
// mediator; calls from other threads are carried to the main thread, and
// those whose caller waits return once they have run. Once the application
// terminates, such calls return at once without effect, so that the join of
// the workflow threads on the main thread always completes.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/app/QBTWindowController.h"
#include "platform/windows/Controls.h"

class QBTSessionProxy;
class ViewMediator;

class AppController : public QBTWindowController {
 public:
  using Window = lumora::platform::windows::Window;
  using Label = lumora::platform::windows::Label;
  using Button = lumora::platform::windows::Button;

  // What start-up and termination reach outside the window. The defaults go
  // to the application facade and the running bundle's resources.
  struct Environment {
    std::function<ViewMediator*()> mediator;
    std::function<QBTSessionProxy*()> session;
    std::function<void()> startWorkflow;
    // Reads nothing of the controller; joins the workflow threads.
    std::function<void()> closeFacade;
    std::string resourcesFolder;
    std::string supportAddress;  // used when the dictionary has no target
  };
  static Environment applicationEnvironment();

  // The arguments a screen operation carries to the main thread.
  struct ScreenDictionary {
    std::string titleStr;
    bool isQuitEnabled = false;
    std::string warningMsg;
    bool isRetryEnabled = false;
    std::string errString;
    std::string title;
    bool isZSAEnabled = false;
  };

  explicit AppController(Environment environment = applicationEnvironment());
  ~AppController() override;
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // Operations the mediator calls, from any thread.
  void enableProgressScreenWithTitle(const std::string& title, bool quitEnabled) override;
  void enableWarningErrorScreen(const std::string& message, bool enableRetry) override;
  void enableFatalErrorScreen(const std::string& message, bool enableZSALink) override;
  void enableFatalErrorScreenWithTitle(const std::string& message, const std::string& title, bool enableZSALink);
  void updateProgressTitle(const std::string& title) override;
  void updateProgressPercent(float percent) override;
  void enableQuitButton(bool enabled) override;
  void ShowProxyDialogWithTitle(const std::string& title, const std::string& userNameLabel,
                                const std::string& passwordLabel) override;
  void showConfirmatinoDialogForQuit() override;
  void showUpdateDialog();
  void closeUI() override;
  void showButton2(bool shown);
  void setButton2Text(const std::string& text);

  // Actions (main thread).
  void quitButtonClick();
  bool windowShouldClose();
  void retryButtonClick();
  void rememberCredentialsCheckBoxClicked();
  void authDialogSubmitButtonClick();
  void authDialogCancelButtonClick();

  // Application and window delegate (main thread).
  void awakeFromNib();
  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching() {}
  lumora::platform::windows::Application::TerminateReply applicationShouldTerminate();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
  void applicationWillTerminate();

  // The exit status applicationWillTerminate read; -1 before.
  int exitCode() const { return exitCode_; }
  bool terminating() const;
  // How many other threads wait in a call for the main thread.
  int waitingCalls() const;

  static std::string removeHotKeyAcceleratorFromString(const std::string& text);

  // Outlets.
  std::unique_ptr<Window> window;
  std::unique_ptr<Label> pctLabel;
  std::unique_ptr<Label> errorMessageLabel;
  std::unique_ptr<Label> infoIcon;
  std::unique_ptr<lumora::platform::windows::ProgressBar> progressBar;
  std::unique_ptr<Button> quitButton;
  std::unique_ptr<Button> retryButton;
  std::unique_ptr<Label> progressValue;
  std::unique_ptr<lumora::platform::windows::LinkLabel> zsaHyperlink;
  std::unique_ptr<Window> authDialogSheet;
  std::unique_ptr<Label> authDialogErrorLabel;
  std::unique_ptr<Label> authDialogUsernameLabel;
  std::unique_ptr<Label> authDialogPasswordLabel;
  std::unique_ptr<lumora::platform::windows::CheckBox> rememberCredentialsCheckBox;
  std::unique_ptr<lumora::platform::windows::TextField> authDialogUsernameText;
  std::unique_ptr<lumora::platform::windows::TextField> authDialogPasswordText;
  std::unique_ptr<Button> authDialogCancelButton;
  std::unique_ptr<Button> authDialogSubmitButton;
  std::unique_ptr<lumora::platform::windows::ImageView> alertIcon;
  ViewMediator* currViewMediator = nullptr;   // not owned
  QBTSessionProxy* currSessProxy = nullptr;  // not owned

 private:
  struct Hop;

  void initQbtUI();
  void updateProgressScreen(const ScreenDictionary& arguments);
  // The warning and fatal screens' common part: the issues' title over
  // `message`, the error icon, the quit button enabled.
  void showIssue(const std::string& message);
  void updateWarningScreen(const ScreenDictionary& arguments);
  void updateFatalScreen(const ScreenDictionary& arguments);
  void updateCompleteFatalScreen(const ScreenDictionary& arguments);
  void updateProgressPercentOnMainThread(float percent);
  // Runs a question modally, centred on the window. An issue screen is an
  // alert of its own: the question takes its place until answered rather
  // than cover its text.
  int runAlert(const lumora::platform::windows::Alert& alert);
  // The log's line of the screen a person sees: its texts and buttons.
  void logScreen();
  void showProxyOnMainThread();
  // Ends the credentials sheet and brings back an issue screen it replaced.
  void endProxySheet();
  std::string percentText(int percentage) const;

  std::string getlocalizedString(const std::string& lookupText) const;
  void setbuttonText(const std::string& lookupText, Button& button);
  void setMessageText(const std::string& text, Label& control);
  void setLabelIcon(int kind, lumora::platform::windows::ImageView& control);
  void setMainIcon();
  void setHyperlink();
  void setIconFromResource(const std::string& name);
  // Places the controls for the window's content size.
  void layout();

  // Runs `job` on the main thread; with `wait`, returns once it has run (or
  // at once when the application terminates).
  void onMainThread(std::function<void()> job, bool wait);

  Environment environment_;
  std::shared_ptr<Hop> hop_;
  int exitCode_ = -1;
  std::string lastScreen_;  // main thread
  bool sheetReplacesIssue_ = false;  // main thread
};
