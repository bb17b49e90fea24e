/*
 * Relays calls in both directions between the workflow and the progress window. The session, utils
 * and handle pointers set by bind are borrowed, and the methods test them at call time. Screen
 * updates pass through screenController, which also drops them in a silent run, while the proxy
 * dialog, the quit confirmation and closeUI need only a controller. Clicks go the other way and
 * end as a UI-action code, a state number or a flag on the session. Until bind has run, the calls
 * do nothing and getButton2State reports 0.
 */
#include "launcher/app/ViewMediator.h"

#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/QBTWindowController.h"

void ViewMediator::bind(QBTSessionProxy* session, QBTUtils* utils, QBTViewHandles* handles) {
  session_ = session;
  utils_ = utils;
  handles_ = handles;
}

QBTWindowController* ViewMediator::controller() const {
  // The cast has no runtime check, so what the handles hold must have been stored as a
  // QBTWindowController pointer.
  return handles_ ? static_cast<QBTWindowController*>(handles_->controller) : nullptr;
}

QBTWindowController* ViewMediator::screenController() const {
  if (!session_ || session_->silent) return nullptr;
  return controller();
}

void ViewMediator::enableProgressScreen(const std::string& title, bool quitEnabled) {
  if (auto* c = screenController()) c->enableProgressScreenWithTitle(title, quitEnabled);
}

void ViewMediator::enableWarningErrorScreen(const std::string& message, bool retryEnabled) {
  if (auto* c = screenController()) c->enableWarningErrorScreen(message, retryEnabled);
}

void ViewMediator::enableFatalErrorScreen(const std::string& message, bool supportLinkShown) {
  if (auto* c = screenController()) c->enableFatalErrorScreen(message, supportLinkShown);
}

void ViewMediator::updateProgressTitle(const std::string& title) {
  if (auto* c = screenController()) c->updateProgressTitle(title);
}

void ViewMediator::updateProgressPercent(float percent) {
  if (auto* c = screenController()) c->updateProgressPercent(percent);
}

void ViewMediator::enableQuitButton(bool enabled) {
  if (auto* c = screenController()) c->enableQuitButton(enabled);
}

void ViewMediator::showAndAskProxyCredentials(const std::string& title,
                                              const std::string& userNameLabel,
                                              const std::string& passwordLabel) {
  if (auto* c = controller()) c->ShowProxyDialogWithTitle(title, userNameLabel, passwordLabel);
}

void ViewMediator::showConfirmatinoDialogForQuit() {
  if (auto* c = controller()) c->showConfirmatinoDialogForQuit();
}

void ViewMediator::closeUI() {
  if (auto* c = controller()) c->closeUI();
}

int ViewMediator::getButton2State() const { return handles_ ? handles_->button2Mode : 0; }

void ViewMediator::quitButtonClicked() {
  if (session_) session_->setUIAction(1);
}

void ViewMediator::proxySubmitButtonClicked(std::string userName, std::string password) {
  if (!session_) return;
  // Both credentials are stored before the action code is set, so whoever acts on code 2 finds the
  // new pair.
  session_->proxyUserName = std::move(userName);
  session_->proxyPassword = std::move(password);
  session_->setUIAction(2);
}

void ViewMediator::proxyCancelButtonClicked() {
  if (session_) session_->setUIAction(3);
}

void ViewMediator::retryButtonClicked() {
  if (session_) session_->setUIAction(4);
}

void ViewMediator::quitConfirmationYesClicked() {
  if (!session_) return;
  // The flag goes in before code 5, so it already holds when the action is seen.
  session_->quitConfirmed = true;
  session_->setUIAction(5);
}

void ViewMediator::quitConfirmationNoClicked() {
  if (session_) session_->setUIAction(6);
}

void ViewMediator::rememberCredentialsCheckBoxClicked(bool checked) {
  if (session_) session_->rememberCredentials = checked;
}

void ViewMediator::updateConfirmationYesClicked() {
  // The answers to the update question move the state directly, 12 for yes and 16 for no, with no
  // UI-action code.
  if (session_) session_->state = 12;
}

void ViewMediator::updateConfirmationNoClicked() {
  if (session_) session_->state = 16;
}
