/*
 * Drives the installer's progress window, its issue screens, its questions and the proxy
 * credentials sheet. Workflow threads call the public operations, which pack their arguments and
 * pass through onMainThread, so that controls are touched on the main thread; user actions go the
 * other way, from a control's handler to the view mediator. awakeFromNib has to run before the
 * screens are of use, since it fetches the mediator and session, fills in the texts and then
 * starts the workflow. The shared Hop state ties waiting callers to termination: once its flag is
 * set, queued jobs do nothing and blocked callers return, which lets the workflow threads be
 * joined.
 */
#include "launcher/app/AppController.h"

#include <cmath>
#include <algorithm>
#include <utility>

#include "launcher/app/ApplicationFacade.h"
#include "launcher/app/QBTSessionProxy.h"
#include "launcher/app/ViewMediator.h"
#include "platform/runloop/RunLoop.h"
#include "utility-services/logging/Logger.h"
#include "utility/FileUtils.h"

#ifndef LAUNCHER_SUPPORT_ADDRESS
// The guard lets a build define its own address. This one serves as the default text of the
// support link's lookup and as the fallback when that lookup gives nothing.
#define LAUNCHER_SUPPORT_ADDRESS "https://www.zarvo.example/go/lumora-install-error"
#endif

namespace lw = lumora::platform::windows;
using lumora::platform::RunLoop;

namespace {

// The logger is made on first use, and the language makes that initialisation safe when several
// threads arrive at once.
kiva::Logger& logger() {
  static kiva::Logger log("QBT", "", "ZQZ", "QBT", "AppController");
  return log;
}

// Content sizes of the two window shapes. The error height is a minimum: showIssue adds to it when
// the message needs more room.
constexpr double kProgressWidth = 439, kProgressHeight = 123;
constexpr double kErrorWidth = 550, kErrorHeight = 160;
constexpr int kIconApplication = 0, kIconError = 1;
// The message's column: its left edge, the right margin, and the height the
// heading, the buttons and the gaps around them take from the window.
constexpr double kTextLeft = 84, kMargin = 20, kMessageChrome = 16 + 22 + 4 + 44;

}  // namespace

// Held through a shared_ptr by the controller and by each queued job, so a job that runs after the
// controller is gone can still read the flag. The mutex guards the flag, the waiting count and
// each waiting call's done mark.
struct AppController::Hop {
  std::mutex mutex;
  std::condition_variable changed;
  bool terminating = false;
  int waiting = 0;

  // Takes the mutex, which is not recursive, so code that already holds it must read the field
  // directly, as onMainThread does before it posts.
  bool isTerminating() {
    std::lock_guard<std::mutex> lock(mutex);
    return terminating;
  }
  void terminate() {
    {
      // The flag changes under the mutex so that a caller between its check and its wait cannot
      // miss it. The notification follows after the unlock and wakes every waiter, since all of
      // them must leave.
      std::lock_guard<std::mutex> lock(mutex);
      terminating = true;
    }
    changed.notify_all();
  }
};

AppController::Environment AppController::applicationEnvironment() {
  Environment environment;
  // The facade is looked up at each call, not when the environment is built, so the controller
  // gets whichever mediator and session are current at that moment.
  environment.mediator = [] { return ApplicationFacade::getInstance()->getCurrentSessionViewMediator(); };
  environment.session = [] { return ApplicationFacade::getInstance()->getCurrentSessionProxy(); };
  environment.startWorkflow = [] { ApplicationFacade::getInstance()->startWorkflowManagerThread(); };
  environment.closeFacade = [] { ApplicationFacade::closeApplicationFacade(); };
  std::string bundle;
  // No bundle, no resources: an empty folder finds no icon rather than "/Contents".
  if (KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_APP_PATH, bundle) &&
      KIVAUtils::FileUtils::RemoveSeparatorAtEnd(bundle)) {
    environment.resourcesFolder = bundle + "/Contents/Resources";
  }
  environment.supportAddress = LAUNCHER_SUPPORT_ADDRESS;
  return environment;
}

// Builds the controls without texts and connects their handlers. The window is not shown here, and
// no mediator or session is known yet; awakeFromNib supplies both.
AppController::AppController(Environment environment)
    : environment_(std::move(environment)), hop_(std::make_shared<Hop>()) {
  // What the interface file holds: the two windows and their controls.
  window = std::make_unique<Window>("", kProgressWidth, kProgressHeight);
  pctLabel = std::make_unique<Label>(lw::Rect{});
  errorMessageLabel = std::make_unique<Label>(lw::Rect{}, "", true);
  // The alert's icon says it is an issue: the marker keeps its place empty
  // rather than repeat it as a literal sign before the text.
  infoIcon = std::make_unique<Label>(lw::Rect{}, "");
  infoIcon->setFont({"Sans", 15, true});
  progressBar = std::make_unique<lw::ProgressBar>(lw::Rect{});
  quitButton = std::make_unique<Button>(lw::Rect{});
  retryButton = std::make_unique<Button>(lw::Rect{});
  progressValue = std::make_unique<Label>(lw::Rect{});
  zsaHyperlink = std::make_unique<lw::LinkLabel>(lw::Rect{});
  // This is the place layout computes for the progress height: 123 - 20 - 48 = 55.
  alertIcon = std::make_unique<lw::ImageView>(lw::Rect{20, 55, 48, 48});
  errorMessageLabel->setHidden(true);
  infoIcon->setHidden(true);
  lw::View& content = window->contentView();
  // The views receive plain pointers while the unique_ptr members keep ownership, so the controls
  // live as long as the controller.
  for (lw::View* view : std::initializer_list<lw::View*>{alertIcon.get(), infoIcon.get(), pctLabel.get(),
                                                          errorMessageLabel.get(), progressBar.get(),
                                                          progressValue.get(), zsaHyperlink.get(),
                                                          retryButton.get(), quitButton.get()})
    content.addSubview(view);

  // The sheet has a fixed size, so its frames are final here and layout does not touch them. They
  // count from the bottom: buttons at 8, check box at 42, password at 68, user name at 100,
  // message at 136. Fields and buttons end at 540, for example 124 + 416, which leaves a margin of
  // 20.
  authDialogSheet = std::make_unique<Window>("", 560, 176);
  authDialogErrorLabel = std::make_unique<Label>(lw::Rect{20, 136, 520, 22});
  authDialogUsernameLabel = std::make_unique<Label>(lw::Rect{20, 100, 100, 24});
  authDialogPasswordLabel = std::make_unique<Label>(lw::Rect{20, 68, 100, 24});
  authDialogUsernameText = std::make_unique<lw::TextField>(lw::Rect{124, 100, 416, 26});
  authDialogPasswordText = std::make_unique<lw::TextField>(lw::Rect{124, 68, 416, 26}, true);
  rememberCredentialsCheckBox = std::make_unique<lw::CheckBox>(lw::Rect{124, 42, 416, 22});
  authDialogCancelButton = std::make_unique<Button>(lw::Rect{352, 8, 90, 28});
  authDialogSubmitButton = std::make_unique<Button>(lw::Rect{450, 8, 90, 28});
  lw::View& sheet = authDialogSheet->contentView();
  for (lw::View* view : std::initializer_list<lw::View*>{
           authDialogErrorLabel.get(), authDialogUsernameLabel.get(), authDialogPasswordLabel.get(),
           authDialogUsernameText.get(), authDialogPasswordText.get(), rememberCredentialsCheckBox.get(),
           authDialogCancelButton.get(), authDialogSubmitButton.get()})
    sheet.addSubview(view);
  // Most main window controls were made with empty frames; this gives them their first real ones.
  layout();

  // The interface file's actions and delegates.
  quitButton->setAction([this] { quitButtonClick(); });
  retryButton->setAction([this] { retryButtonClick(); });
  rememberCredentialsCheckBox->setAction([this] { rememberCredentialsCheckBoxClicked(); });
  authDialogCancelButton->setAction([this] { authDialogCancelButtonClick(); });
  authDialogSubmitButton->setAction([this] { authDialogSubmitButtonClick(); });
  window->setShouldClose([this] { return windowShouldClose(); });
  // The sheet has no close button of its own to use: Cancel ends it.
  authDialogSheet->setCloseButtonEnabled(false);
  lw::Application& application = lw::Application::shared();
  // The application object is shared and not owned by the controller, so these two handlers, which
  // capture this, must be taken back in the destructor.
  application.setShouldTerminate([this] { return applicationShouldTerminate(); });
  application.setWillTerminate([this] { applicationWillTerminate(); });
}

AppController::~AppController() {
  // Comes first so that jobs still queued for the main thread find the flag set and do not touch
  // the destroyed controller.
  hop_->terminate();
  lw::Application& application = lw::Application::shared();
  application.setShouldTerminate(nullptr);
  application.setWillTerminate(nullptr);
  // dealloc: the sheet closes.
  if (window && authDialogSheet) window->endSheet(authDialogSheet.get());
}

bool AppController::terminating() const { return hop_->isTerminating(); }

// Three ways lead through here: a call on the main thread runs the job directly, a call without
// wait queues it and returns, and a waiting call queues it and blocks. In each case the job is
// skipped once termination has begun.
void AppController::onMainThread(std::function<void()> job, bool wait) {
  std::shared_ptr<Hop> hop = hop_;
  // Queuing and then waiting on the main thread would block the very thread that has to run the
  // job.
  if (RunLoop::main().isCurrent()) {
    if (!hop->isTerminating()) job();
    return;
  }
  if (!wait) {
    RunLoop::main().post([hop, job = std::move(job)] {
      if (!hop->isTerminating()) job();
    });
    return;
  }
  // Shared rather than a plain local, because termination can release the caller before the job
  // has run, and the job would then write to a variable that no longer exists.
  auto done = std::make_shared<bool>(false);  // guarded by hop->mutex
  // Held from the flag check until the wait releases it. Termination therefore cannot slip in
  // between, and the job cannot report completion before the caller is ready to hear it.
  std::unique_lock<std::mutex> lock(hop->mutex);
  if (hop->terminating) return;
  RunLoop::main().post([hop, done, job = std::move(job)] {
    if (!hop->isTerminating()) job();
    {
      // The mark is set even when the job was skipped, so the caller is released either way.
      std::lock_guard<std::mutex> finished(hop->mutex);
      *done = true;
    }
    hop->changed.notify_all();
  });
  ++hop->waiting;
  // The condition is shared by all waiting callers, so a wake-up may be meant for another one; the
  // predicate lets this caller go only for its own job or for termination.
  hop->changed.wait(lock, [&] { return *done || hop->terminating; });
  --hop->waiting;
}

// Counts callers blocked in the wait above. Queued calls without wait and calls made on the main
// thread do not appear in it.
int AppController::waitingCalls() const {
  std::lock_guard<std::mutex> lock(hop_->mutex);
  return hop_->waiting;
}

// Start-up and termination.

void AppController::awakeFromNib() {
  // The order matters. The session comes first because the texts are looked up through it, then
  // the window is filled in, and only then is the controller published and the workflow started,
  // so that no workflow call meets a window without its texts.
  currViewMediator = environment_.mediator ? environment_.mediator() : nullptr;
  currSessProxy = environment_.session ? environment_.session() : nullptr;
  window->setLevel(lw::kFloatingWindowLevel);
  initQbtUI();
  if (currSessProxy) currSessProxy->viewHandles.controller = static_cast<QBTWindowController*>(this);
  if (environment_.startWorkflow) environment_.startWorkflow();
}

void AppController::initQbtUI() {
  // layout reads the window's content size, so the size has to be set before it.
  window->setContentSize(kProgressWidth, kProgressHeight);
  layout();
  progressBar->setMaximum(100);
  progressBar->setValue(2);
  setbuttonText("$$$/QBT/CancelButton=&Cancel", *quitButton);
  setbuttonText("$$$/QBT/RetryButton=&Retry", *retryButton);
  window->setTitle(getlocalizedString("$$$/QBT/Title=Lumora Installer"));
  // Copies the title just set on the window, so this line must stay after it.
  authDialogSheet->setTitle(window->title());
  setMessageText(getlocalizedString("$$$/QBT/AuthProxyErrorLabel=Please provide your proxy server username and password"),
                 *authDialogErrorLabel);
  setMessageText(getlocalizedString("$$$/QBT/AuthProxyUsernameLabel=Username"), *authDialogUsernameLabel);
  setMessageText(getlocalizedString("$$$/QBT/AuthProxyPasswordLabel=Password"), *authDialogPasswordLabel);
  rememberCredentialsCheckBox->setTitle(getlocalizedString("$$$/QBT/RememberCredentials=Remember my credentials"));
  rememberCredentialsCheckBox->setChecked(false);
  setbuttonText("$$$/QBT/AuthProxySubmitButton=&Continue", *authDialogSubmitButton);
  setbuttonText("$$$/QBT/AuthProxyCancelButton=&Cancel", *authDialogCancelButton);
  setMessageText(percentText(0), *progressValue);
  setMessageText("", *errorMessageLabel);
  setMessageText(getlocalizedString("$$$/QBT/InstallPackage=Initializing Installer"), *pctLabel);
  setMainIcon();
  window->show();
  retryButton->setHidden(true);
  retryButton->setEnabled(true);
  // A person may leave while the installer gets ready, as on every later
  // screen: Cancel shows from the start.
  quitButton->setHidden(false);
  quitButton->setEnabled(true);
  // Sets the link's text and target once. The link is then hidden, and updateFatalScreen shows it
  // on request.
  setHyperlink();
  zsaHyperlink->setHidden(true);
  zsaHyperlink->setSelectable(true);
  window->setCloseButtonEnabled(true);
  window->setMiniaturizeButtonEnabled(true);
  window->setZoomButtonHidden(true);
  logScreen();
}

void AppController::applicationWillFinishLaunching() { window->orderFront(); }

// Termination is not delayed here; the work of ending is done in applicationWillTerminate.
lw::Application::TerminateReply AppController::applicationShouldTerminate() {
  return lw::Application::kTerminateNow;
}

void AppController::applicationWillTerminate() {
  // From here a call that would wait for the main thread returns at once:
  // the join below waits for the threads that make such calls.
  hop_->terminate();
  // The session and its error code are read before closeFacade runs, since the session belongs to
  // others and is not relied on after that. With no session the exit code is 0.
  QBTSessionProxy* session = environment_.session ? environment_.session() : currSessProxy;
  const int code = session ? session->errorCode.load() : 0;
  logger().info("Progress window terminating with exit code %d", code);
  // The handle is cleared only while it still points to this controller, so one that has since
  // registered in its place is kept.
  if (session && session->viewHandles.controller == static_cast<QBTWindowController*>(this))
    session->viewHandles.controller = nullptr;
  // Button handlers and alert answers test these pointers, so anything that still arrives finds
  // null and does nothing with them.
  currViewMediator = nullptr;
  currSessProxy = nullptr;
  if (environment_.closeFacade) environment_.closeFacade();
  exitCode_ = code;
}

// Operations of the mediator.

void AppController::enableProgressScreenWithTitle(const std::string& title, bool quitEnabled) {
  ScreenDictionary arguments;
  arguments.titleStr = title;
  arguments.isQuitEnabled = quitEnabled;
  // The arguments are captured by value, and must be: termination can let the caller return while
  // the job is still queued. The other screen operations rely on the same rule.
  onMainThread([this, arguments] { updateProgressScreen(arguments); }, true);
}

void AppController::enableWarningErrorScreen(const std::string& message, bool enableRetry) {
  ScreenDictionary arguments;
  arguments.warningMsg = message;
  arguments.isRetryEnabled = enableRetry;
  onMainThread([this, arguments] { updateWarningScreen(arguments); }, true);
}

void AppController::enableFatalErrorScreen(const std::string& message, bool enableZSALink) {
  ScreenDictionary arguments;
  arguments.errString = message;
  arguments.isZSAEnabled = enableZSALink;
  onMainThread([this, arguments] { updateFatalScreen(arguments); }, true);
}

void AppController::enableFatalErrorScreenWithTitle(const std::string& message, const std::string& title,
                                                    bool enableZSALink) {
  ScreenDictionary arguments;
  arguments.errString = message;
  arguments.title = title;
  arguments.isZSAEnabled = enableZSALink;
  onMainThread([this, arguments] { updateCompleteFatalScreen(arguments); }, true);
}

void AppController::updateProgressTitle(const std::string& title) {
  onMainThread(
      [this, title] {
        setMessageText(title, *pctLabel);
        logScreen();
      },
      true);
}

void AppController::updateProgressPercent(float percent) {
  // Does not wait, so a thread that reports progress often is not held up by the main thread.
  onMainThread([this, percent] { updateProgressPercentOnMainThread(percent); }, false);
}

void AppController::enableQuitButton(bool enabled) {
  onMainThread(
      [this, enabled] {
        quitButton->setHidden(false);
        // The button and the window's close box are switched together, because both lead to the
        // same quit request.
        quitButton->setEnabled(enabled);
        window->setCloseButtonEnabled(enabled);
      },
      true);
}

void AppController::ShowProxyDialogWithTitle(const std::string&, const std::string&, const std::string&) {
  // The sheet keeps the texts start-up gave it: the workflow passes the same.
  onMainThread([this] { showProxyOnMainThread(); }, true);
}

void AppController::showProxyOnMainThread() {
  // The sheet is a modal of its own: over an issue screen it takes the
  // screen's place until answered, as a question does.
  sheetReplacesIssue_ = window->visible() && !errorMessageLabel->hidden();
  if (sheetReplacesIssue_) window->hide();
  window->beginSheet(authDialogSheet.get());
}

void AppController::endProxySheet() {
  window->endSheet(authDialogSheet.get());
  if (sheetReplacesIssue_) window->orderFront();
  // Reset so that ending a later sheet does not raise the window on the strength of an old answer.
  sheetReplacesIssue_ = false;
}

// The calling thread stays blocked until the person answers, and the answer goes back through the
// mediator rather than as a return value.
void AppController::showConfirmatinoDialogForQuit() {
  onMainThread(
      [this] {
        lw::Alert alert;
        alert.messageText = getlocalizedString("$$$/QBT/Title=Lumora Installer");
        alert.buttons = {removeHotKeyAcceleratorFromString(getlocalizedString("$$$/QBT/CancelConfirmYes=&Yes")),
                         removeHotKeyAcceleratorFromString(getlocalizedString("$$$/QBT/CancelConfirmNo=&No"))};
        alert.informativeText = getlocalizedString("$$$/QBT/QuitConfirm=Are you sure you want to cancel?");
        alert.iconPath = lw::imageResourcePath(environment_.resourcesFolder, "qz_app", "icns");
        alert.parent = window.get();
        logger().info("Asking the user to confirm the quit");
        const int answer = runAlert(alert);
        logger().info("The user answered the quit confirmation: %s",
                      answer == lw::Alert::kFirstButtonReturn ? "yes" : "no");
        // Without a mediator, or after applicationWillTerminate has cleared it, the answer is
        // logged and goes no further.
        if (!currViewMediator) return;
        // Any result other than the first button counts as No, so the installation is given up
        // only on an explicit Yes.
        if (answer == lw::Alert::kFirstButtonReturn)
          currViewMediator->quitConfirmationYesClicked();
        else
          currViewMediator->quitConfirmationNoClicked();
      },
      true);
}

void AppController::showUpdateDialog() {
  onMainThread(
      [this] {
        lw::Alert alert;
        // The one title the window and its other alerts carry.
        alert.messageText = getlocalizedString("$$$/QBT/Title=Lumora Installer");
        alert.buttons = {
            removeHotKeyAcceleratorFromString(getlocalizedString("$$$/QBT/UpdateConfirmYes=&Update")),
            removeHotKeyAcceleratorFromString(getlocalizedString("$$$/QBT/LaterButton=&Later"))};
        alert.informativeText = getlocalizedString(
            "$$$/QBT/UpdateConfirm=A new version of Lumora desktop is available.Update now?");
        alert.parent = window.get();
        logger().info("Asking the user to confirm the update");
        const int answer = runAlert(alert);
        if (!currViewMediator) return;
        // Only the first button starts the update; any other result is treated as Later.
        if (answer == lw::Alert::kFirstButtonReturn)
          currViewMediator->updateConfirmationYesClicked();
        else
          currViewMediator->updateConfirmationNoClicked();
      },
      true);
}

int AppController::runAlert(const lw::Alert& alert) {
  // Decided before the alert opens and reused after it, so that the window returns only if this
  // call hid it. A progress screen stays visible behind the question.
  const bool replacesIssue = window->visible() && !errorMessageLabel->hidden();
  std::string buttons;
  // Joins the titles for the log, for example "Yes, No".
  for (const std::string& button : alert.buttons) buttons += (buttons.empty() ? "" : ", ") + button;
  logger().info("Question: %s | %s [%s]", alert.messageText.c_str(), alert.informativeText.c_str(),
                buttons.c_str());
  if (replacesIssue) window->hide();
  const int answer = alert.runModal();
  // The alert can end because the application is terminating, and the window must not come back
  // then.
  if (replacesIssue && !hop_->isTerminating()) window->orderFront();
  return answer;
}

void AppController::logScreen() {
  // Hidden controls are left out, so the line shows what is on screen, as in "heading | message
  // [Retry, Cancel]". Retry comes first because layout puts it left of the quit button.
  std::string line = pctLabel->hidden() ? "" : pctLabel->text();
  if (!errorMessageLabel->hidden()) line += " | " + errorMessageLabel->text();
  if (!progressValue->hidden()) line += " | " + progressValue->text();
  if (!zsaHyperlink->hidden()) line += " | " + zsaHyperlink->text();
  std::string buttons;
  for (const Button* button : {retryButton.get(), quitButton.get()})
    if (!button->hidden()) buttons += (buttons.empty() ? "" : ", ") + button->title();
  line += " [" + buttons + "]";
  // The workflow sets its screens again at each step: one line per change.
  if (line == lastScreen_) return;
  lastScreen_ = line;
  logger().info("Screen: %s", line.c_str());
}

void AppController::closeUI() {
  // Does not wait, because termination joins the workflow threads and a caller on one of them must
  // be free to finish. The job captures nothing of the controller.
  onMainThread([] { lw::Application::shared().terminate(); }, false);
}

void AppController::showButton2(bool shown) {
  onMainThread(
      [this, shown] {
        retryButton->setHidden(!shown);
        // Showing the button also enables it; hiding it leaves its enabled state alone.
        if (shown) retryButton->setEnabled(true);
      },
      true);
}

void AppController::setButton2Text(const std::string& text) {
  onMainThread([this, text] { retryButton->setTitle(removeHotKeyAcceleratorFromString(text)); }, true);
}

// Screens.

void AppController::updateProgressScreen(const ScreenDictionary& arguments) {
  // The resize comes before layout, which places the controls by the new size. This also shrinks
  // the window again after an issue screen.
  window->setContentSizeKeepingCentre(kProgressWidth, kProgressHeight);
  layout();
  pctLabel->setHidden(false);
  // An empty title keeps the text already shown.
  if (!arguments.titleStr.empty()) setMessageText(arguments.titleStr, *pctLabel);
  errorMessageLabel->setHidden(true);
  progressBar->setHidden(false);
  progressValue->setHidden(false);
  infoIcon->setHidden(true);
  setMainIcon();
  quitButton->setEnabled(arguments.isQuitEnabled);
  retryButton->setHidden(true);
  zsaHyperlink->setHidden(true);
  logScreen();
}

// Leaves the retry button and the support link alone; the warning and fatal screens decide about
// those after calling this.
void AppController::showIssue(const std::string& message) {
  pctLabel->setHidden(false);
  setMessageText(getlocalizedString("$$$/QBT/EncounteredIssues=We've encountered the following issues"), *pctLabel);
  errorMessageLabel->setHidden(false);
  setMessageText(message, *errorMessageLabel);
  // As an alert does, the window takes the height the whole message needs,
  // wrapped to the alert's width, and keeps its centre where it was: one
  // change of size, so that the window never shows a cut message.
  const double needed = errorMessageLabel->heightForWidth(kErrorWidth - kTextLeft - kMargin);
  const double room = kErrorHeight - kMessageChrome;
  // The base height leaves 160 - 86 = 74 for the message. One that needs 100.4 adds ceil(26.4) =
  // 27, so the window becomes 187 high and the label 101. A message that fits adds 0, never a
  // negative amount.
  window->setContentSizeKeepingCentre(kErrorWidth, kErrorHeight + std::max(0.0, std::ceil(needed - room)));
  layout();
  progressBar->setHidden(true);
  progressValue->setHidden(true);
  infoIcon->setHidden(false);
  setLabelIcon(kIconError, *alertIcon);
  quitButton->setHidden(false);
  quitButton->setEnabled(true);
}

void AppController::updateWarningScreen(const ScreenDictionary& arguments) {
  showIssue(arguments.warningMsg);
  retryButton->setHidden(!arguments.isRetryEnabled);
  window->setCloseButtonEnabled(true);
  zsaHyperlink->setHidden(true);
  window->setFirstResponder(retryButton.get());
  logScreen();
}

// Does not change whether the retry button shows, so it stays as showButton2 or an earlier screen
// left it.
void AppController::updateFatalScreen(const ScreenDictionary& arguments) {
  showIssue(arguments.errString);
  zsaHyperlink->setHidden(!arguments.isZSAEnabled);
  if (arguments.isZSAEnabled) zsaHyperlink->setSelectable(true);
  // State 1 gives the keyboard focus to the second button; any other state, or no mediator, gives
  // it to the quit button.
  const bool button2IsLink = currViewMediator && currViewMediator->getButton2State() == 1;
  window->setFirstResponder(button2IsLink ? retryButton.get() : quitButton.get());
  logScreen();
}

void AppController::updateCompleteFatalScreen(const ScreenDictionary& arguments) {
  // Has to come first: it sets the general heading through showIssue, which the given title then
  // replaces.
  updateFatalScreen(arguments);
  setbuttonText("$$$/QBT/CloseButton=&Close", *quitButton);
  setMessageText(arguments.title, *pctLabel);
  logScreen();
}

std::string AppController::percentText(int percentage) const {
  const std::string number = QBTUtils::updateString(
      getlocalizedString("$$$/QBT/ProgressNumber=@#<percentage>@#%"), std::to_string(percentage), "<percentage>");
  return number + " " + getlocalizedString("$$$/QBT/ProgressComplete=complete");
}

void AppController::updateProgressPercentOnMainThread(float percent) {
  // The bar takes every value, even one the text below refuses. At 100 the bar is updated while
  // the text keeps its last number.
  progressBar->setValue(percent);
  // Truncation towards zero lands within 0 to 99 exactly for values above
  // -1 and below 100 (a value that is not a number is neither).
  if (!(percent > -1.0f && percent < 100.0f)) return;
  // Drops the fraction: 99.9 shows as 99 and -0.5 as 0.
  const int n = static_cast<int>(percent);
  // The last number lives in the mediator, so reports of 41.2 and then 41.8 change the text once.
  // Without a mediator only the bar moves.
  if (!currViewMediator || n == currViewMediator->lastShownPercent) return;
  currViewMediator->lastShownPercent = n;
  setMessageText(percentText(n), *progressValue);
  logScreen();
}

// Actions.

void AppController::quitButtonClick() {
  logger().info("The user pressed %s", quitButton->title().c_str());
  if (currViewMediator) currViewMediator->quitButtonClicked();
}

// Returns false so that the window does not close by itself. The close box only asks the mediator
// to quit, just as the quit button does, and the mediator decides what follows.
bool AppController::windowShouldClose() {
  if (currViewMediator) currViewMediator->quitButtonClicked();
  return false;
}

void AppController::retryButtonClick() {
  // For this one error code the heading changes at once to the request to connect, before the
  // mediator starts the retry.
  if (currSessProxy && currSessProxy->errorCode.load() == 207)
    setMessageText(getlocalizedString("$$$/QBT/NetworkUnavailable=Please connect to internet, then try again."),
                   *pctLabel);
  if (currViewMediator) currViewMediator->retryButtonClicked();
  quitButton->setHidden(false);
  // Quit stays visible but cannot be pressed until a later screen or enableQuitButton enables it
  // again.
  quitButton->setEnabled(false);
}

void AppController::rememberCredentialsCheckBoxClicked() {
  if (currViewMediator) currViewMediator->rememberCredentialsCheckBoxClicked(rememberCredentialsCheckBox->checked());
}

void AppController::authDialogSubmitButtonClick() {
  // Neither entry's text is logged.
  logger().info("Proxy credentials submitted");
  // The mediator gets the entries before the sheet ends. The sheet ends even when there is no
  // mediator, so the person is not left in front of it.
  if (currViewMediator)
    currViewMediator->proxySubmitButtonClicked(authDialogUsernameText->text(), authDialogPasswordText->text());
  endProxySheet();
}

void AppController::authDialogCancelButtonClick() {
  logger().info("Proxy credentials cancelled");
  if (currViewMediator) currViewMediator->proxyCancelButtonClicked();
  endProxySheet();
}

// Internal operations.

std::string AppController::getlocalizedString(const std::string& lookupText) const {
  std::string text;
  // Lookup texts have the form key=default. The session's dictionary resolves them when there is a
  // session; otherwise the default is used, so "$$$/QBT/RetryButton=&Retry" gives "&Retry". Only
  // the first "=" splits, which keeps any later one in the default, and a text without "=" gives
  // an empty string.
  if (currSessProxy) {
    currSessProxy->utils.getKstring(lookupText, text);
  } else {
    const size_t equals = lookupText.find('=');
    text = equals == std::string::npos ? "" : lookupText.substr(equals + 1);
  }
  return text;
}

// Handles both ways of marking a shortcut key: "Cancel(&C)" and "&Cancel" both become "Cancel".
std::string AppController::removeHotKeyAcceleratorFromString(const std::string& text) {
  std::string result = text;
  const size_t open = result.find("(&");
  const size_t close = open == std::string::npos ? std::string::npos : result.find(')', open + 2);
  if (close != std::string::npos) {
    // In "Cancel(&C)" the mark opens at 6 and closes at 9, so four characters go. The function
    // returns here, so an "&" elsewhere in such a text is kept.
    result.erase(open, close - open + 1);
    return result;
  }
  // Without a closing parenthesis the "(&" is no accelerator mark: every "&" goes.
  std::string plain;
  for (char c : result)
    if (c != '&') plain += c;
  return plain;
}

void AppController::setbuttonText(const std::string& lookupText, Button& button) {
  button.setTitle(removeHotKeyAcceleratorFromString(getlocalizedString(lookupText)));
}

void AppController::setMessageText(const std::string& text, Label& control) { control.setText(text); }

// Takes the name without its extension and looks for an icns file in the resources folder.
void AppController::setIconFromResource(const std::string& name) {
  // A missing file leaves the icon as it was.
  alertIcon->setImageFile(lw::imageResourcePath(environment_.resourcesFolder, name, "icns"));
}

void AppController::setLabelIcon(int kind, lw::ImageView& control) {
  // Acts only on the alert icon and only for the error kind; the application's icon is set through
  // setMainIcon instead.
  if (kind == kIconApplication || &control != alertIcon.get()) return;
  setIconFromResource("LumoraError");
}

void AppController::setMainIcon() { setIconFromResource("LumoraApp"); }

void AppController::setHyperlink() {
  // The configured address is appended as the default of the lookup, so it is also the target when
  // there is no session. The check below covers a dictionary that answers with an empty text.
  std::string target = getlocalizedString("$$$/QBT/CustomerSupportLink=" + environment_.supportAddress);
  if (target.empty()) target = environment_.supportAddress;
  zsaHyperlink->setLink(getlocalizedString("$$$/QBT/ContactCustomerSupportText=Customer support website"), target);
  zsaHyperlink->setFont(pctLabel->font());
  // The handler reads the session when the link is pressed, not now, so after termination has
  // cleared the pointer a press does nothing.
  zsaHyperlink->setOpenHandler([this](const std::string& address) {
    if (currSessProxy) currSessProxy->utils.openURL(address);
  });
  zsaHyperlink->setSelectable(true);
}

// Must run after each change of the content size, since every frame is computed from it. At the
// progress size of 439 the column runs from 84 to 419, which makes it 335 wide.
void AppController::layout() {
  const lw::Rect size = window->contentView().frame();
  const double width = size.width, height = size.height;
  // Frames count from the bottom edge.
  alertIcon->setFrame({20, height - 20 - 48, 48, 48});
  const double left = kTextLeft, right = width - kMargin, textWidth = right - left;
  infoIcon->setFrame({left, height - 16 - 22, 16, 22});
  pctLabel->setFrame({left, height - 16 - 22, textWidth, 22});
  // The label starts at 44, above the buttons, and ends at height - 42, which is 4 below the
  // heading. Its height is the window's less kMessageChrome, the same sum showIssue uses to size
  // the window.
  errorMessageLabel->setFrame({left, 44, textWidth, height - kMessageChrome});
  progressBar->setFrame({left, height - 16 - 22 - 4 - 14, textWidth, 14});
  // The percent text and the support link share the row of the buttons.
  progressValue->setFrame({left, 14, textWidth - 200, 26});
  // Leaves room for two buttons of 96, the 8 between them and a gap of 12. At the progress size
  // that is 335 - 212 = 123, so the link ends at 207 and the retry button starts at 219. The lower
  // limit keeps a narrow window from giving a negative width.
  zsaHyperlink->setFrame({left, 14, std::max(0.0, textWidth - 2 * 96 - 8 - 12), 26});
  quitButton->setFrame({right - 96, 10, 96, 30});
  retryButton->setFrame({right - 96 - 8 - 96, 10, 96, 30});
}
