#pragma once
// The screens the page tests bring up through a UI mediator, the same for
// the page's model in JavaScriptCore and for the page drawn by WebKit: the
// welcome screen, the install at 20 %, download error 207, the launching
// screen and the quit question; and the texts each shows, in order.

#include <string>
#include <vector>

#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/ViewMediatorUI.h"

namespace webinstaller::testing::scenes {

inline constexpr const char* kProduct = "Sample";

inline void welcome(ViewMediatorUI& ui) { ui.showWelcomeScreen(true, false, false); }

// The desktop app's half of the bar at 40 %: 20 % of the whole.
inline void progress(ViewMediatorUI& ui) {
  ui.showMainScreen();
  ui.sendMessageToView("updateZQZProgress", "40");
}

// The download server does not answer: recoverable, so Retry is offered.
inline void downloadError() {
  ApplicationContext::getInstance()->workflowManager->handleWorkflowError(207, true);
}

inline void launching(ViewMediatorUI& ui) { ui.showLaunchingScreen(); }

inline void quitQuestion(ViewMediatorUI& ui) {
  ApplicationContext::getInstance()->workflowManager->setCurrentScreen(WorkflowManager::MAIN_SCREEN);
  ui.showQuitConfirmation();
}

const std::vector<std::string> kWelcomeTexts = {
    "Welcome to the Sample installer",
    "The installer sets up Sample and the Zarvo desktop app that keeps it up to date.",
    "You will be asked for an administrator's password.", "Cancel", "Continue"};
const std::vector<std::string> kProgressTexts = {"Setting up Sample", "Getting ready", "20 %",
                                                 "Estimating the time left…", "Cancel"};
const std::vector<std::string> kErrorTexts = {
    "Something went wrong", "The download server is not responding. Try again in a few minutes.",
    "Error code: P207", "Quit installation", "Retry"};
const std::vector<std::string> kErrorTextsGerman = {
    "Ein Fehler ist aufgetreten", "Der Downloadserver antwortet nicht. Versuchen Sie es in einigen Minuten erneut.",
    "Fehlercode: P207", "Installation beenden", "Erneut versuchen"};
const std::vector<std::string> kLaunchingTexts = {"Installation complete", "Opening Sample…", "100 %"};
const std::vector<std::string> kQuitTexts = {
    "Quit the installation?", "Sample is not installed yet.", "Why are you leaving? (optional)",
    "The installer seems stuck", "It's taking too long", "I changed my mind", "Something else",
    "Quit", "Continue installation"};

}  // namespace webinstaller::testing::scenes
