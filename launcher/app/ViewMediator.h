#pragma once
// The narrow way between the workflow and the progress window: forwards
// screen calls to the registered window controller (nothing in silent runs
// or without a controller) and turns the window's callbacks into session
// fields, the UI-action code last.

#include <string>

class QBTSessionProxy;
class QBTUtils;
struct QBTViewHandles;
class QBTWindowController;

class ViewMediator {
 public:
  ViewMediator() = default;

  void bind(QBTSessionProxy* session, QBTUtils* utils, QBTViewHandles* handles);

  // Workflow to window.
  void enableProgressScreen(const std::string& title, bool quitEnabled);
  void enableWarningErrorScreen(const std::string& message, bool retryEnabled);
  void enableFatalErrorScreen(const std::string& message, bool supportLinkShown);
  void updateProgressTitle(const std::string& title);
  void updateProgressPercent(float percent);
  void enableQuitButton(bool enabled);
  void showAndAskProxyCredentials(const std::string& title, const std::string& userNameLabel,
                                  const std::string& passwordLabel);
  void showConfirmatinoDialogForQuit();
  void closeUI();
  int getButton2State() const;

  // Window to workflow (main thread).
  void quitButtonClicked();
  void proxySubmitButtonClicked(std::string userName, std::string password);
  void proxyCancelButtonClicked();
  void retryButtonClicked();
  void quitConfirmationYesClicked();
  void quitConfirmationNoClicked();
  void rememberCredentialsCheckBoxClicked(bool checked);
  void updateConfirmationYesClicked();
  void updateConfirmationNoClicked();

  // The whole percentage the window's percent text shows (window only).
  int lastShownPercent = 0;

 private:
  QBTWindowController* controller() const;
  // The controller, or null when the run is silent.
  QBTWindowController* screenController() const;

  QBTSessionProxy* session_ = nullptr;
  QBTUtils* utils_ = nullptr;
  QBTViewHandles* handles_ = nullptr;
};
