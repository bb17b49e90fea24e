#pragma once
// The mediator between the HTML page and the program, one per process: the
// interactive parent's UI mediator or the silent one. The page only ever
// sees messages: a name and a data text (empty, plain, decimal or one
// compact JSON object). The operations below build each message the program
// sends; sendMessageToView, which every mediator implements, must accept
// calls from any thread.

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "webinstaller/core/InterfaceLayer.h"

namespace webinstaller {

class ViewMediatorBase {
 public:
  ViewMediatorBase() = default;
  virtual ~ViewMediatorBase() = default;
  ViewMediatorBase(const ViewMediatorBase&) = delete;
  ViewMediatorBase& operator=(const ViewMediatorBase&) = delete;

  virtual void sendMessageToView(const std::string& message, const std::string& data) = 0;
  // A message arriving from the page.
  virtual void handlePageEvent(const std::string& message, const std::string& data) = 0;
  virtual void quitApplication() {}
  virtual void loadSignInPage() {}
  virtual std::string getLocalizedString(const std::string&) { return std::string(); }
  virtual std::string getLocalizedURL(const std::string&) { return std::string(); }
  virtual void showMainWindow(const std::string&) {}
  virtual void hideMainWindow() {}
  virtual void setProxyCredentials(const std::string&, const std::string&) {}

  // Turns one page message into the program's action; names are compared
  // exactly, unknown ones ignored.
  void handleMessageFromView(const std::string& message, const std::string& data);
  // The messages that open or start something for the user: the
  // user-interface process handles them in every state, never the elevated
  // child.
  static bool runsOnlyInParent(const std::string& message);
  // Reads the quit-feedback JSON; true when the user consented to log
  // collection. Fills `feedback` and may change `fields`.
  using Fields = std::map<std::string, std::string>;
  bool handleQuitFeedback(const std::string& data, std::string& feedback, Fields& fields);

  // Messages to the page.
  void showStatusScreen(int32_t status);
  void showWelcomeScreen(bool showElevationInfo, bool showSSOInfo, bool showLoginItemInfo);
  void showWebSSOPollingScreen();
  void showPAVOScreen();
  void showMainScreen();
  void showProgressScreen();
  void showLaunchingScreen();
  void showErrorAlert(const std::string& errorType, int32_t buttonSet, const std::string& errorCode,
                      const std::string& errorParam, const std::string& errorTitle,
                      const std::string& moreInfoLink, bool appendParamsAtEnd,
                      const std::vector<std::string>& errorFixes,
                      const std::string& additionalErrorDescription);
  void showConfirmationDialog(const std::string& errorType, const std::string& errorTitle,
                              const std::string& errorParam, int32_t buttonSet);
  void showInformationDialog(const std::string& errorType, const std::string& errorTitle,
                             int32_t buttonSet);
  void showIncompatibilityAlert(const std::string& errorType, const std::string& errorTitle,
                                const std::string& errorCode, int32_t buttonSet,
                                const std::vector<std::string>& errorFixes);
  bool showProxyAlert();
  void showQuitConfirmation();
  void showLWTQuitConfirm();
  void showLWTProgress();
  void showLWTComplete();
  void updateZQZInstallWeightage(int32_t value);
  void updateInstallWeightage(const std::string& json);
  void updateZQZProgress(int32_t value);
  void updateProductProgress(int32_t value);
  void updateAsyncProgress(int32_t value);
  void updateVCRedistInitProgress();
  void updateZDSInitProgress();
  void updateProductExtractProgress();
  void initMessagingClient();
  void updateUserProfile();
  void showGDPRScreen(bool showPIINotice);
  void loadSurvey(const std::string& json);
  void loadOnboarding(const std::string& json);
  void showOnboardingSpinner();
  void showInstallCompleteWidget(const std::string& json);

  // The "buttonsData" object of a button set and the "lwtData" object of an
  // error code.
  Json::Value getButtonsData(int32_t buttonSet);
  Json::Value getLwtData(const std::string& errorCode);
  // The quit-feedback options for the workflow's current screen.
  std::vector<std::string> getFeedbackOptions();

  // A sign-in through a social identity provider was started.
  bool socialSignInStarted = false;
  // The welcome screen offered the browser sign-in (single sign-on) information.
  bool showSSOInfo = false;
  // The welcome screen offered the administrator-rights information.
  bool showElevationInfo = false;

 private:
  void openFileURL(const std::string& data);
};

// The mediator of the elevated child and of silent and stub runs: in the
// child it relays messages for the page to the parent; elsewhere it drops
// them.
class ViewMediatorSilent : public ViewMediatorBase {
 public:
  ViewMediatorSilent() = default;
  ~ViewMediatorSilent() override = default;

  void sendMessageToView(const std::string& message, const std::string& data) override;
  void handlePageEvent(const std::string& message, const std::string& data) override;
};

// One line, no blanks: the form of every JSON data text.
std::string compactJson(const Json::Value& value);

}  // namespace webinstaller

