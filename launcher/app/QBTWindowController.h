#pragma once
// What the view mediator asks of the progress window's controller. The
// window carries each call to the main thread itself; the session's view
// handles hold a pointer to an object of this interface.

#include <string>

class QBTWindowController {
 public:
  virtual ~QBTWindowController() = default;
  virtual void enableProgressScreenWithTitle(const std::string& title, bool quitEnabled) = 0;
  virtual void enableWarningErrorScreen(const std::string& message, bool enableRetry) = 0;
  virtual void enableFatalErrorScreen(const std::string& message, bool enableZSALink) = 0;
  virtual void updateProgressTitle(const std::string& title) = 0;
  virtual void updateProgressPercent(float percent) = 0;
  virtual void enableQuitButton(bool enabled) = 0;
  virtual void ShowProxyDialogWithTitle(const std::string& title, const std::string& userNameLabel,
                                        const std::string& passwordLabel) = 0;
  virtual void showConfirmatinoDialogForQuit() = 0;
  virtual void closeUI() = 0;
};
