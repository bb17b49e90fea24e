/*
 * Follows the product install that another process carries out, over suite messages. Registration
 * goes out first and a thread resends it until it is acknowledged; the acknowledgement starts a
 * watchdog, which accepted status messages reset. Status XML passes from processAppsBLMsg through
 * the parsers to handleInstallStatusMsg, which moves the progress, the alerts and the workflow
 * state, and the user's answer goes back through productPerformAction. Behind this, eventLock
 * guards the wait events, threadLock the starting of threads and confirmationLock the last
 * confirmation received.
 */
#include "webinstaller/core/ProductInstallManager.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/FerroxWrapperHelper.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/RunManagers.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerSettings.h"
#include "webinstaller/core/WorkflowEvents.h"

namespace webinstaller {

namespace {

constexpr const char* kComponent = "ProductInstallManager";

constexpr const char* kRegister = "ferrox.SuiteMessage.zqzk.apps.registerForStatusMessages";
constexpr const char* kDeregister = "ferrox.SuiteMessage.zqzk.apps.deregisterForStatusMessages";
constexpr const char* kPerformAction = "ferrox.SuiteMessage.zqzk.apps.performAppAction";
constexpr const char* kConfirmAction = "ferrox.SuiteMessage.zqzk.apps.confirmAppAction";

constexpr const char* kConflictingProcess = "ConflictingProcess";
constexpr const char* kJWPRUninstallInfo = "JWPRUninstallInfo";

// The numbers statusNames gives to the status texts; the other entries of that table need no
// handling of their own here.
enum Status : int32_t {
  STATUS_EXTRACTING = 1,
  STATUS_FAILED = 2,
  STATUS_COMPLETED = 7,
  STATUS_NEED_CONFIRMATION = 8,
  STATUS_ALREADY_INSTALLED = 9,
};

constexpr int32_t kConflictingProcessError = 131;

// The text must be a whole number that is not negative: 8000 is taken and so is 0, while an empty
// text, -1 or 5s gives the fallback.
int64_t setting(const char* key, int64_t fallback) {
  const std::string text = webInstallerSetting(key);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return end && *end == '\0' && value >= 0 ? value : fallback;
}

WorkflowEvents* workflow() { return run::workflow(); }

// Without a workflow this is STATE_NONE, which is no install state, so both waiting loops end.
int32_t currentState() {
  WorkflowEvents* w = workflow();
  return w ? w->getCurrentState() : WorkflowEvents::STATE_NONE;
}

bool isProductInstallState(int32_t state) {
  return state == WorkflowEvents::INSTALLING_ASYNC_PRODUCT ||
         state == WorkflowEvents::INSTALL_PRODUCT || state == WorkflowEvents::INSTALLING_PRODUCT;
}

void raiseConnectionError(const char* reason) {
  if (WorkflowEvents* w = workflow()) w->handleZDSConnectionError(reason);
}

// Clears the value first, so a missing node cannot leave the text of the previous query behind;
// parseStatusMsg reuses one variable for its queries.
bool readText(KIVAUtils::XMLParser1& doc, const std::string& query, std::string& value) {
  value.clear();
  return doc.nodeExistsXQuery(query) && doc.stringValueForXQuery(query, value);
}

}  // namespace

ProductInstallManager::ProductInstallManager()
    : statusNames{{"Waiting", 0},         {"Extracting", 1}, {"Failed", 2},
                  {"Cancelling", 3},      {"Cancelled", 4},  {"inProgress", 5},
                  {"Finsihing", 6},       {"Completed", 7},  {"needConfirmation", 8},
                  {"alreadyInstalled", 9}} {}

// The stopping flag is set under threadLock, which both starting methods hold while they check it,
// so no thread is created afterwards. The events are then signalled to end waits already begun,
// and the joins come last, because the threads use this object until they return.
ProductInstallManager::~ProductInstallManager() {
  {
    std::lock_guard<std::mutex> hold(threadLock);
    stopping = true;
  }
  {
    std::lock_guard<std::mutex> lock(eventLock);
    if (responseTimerEvent) KIVAUtils::EventUtils::SetEvnt(responseTimerEvent);
    if (ackTimerEvent) KIVAUtils::EventUtils::SetEvnt(ackTimerEvent);
  }
  responseWaitThread.waitForFinish();
  ackWaitThread.waitForFinish();
}

// Makes the event for one round of a wait. Null tells the waiting thread to end; otherwise the
// caller passes the same member to destroyEvent once the wait is over.
KIVA_Event_t ProductInstallManager::createEvent(KIVA_Event_t& event, bool keepWaiting) {
  std::lock_guard<std::mutex> lock(eventLock);
  // Checked under the lock that signals, so no wake-up falls between the
  // check and the wait.
  if (!keepWaiting || stopping) return nullptr;
  event = KIVAUtils::EventUtils::CreateEvnt();
  return event;
}

// Takes the lock that the signalling code holds and leaves null behind, so an event already
// destroyed is not signalled.
void ProductInstallManager::destroyEvent(KIVA_Event_t& event) {
  std::lock_guard<std::mutex> lock(eventLock);
  if (event) KIVAUtils::EventUtils::DestroyEvent(event);
  event = nullptr;
}

void ProductInstallManager::sendToAppsBL(const std::string& name, const std::string& data) {
  if (FerroxWrapperHelper* bus = run::ferroxWrapperHelper()) bus->sendMessage(name, data);
}

void ProductInstallManager::registerWithAppBL() {
  ackReceived = false;
  {
    std::lock_guard<std::mutex> lock(eventLock);
    // Ends the wait an earlier ack thread is in, which the join below would otherwise sit out for
    // up to a full timeout.
    if (ackTimerEvent) KIVAUtils::EventUtils::SetEvnt(ackTimerEvent);
  }
  bool started = false;
  {
    std::lock_guard<std::mutex> hold(threadLock);
    if (stopping) return;
    ackWaitThread.waitForFinish();
    started = ackWaitThread.createNativeThread(&ProductInstallManager::appsBLAckWaitingThreadProc, this);
  }
  // The waiting thread exists before the message goes out, so no registration is sent without a
  // timeout over it.
  if (started) {
    sendToAppsBL(kRegister, "");
    return;
  }
  wxmLog(kiva::WARN, kComponent, "", "Inside registerWithAppBL, failed to create a new thread.");
  raiseConnectionError("registerAck-waitThread-failed");
}

void ProductInstallManager::appsBLAckWaitingThreadProc(void* self) {
  static_cast<ProductInstallManager*>(self)->ackWait();
}

// A wait result of 1 is the timeout. With the defaults the message goes out 25 times, once from
// registerWithAppBL and 24 times from here, and the connection error follows the 25th timeout,
// after about 125 seconds.
void ProductInstallManager::ackWait() {
  const int64_t wait = setting(kSettingAckWaitMilliseconds, 5000);
  const int64_t resends = setting(kSettingAckResends, 24);
  int64_t count = 0;
  while (isProductInstallState(currentState())) {
    KIVA_Event_t event = createEvent(ackTimerEvent, !ackReceived);
    if (!event) return;
    const int32_t result = KIVAUtils::EventUtils::WaitforEvent(event, wait);
    destroyEvent(ackTimerEvent);
    // A signal ends the thread, whether it came from the acknowledgement, a new registration or
    // the destructor.
    if (result != 1 || ackReceived || stopping || !isProductInstallState(currentState())) return;
    wxmLog(kiva::WARN, kComponent, "", "Inside appsBLAckWaitingThreadProc, AppsBL register Ack TimeOUT");
    if (count < resends) {
      sendToAppsBL(kRegister, "");
      ++count;
    } else {
      raiseConnectionError("registerAck-timeout");
    }
  }
}

void ProductInstallManager::startProductInstall() { resetAppsBLTimer(); }

void ProductInstallManager::startAppsBLResponseThread() {
  // The exchange lets one caller through when several ask for the watchdog at once. A failed
  // creation clears the flag again, so a later call can try anew.
  if (responseThreadRunning.exchange(true)) {
    wxmLog(kiva::WARN, kComponent, "", "Inside startAppsBLResponseThread, Thread already running.");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(threadLock);
    if (stopping) return;
    // A previous watchdog has seen the flag clear and ends at once.
    responseWaitThread.waitForFinish();
    if (responseWaitThread.createNativeThread(&ProductInstallManager::appsBLResponseWaitingThreadProc,
                                              this))
      return;
  }
  responseThreadRunning = false;
  wxmLog(kiva::WARN, kComponent, "", "Inside startAppsBLResponseThread, failed to create a new thread.");
  raiseConnectionError("progress-waitThread-failed");
}

void ProductInstallManager::appsBLResponseWaitingThreadProc(void* self) {
  static_cast<ProductInstallManager*>(self)->responseWait();
}

// Waits in rounds of 200 seconds by default; resetAppsBLTimer ends a round early and the next one
// begins with the full time. A timeout is an error just in INSTALLING_PRODUCT; in the other two
// install states the wait starts over.
void ProductInstallManager::responseWait() {
  const int64_t wait = setting(kSettingResponseWaitMilliseconds, 200000);
  while (isProductInstallState(currentState())) {
    // A cleared responseThreadRunning, as showProductInstallError leaves it, yields no event and
    // so ends the thread.
    KIVA_Event_t event = createEvent(responseTimerEvent, responseThreadRunning);
    if (!event) return;
    const int32_t result = KIVAUtils::EventUtils::WaitforEvent(event, wait);
    destroyEvent(responseTimerEvent);
    if (stopping) return;
    if (result == 1 && currentState() == WorkflowEvents::INSTALLING_PRODUCT) {
      wxmLog(kiva::ERROR, kComponent, "", "Inside appsBLResponseWaitingThreadProc, AppsBL response TimeOUT");
      deregisterFromAppBL();
      raiseConnectionError("progress-timeout");
    }
  }
  // Left the product-install states: a later install may start a new one.
  responseThreadRunning = false;
}

void ProductInstallManager::resetAppsBLTimer() {
  wxmLog(kiva::INFO, kComponent, "", "resetting AppsBL timer.");
  std::lock_guard<std::mutex> lock(eventLock);
  // The event exists just while the watchdog is in a round; at other times there is nothing to
  // reset.
  if (responseTimerEvent) {
    wxmLog(kiva::INFO, kComponent, "", "resetting AppsBL timer. Timer Reset");
    KIVAUtils::EventUtils::SetEvnt(responseTimerEvent);
  }
}

void ProductInstallManager::processAppsBLMsg(int32_t type, const std::string& data) {
  if (type == APPSBL_REGISTER_ACK) {
    wxmLog(kiva::INFO, kComponent, "", "Inside processAppsBLMsg, Regsiter ACK received.");
    ackReceived = true;
    {
      std::lock_guard<std::mutex> lock(eventLock);
      if (ackTimerEvent) KIVAUtils::EventUtils::SetEvnt(ackTimerEvent);
    }
    // While an error or a question is on the page the next move is the user's, so silence from the
    // other side must not run into a timeout.
    if (!errorShown && !confirmationPending) startAppsBLResponseThread();
    return;
  }
  if (type != APPSBL_STATUS) {
    wxmLog(kiva::WARN, kComponent, "", "Inside processAppsBLMsg, undefined MsgType.");
    return;
  }
  if (data.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside processAppsBLMsg, Status Msg Empty.");
    return;
  }
  AppsBLStatus status;
  if (parseStatusMsg(data, status))
    handleInstallStatusMsg(status);
  else
    wxmLog(kiva::WARN, kComponent, "", "Inside processAppsBLMsg, Status Msg Parsing failed");
}

// True just for an install status of this run's product that handleInstallStatusMsg can act on.
// Messages with another product code, another command or an unknown status are dropped. A field
// absent from the message keeps the value AppsBLStatus was created with.
bool ProductInstallManager::parseStatusMsg(const std::string& text, AppsBLStatus& status) {
  if (text.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside parseStatusMsg, Msg string is Empty");
    return false;
  }
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString(text)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside parseStatusMsg, Not able to init with XML String");
    return false;
  }
  std::string value;
  readText(doc, "/response/qrpCode", value);
  if (value != run::config().getQrpCode()) {
    wxmLog(kiva::WARN, kComponent, "", "Inside parseStatusMsg, QrpCode is different, no need to process");
    return false;
  }
  readText(doc, "/response/status/command", value);
  if (value != "install") {
    wxmLog(kiva::INFO, kComponent, "", "Inside parseStatusMsg, No Need to handle command : %s", value.c_str());
    return false;
  }
  readText(doc, "/response/status/status", value);
  wxmLog(kiva::INFO, kComponent, "", "Inside parseStatusMsg, status from AppsBL : %s ", value.c_str());
  const auto found = statusNames.find(value);
  if (found == statusNames.end()) {
    wxmLog(kiva::INFO, kComponent, "", "Inside parseStatusMsg, status not found, ignore case : %s ",
           value.c_str());
    return false;
  }
  status.status = found->second;
  // Any text read here other than exactly "false" means cancelable.
  if (readText(doc, "/response/status/cancelable", value)) status.cancelable = value != "false";
  if (readText(doc, "/response/status/totalProgressPercent", value))
    status.totalProgressPercent = KIVAUtils::StringUtils::NativeStringToInt(value);
  // A confirmation goes through the second parser, whose result decides; without a type there is
  // no question to put to the user.
  if (status.status == STATUS_NEED_CONFIRMATION) {
    if (doc.nodeExistsXQuery("/response/status/confirmationDetails/confirmationType"))
      return parseConfirmationMsg(text, status);
    wxmLog(kiva::ERROR, kComponent, "", "Inside parseStatusMsg, confirmationType not present");
    return false;
  }
  if (status.status == STATUS_FAILED && readText(doc, "/response/status/errorDetails/errorCode", value))
    status.errorCode = KIVAUtils::StringUtils::NativeStringToInt(value);
  return true;
}

// Fills errorParam according to the type, with the conflicting processes or the product to
// uninstall, and keeps what productPerformAction must send back with the user's answer.
bool ProductInstallManager::parseConfirmationMsg(const std::string& text, AppsBLStatus& status) {
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString(text)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside parseConfirmationMsg, Not able to init with XML inMsgString");
    return false;
  }
  const std::string details = "/response/status/confirmationDetails/";
  std::string id, version, type, buttonID;
  readText(doc, details + "confirmationID", id);
  readText(doc, details + "confirmationVersion", version);
  readText(doc, details + "confirmationType", type);
  if (type == kConflictingProcess)
    readText(doc, details + "confirmationBody/conflictingProcessesList", status.errorParam);
  else if (type == kJWPRUninstallInfo)
    readText(doc, details + "additionalData/uninstallProductName", status.errorParam);

  int count = 0;
  KIVAUtils::ZDNodeList buttons = doc.getNodeListForXQuery(details + "confirmationButtons", &count);
  // Stops at the first button whose value is "continue" and whose id is not empty; a node that
  // cannot be read is passed over.
  for (int32_t i = 0; buttons && i < count && buttonID.empty(); ++i) {
    std::string xml;
    if (!doc.getXMLStringOfNode(doc.getNodeAtIndexFromNodeList(buttons, i), xml)) {
      wxmLog(kiva::ERROR, kComponent, "",
             "Inside parseConfirmationMsg, Error in getting XML string of buttonNode node");
      continue;
    }
    // The node's XML is parsed as a document of its own, so the queries start at
    // /confirmationButtons.
    KIVAUtils::XMLParser1 button;
    if (!button.initWithXMLString(xml)) {
      wxmLog(kiva::ERROR, kComponent, "",
             "Inside parseConfirmationMsg, Not able to init with confirmationButton XML String");
      continue;
    }
    std::string value, buttonId;
    if (readText(button, "/confirmationButtons/value", value) && value == "continue" &&
        readText(button, "/confirmationButtons/id", buttonId))
      buttonID = buttonId;
  }
  {
    // All four change under one lock, so an answer being built does not mix the fields of two
    // confirmations. They are replaced even when the message is then rejected for want of a
    // continue button.
    std::lock_guard<std::mutex> lock(confirmationLock);
    confirmationID = id;
    confirmationVersion = version;
    confirmationType = type;
    continueButtonID = buttonID;
  }
  if (buttonID.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside parseConfirmationMsg, continueButtonID empty");
    return false;
  }
  return true;
}

// Returns a copy made under the lock, as a new confirmation may replace the text meanwhile.
std::string ProductInstallManager::getConfirmationType() const {
  std::lock_guard<std::mutex> lock(confirmationLock);
  return confirmationType;
}

std::string ProductInstallManager::getContinueButtonID() const {
  std::lock_guard<std::mutex> lock(confirmationLock);
  return continueButtonID;
}

void ProductInstallManager::updateCancelButtonState(bool cancelable) {
  wxmLog(kiva::INFO, kComponent, "", "Cancel Button state updated %d", cancelable ? 1 : 0);
  if (InterfaceLayer* layer = interfaceLayer()) layer->updateWindowCloseButton(cancelable);
}

void ProductInstallManager::handleInstallStatusMsg(const AppsBLStatus& status) {
  // A late message must not set back a workflow that has gone on to the steps after the install.
  if (!isProductInstallState(currentState())) {
    wxmLog(kiva::WARN, kComponent, "", "Got progress message after product installation is done.");
    return;
  }
  updateCancelButtonState(status.cancelable);
  resetAppsBLTimer();
  InterfaceLayer* layer = interfaceLayer();
  WorkflowEvents* w = workflow();
  if (status.totalProgressPercent >= 0 && status.totalProgressPercent <= 100) {
    if (layer) layer->updateProductProgress(status.totalProgressPercent);
    // Progress after an alert means the install has gone on, so the alert is cleared and the
    // watchdog started again if it has ended. When this same message is a failure or a question,
    // the code below raises its alert afresh.
    if (errorShown || confirmationPending) {
      if (w) w->clearError();
      errorShown = false;
      confirmationPending = false;
      startAppsBLResponseThread();
    }
  }
  if (status.status == STATUS_FAILED) {
    // A conflict is shown from its confirmation message instead, which carries the process names.
    if (status.errorCode != kConflictingProcessError) showProductInstallError(status.errorCode, "");
    return;
  }
  // 100 percent finishes the install whatever the status, failure excepted: an Extracting message
  // at 100 ends here and does not reach the switch.
  if (status.totalProgressPercent == 100) {
    deregisterFromAppBL();
    if (w) w->setCurrentState(WorkflowEvents::POST_PRODUCT_INSTALL);
    return;
  }
  switch (status.status) {
    case STATUS_EXTRACTING:
      if (layer) layer->updateProductExtractProgress();
      break;
    case STATUS_COMPLETED:
    case STATUS_ALREADY_INSTALLED:
      deregisterFromAppBL();
      if (w) w->setCurrentState(WorkflowEvents::POST_PRODUCT_INSTALL);
      break;
    case STATUS_NEED_CONFIRMATION: {
      // From here on ACTION_INSTALL is sent as the answer to this question; the branches below
      // take the flag back when there is nothing they can ask.
      confirmationPending = true;
      const std::string type = getConfirmationType();
      if (type == kJWPRUninstallInfo) {
        ConfigXml& config = run::config();
        std::string text = layer ? layer->getLocalizedString("qzi.error.product.interOPConfirmation") : "";
        // The product name comes from another process and the page inserts
        // the text as HTML.
        const std::string product = KIVAUtils::StringUtils::htmlEscape(
            status.errorParam.empty() ? std::string("Folio Reader") : status.errorParam);
        KIVAUtils::StringUtils::Replace(text, "{appName}", config.getProductName());
        KIVAUtils::StringUtils::Replace(text, "{version}", config.getVersion());
        // Filled in last, so a placeholder that happens to stand inside the other product's name
        // is left as plain text.
        KIVAUtils::StringUtils::Replace(text, "{errorParam}", product);
        if (w) {
          w->setShownErrorCode("C714");
          w->showConfirmationAlert(text, "qzi.error.product.interOPConfirmation.title", "", 0, "",
                                   BUTTONS_CONTINUE_ONLY);
        }
      } else if (type == kConflictingProcess) {
        if (status.errorParam.empty()) {
          confirmationPending = false;
          wxmLog(kiva::ERROR, kComponent, "", "Inside handleInstallStatusMsg, statusMsg.errorParam empty");
        } else {
          // Process names are chosen by any local user; the page shows them as HTML.
          showProductInstallError(kConflictingProcessError,
                                  KIVAUtils::StringUtils::htmlEscape(status.errorParam));
        }
      } else {
        confirmationPending = false;
        wxmLog(kiva::WARN, kComponent, "", "Inside handleInstallStatusMsg, Sunpath not handling confirmationType : %s",
               type.c_str());
      }
      break;
    }
    default:
      break;
  }
}

void ProductInstallManager::deregisterFromAppBL() { sendToAppsBL(kDeregister, ""); }

void ProductInstallManager::productPerformAction(int32_t action) {
  std::string name = kPerformAction;
  std::string command;
  std::vector<std::pair<std::string, std::string>> children;
  ConfigXml& config = run::config();
  if (action == ACTION_INSTALL) {
    command = "install";
    errorShown = false;
    startAppsBLResponseThread();
    // With a question open, the same action goes out as its answer under kConfirmAction and
    // repeats the stored id, version, type and button. Clearing the flag makes the next install
    // action a plain one.
    if (confirmationPending) {
      std::lock_guard<std::mutex> lock(confirmationLock);
      name = kConfirmAction;
      command = confirmationType == kConflictingProcess ? "conflict" : "jwprUninstallInfo";
      children = {{"confirmationQRPCode", config.getQrpCode()},
                  {"confirmationType", confirmationType},
                  {"confirmationVersion", confirmationVersion},
                  {"confirmationValue", continueButtonID},
                  {"confirmationID", confirmationID}};
      confirmationPending = false;
    }
  } else if (action == ACTION_CANCEL) {
    command = "cancel";
  } else {
    return;
  }
  children.emplace_back("command", command);
  children.emplace_back("qrpCode", config.getQrpCode());
  children.emplace_back("version", config.getVersion());
  KIVAUtils::XMLParser1 doc;
  KIVAUtils::ZDNode root = nullptr;
  std::string xml;
  // A plain install sends a data element holding the command "install", the product code and the
  // version; a confirmation adds its five fields. If the XML cannot be built, nothing is sent.
  if (!doc.initWithXMLString("<data/>") || !doc.getRootNode(root)) return;
  for (const auto& child : children) doc.addChildToNode(child.first, child.second, root);
  if (!doc.getXMLString(xml)) return;
  sendToAppsBL(name, xml);
}

}  // namespace webinstaller
