// Pipe mode of the library binding: the requests' handlers, the replies and
// the notifications built from the library's progress reports.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "setup/AppContext.h"
#include "setup/PKRHelperInterface.h"
#include "setup/SessionInfoFiles.h"
#include "setup/SetupLogger.h"
#include "utility/LogLevel.h"
#include "utility/XMLParser1.h"

namespace setup {

using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;

namespace {

constexpr const char* kComponent = "PKRHelperInterface";

// The library's records hold C strings that may be null, and std::string must not be built from a
// null pointer; null becomes the empty string.
std::string text(const char* value) { return value ? value : ""; }

// A message document under construction: <VXSetupMsg><MsgName/><MsgData/>.
class MessageBuilder {
 public:
  // Builds the head that the replies and notifications share and keeps MsgData as the parent for
  // their fields.
  explicit MessageBuilder(const std::string& name) {
    doc_.initWithXMLString("<VXSetupMsg></VXSetupMsg>");
    doc_.getRootNode(root_);
    doc_.addChildToNode("MsgName", name, root_);
    doc_.addChildToNode("MsgData", "", root_, data_);
  }
  ZDNode data() const { return data_; }
  // The new node is returned so that calls can nest, as the package and module lists do; plain
  // fields ignore it.
  ZDNode add(ZDNode parent, const std::string& name, const std::string& value = "") {
    ZDNode child = nullptr;
    doc_.addChildToNode(name, value, parent, child);
    return child;
  }
  // An XML message becomes the element's only child; other text its text.
  void addMessage(ZDNode parent, const std::string& name, const std::string& message) {
    auto source = std::make_unique<XMLParser1>();
    ZDNode root = nullptr;
    // A message such as <Err>5</Err> parses, and its root is hung under the named element. Plain
    // text such as "disk full" does not parse and becomes the element's text, and an empty message
    // gives an empty element.
    if (!message.empty() && source->initWithXMLString(message) && source->getRootNode(root) &&
        root) {
      ZDNode element = add(parent, name);
      doc_.addChildToNode(root, element);
      sources_.push_back(std::move(source));
    } else {
      add(parent, name, message);
    }
  }
  XMLParser1& doc() { return doc_; }
  std::string str() {
    std::string out;
    doc_.getXMLString(out);
    return out;
  }

 private:
  // Documents whose roots moved in outlive the builder's own.
  std::vector<std::unique_ptr<XMLParser1>> sources_;
  // Declared after sources_ on purpose: members are destroyed in reverse order, so this document,
  // which holds the moved nodes, goes before the documents they came from.
  XMLParser1 doc_;
  ZDNode root_ = nullptr;
  ZDNode data_ = nullptr;
};

}  // namespace

// False means only that the data is not XML; a missing field stays empty and is no failure. As a
// side effect it updates clientWorkingDirectory_, the folder passed on for the summary file. A
// request that names no folder, or an empty one, keeps the folder of an earlier request.
bool PKRHelperInterface::parseRequestData(const std::string& data, RequestData& request,
                                          bool logFailure) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(data)) {
    if (logFailure) setupLog(kiva::ERROR, kComponent, "Failed to initialize the XMLParser");
    return false;
  }
  doc.stringValueForXQuery("/MsgData/sessionID", request.sessionId);
  doc.stringValueForXQuery("/MsgData/progressAction", request.progressAction);
  if (ZDNode driver = doc.getNodeForXQuery("/MsgData/DeployInfo/DriverInfo")) {
    doc.getXMLStringOfNode(driver, request.driverXml);
    // The driver is parsed again as a document of its own, so the query checks the same text that
    // the library will be given, with DriverInfo as its root.
    XMLParser1 driverDoc;
    std::string folder;
    if (driverDoc.initWithXMLString(request.driverXml) &&
        driverDoc.stringValueForXQuery("/DriverInfo/RequestInfo/ClientWorkingDirectory",
                                       folder) &&
        !folder.empty())
      clientWorkingDirectory_ = folder;
  }
  return true;
}

// The message name picks the handler, which receives the whole MsgData element as text and parses
// it afresh; that is why the handlers' queries begin at /MsgData. Handlers only fill the reply,
// and the sending happens here, in one place.
bool PKRHelperInterface::handleMessage(const std::string& message) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(message)) {
    setupLog(kiva::DEBUG, kComponent, "Failed to initialize the XMLParser");
    return false;
  }
  std::string name;
  std::string data;
  doc.stringValueForXQuery("/VXSetupMsg/MsgName", name);
  if (ZDNode node = doc.getNodeForXQuery("/VXSetupMsg/MsgData")) doc.getXMLStringOfNode(node, data);
  std::string reply;
  if (name == "Quit") {
    AppContext::getInstance().signalFinished();
    return true;
  }
  // Download and update have slots in the binding but no branch here, so their names are answered
  // like an unknown one.
  if (name == "vxpkrCreateSession") {
    createSession(data, reply);
  } else if (name == "vxpkrInstallProduct") {
    runOperation(name, vxpkrInstallProduct_, data, reply);
  } else if (name == "vxpkrUnInstallProduct") {
    runOperation(name, vxpkrUnInstallProduct_, data, reply);
  } else if (name == "vxpkrRepairProduct") {
    runOperation(name, vxpkrRepairProduct_, data, reply);
  } else if (name == "vxpkrControlProgress") {
    controlProgress(data, reply);
  } else if (name == "vxpkrTerminateSession") {
    terminateSession(data, reply);
  }
  // The reply is also empty when terminateSession could not parse its data, for instance because
  // the request had no MsgData.
  AppContext::getInstance().sendMessage(reply);
  return true;
}

void PKRHelperInterface::createSession(const std::string& data, std::string& reply) {
  Reply answer;
  answer.request = "vxpkrCreateSession";
  int result = kLibraryMissing;
  // The pointer stays local. A pipe client gets the session as text in the reply and sends it back
  // with each later request, so sessionId_ is untouched and unloadEngine does not end such a
  // session.
  const char* newSession = nullptr;
  if (canOpenSession()) {
    // Mode 2 applies unless the request brings its own ClientMode. atoi turns text that is not a
    // number into 0, the mode the command-line session uses.
    int clientMode = 2;
    XMLParser1 doc;
    std::string mode;
    if (doc.initWithXMLString(data) && doc.stringValueForXQuery("/MsgData/ClientMode", mode))
      clientMode = std::atoi(mode.c_str());
    result = vxpkrCreateSession_(&newSession, setupLogCallback, clientMode);
    vxpkrSetLogger_(getSetupLogger());
  }
  answer.result = result;
  if (result == 0) answer.sessionId = text(newSession);
  // On 108 the reply carries the stored session data. It is empty when the files are missing or
  // the digest does not match, and sendResponse then leaves the message out.
  if (result == 108) answer.message = readSessionData(SessionInfoFiles(sessionInfoBase()));
  sendResponse(answer, reply);
}

// Serves install, uninstall and repair. The reply reports only what the starting call returned;
// progress travels separately, through engineCallback.
void PKRHelperInterface::runOperation(const std::string& name, vxpkrOperationFn operation,
                                      const std::string& data, std::string& reply) {
  RequestData request;
  parseRequestData(data, request, true);
  Reply answer;
  answer.request = name;
  // A refusal puts 13 into the reply as its errorCode, and the library is not called at all. An
  // uninstall goes ahead without this check, as in runCommandLine.
  if (name != "vxpkrUnInstallProduct" && !payloadsAllowed(request.driverXml))
    answer.result = kRefusedPayload;
  else
    answer.result = library_.isLoaded() && operation
                        ? operation(request.sessionId.c_str(), request.driverXml.c_str(),
                                    engineCallback)
                        : kLibraryMissing;
  answer.sessionId = request.sessionId;
  sendResponse(answer, reply);
}

void PKRHelperInterface::controlProgress(const std::string& data, std::string& reply) {
  RequestData request;
  parseRequestData(data, request, true);
  const int action = getProgressAction(request.progressAction);
  // Action 3 is VXPKR_DO_RETRY. The summary is reset before the library is told, so that lines
  // logged during the new attempt are not wiped together with the old ones.
  if (action == 3) AppContext::getInstance().resetLogSummary();
  Reply answer;
  answer.request = "vxpkrControlProgress";
  answer.result = library_.isLoaded() && vxpkrControlProgress_
                      ? vxpkrControlProgress_(request.sessionId.c_str(), action,
                                              request.driverXml.c_str())
                      : kLibraryMissing;
  answer.sessionId = request.sessionId;
  sendResponse(answer, reply);
}

void PKRHelperInterface::terminateSession(const std::string& data, std::string& reply) {
  RequestData request;
  // Unlike runOperation and controlProgress, this stops when the data does not parse, so the
  // library is never asked to end a session with an empty id on that account.
  if (!parseRequestData(data, request, true)) return;
  Reply answer;
  answer.request = "vxpkrTerminateSession";
  answer.result = library_.isLoaded() && vxpkrTerminateSession_
                      ? vxpkrTerminateSession_(request.sessionId.c_str())
                      : kLibraryMissing;
  answer.sessionId = request.sessionId;
  sendResponse(answer, reply);
}

// Despite its name it only builds the reply text; handleMessage sends it. A terminate that returns
// 5 gives vxpkrTerminateSessionResponse with status fail and errorCode 5. A failure also sets the
// exit code and writes the summary file, and both happen before the client sees the reply.
void PKRHelperInterface::sendResponse(const Reply& answer, std::string& reply) {
  std::string message = answer.message;
  if (answer.result == kLibraryMissing) message = std::to_string(loadError_);
  const std::string status = answer.result == 0 ? "success" : "fail";
  MessageBuilder builder(answer.request + "Response");
  builder.add(builder.data(), "status", status);
  builder.add(builder.data(), "errorCode", std::to_string(answer.result));
  // Empty optional values get no element, so a create request that failed has no sessionID in its
  // reply.
  if (!answer.sessionId.empty()) builder.add(builder.data(), "sessionID", answer.sessionId);
  if (!message.empty()) builder.add(builder.data(), "genericProgressMessage", message);
  reply = builder.str();
  if (status != "success") {
    AppContext& context = AppContext::getInstance();
    context.setExitCode(answer.result);
    context.logExitCode();
    context.writeSummaryFile(clientWorkingDirectory_);
  }
}

std::string PKRHelperInterface::buildProgressMessage(const VXPKRProgressRecord& record) {
  MessageBuilder builder("vxpkrProgressCallback");
  const ZDNode data = builder.data();
  // std::to_string prints a double with six decimals, so 42.5 goes out as 42.500000.
  const auto f = [](double value) { return std::to_string(value); };
  const auto d = [](long long value) { return std::to_string(value); };
  builder.add(data, "sessionID", text(record.sessionId));
  builder.add(data, "progressType", d(record.progressType));
  builder.add(data, "errorCode", d(record.errorCode));
  builder.add(data, "overallProgressPercentage", f(record.overallPercentage));
  builder.add(data, "downloadPercentage", f(record.downloadPercentage));
  builder.add(data, "installPercentage", f(record.installPercentage));
  builder.add(data, "downloadSpeed", f(record.downloadSpeed));
  builder.add(data, "sizeDownloaded", d(record.sizeDownloaded));
  builder.add(data, "timeElapsed", f(record.timeElapsed));
  builder.add(data, "isBaselineInstalled", record.baselineInstalled ? "true" : "false");
  // The three totals are sent only with type 2, so a reader of the message must expect them to be
  // absent otherwise.
  if (record.progressType == 2) {
    builder.add(data, "totalDownloadTime", f(record.totalDownloadTime));
    builder.add(data, "totalExtractTime", f(record.totalExtractTime));
    builder.add(data, "totalInstallTime", f(record.totalInstallTime));
  }
  builder.addMessage(data, "genericProgressMessage", text(record.genericProgressMessage));
  const ZDNode packages = builder.add(data, "packages");
  // A null array is skipped whatever its count says. The packages element is still sent, only
  // empty; modules below works the same way.
  for (int i = 0; record.packages && i < record.packageCount; ++i) {
    const VXPKRPackageProgress& p = record.packages[i];
    const ZDNode package = builder.add(packages, "package");
    builder.add(package, "packageName", text(p.packageName));
    // The id joins two fields: a name of Core and a second id of 7 give Core_7, and a null second
    // id gives "Core_".
    builder.add(package, "packageID", text(p.packageName) + "_" + text(p.packageSecondId));
    builder.add(package, "packageSize", d(p.packageSize));
    builder.add(package, "pkgDlPercent", f(p.downloadPercentage));
    builder.add(package, "pkgExPercent", f(p.extractPercentage));
    builder.add(package, "pkgInPercent", f(p.installPercentage));
    builder.add(package, "errorCode", d(static_cast<int>(p.errorCode)));
    builder.addMessage(package, "genericProgressMessage", text(p.genericProgressMessage));
  }
  // The baseline element exists only when the record has a baseline, unlike packages and modules,
  // which are present even when empty.
  if (const VXPKRBaselineProgress* b = record.baseline) {
    const ZDNode baseline = builder.add(data, "baseline");
    builder.add(baseline, "progressType", d(b->progressType));
    builder.add(baseline, "overallProgressPercentage", f(b->overallPercentage));
    builder.add(baseline, "baselineDlPercent", f(b->downloadPercentage));
    builder.add(baseline, "baselineExPercent", f(b->extractPercentage));
    builder.add(baseline, "baselineIlPercent", f(b->installPercentage));
    builder.add(baseline, "errorCode", d(b->errorCode));
    builder.addMessage(baseline, "genericProgressMessage", text(b->genericProgressMessage));
  }
  const ZDNode modules = builder.add(data, "modules");
  for (int i = 0; record.modules && i < record.moduleCount; ++i) {
    const VXPKRModuleProgress& m = record.modules[i];
    const ZDNode module = builder.add(modules, "module");
    builder.add(module, "id", text(m.moduleId));
    builder.add(module, "progressType", d(static_cast<int>(m.progressType)));
    builder.add(module, "overallProgressPercentage", f(m.overallPercentage));
    builder.add(module, "modDlPercent", f(m.downloadPercentage));
    builder.add(module, "modExPercent", f(m.extractPercentage));
    builder.add(module, "modInPercent", f(m.installPercentage));
    builder.add(module, "errorCode", d(static_cast<int>(m.errorCode)));
    builder.addMessage(module, "genericProgressMessage", text(m.genericProgressMessage));
  }
  return builder.str();
}

// The event arrives as XML in genericProgressMessage, and each entry of its root's map becomes one
// element under eventAttributes. The std::map sorts them by name and holds each name once. A null
// or unparsable message leaves eventAttributes empty, and the notification still goes out.
void PKRHelperInterface::analyticsCallback(const VXPKRProgressRecord& record) {
  MessageBuilder builder("vxpkrSendAnalyticsCallback");
  builder.add(builder.data(), "sessionID", text(record.sessionId));
  builder.add(builder.data(), "isDebugEvent", "true");
  const ZDNode attributes = builder.add(builder.data(), "eventAttributes");
  XMLParser1 event;
  ZDNode root = nullptr;
  if (record.genericProgressMessage && event.initWithXMLString(record.genericProgressMessage) &&
      event.getRootNode(root) && root) {
    const std::map<std::string, std::string> values = event.getMapFromNode(root);
    for (const auto& [name, value] : values) builder.add(attributes, name, value);
  }
  const std::string message = builder.str();
  setupLog(kiva::INFO, kComponent, "Sending Analytics message : %s", message.c_str());
  // A command-line run has no pipe client to receive the event, so there it is only logged.
  if (!AppContext::getInstance().isCommandLineMode())
    AppContext::getInstance().sendMessage(message);
}

}  // namespace setup
