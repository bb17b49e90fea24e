/*
 * Asks a privileged helper tool to run processes: it builds an XML request, sends it over an XPC
 * connection, waits for the XML answer and turns that into a status code. The singleton keeps one
 * connection; a request connects when there is none, and an error, an invalidation or a new
 * blessing drops it so that the next request starts over. Requests run one at a time under
 * requestLock, while connectionMutex_ guards the cached pointer, which the connection's handlers
 * change too. Installing the tool is a separate path: blessHelper takes an authorization such as
 * getAuthorizationRef obtains.
 */
#include "utility-services/helpertool/HelperToolCommunicator.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <thread>

#include "platform/servicemanagement/JobBless.h"
#include "platform/xpc/XPCConnection.h"
#include "utility/EventUtils.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/NativeCriticalSection.h"
#include "utility/OSUtils.h"
#include "utility/XMLParser2.h"

namespace {

const char kComponent[] = "HelperToolCommunicator";
const char kModuleName[] = "KIVAUtils";
// Serves both as the service name that requests connect to and as the label of the job that
// blessHelper installs, so the two must stay the same.
const char kHelperLabel[] = "com.zarvo.zqz.installer.v2";
// What the caller gets as reply when no answer arrives, so that it still receives well-formed XML.
const char kFailReply[] = "<output><result>Fail</result></output>";
const char kZeroWidthSpace[] = "\xE2\x80\x8B";

// Only the module's log function; nothing is logged without one.
void helperLog(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void helperLog(int32_t level, const char* format, ...) {
  if (!kivaUtilsLogMessageFnPtr || !format) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf just measures and uses up the list it is given, so it works on a copy and
  // the original is left for the real formatting.
  va_copy(copy, args);
  int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size >= 0) {
    // One byte more than the measured length, for the terminator that vsnprintf writes; the resize
    // below cuts it off again.
    std::string message(static_cast<size_t>(size) + 1, '\0');
    vsnprintf(&message[0], message.size(), format, args);
    message.resize(static_cast<size_t>(size));
    // The finished text goes through "%s", so a percent sign in a path or an answer isn't taken as
    // a format directive.
    kivaUtilsLogMessageFnPtr(level, kModuleName, kComponent, "", "", "%s", message.c_str());
  }
  va_end(args);
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The request as it may be logged: arguments can carry secrets (tokens,
// passwords), so their texts are left out.
std::string loggableRequest(const std::string& request) {
  // Works on a parsed copy, so the request that is sent stays untouched. An argument loses its
  // content and gains the attribute hidden, which keeps the number of arguments visible in the
  // log. Process path and dependency paths are logged as they are.
  KIVAUtils::XMLParser2 doc;
  if (!doc.initWithXMLString(request)) return "(unreadable request)";
  int count = 0;
  for (KIVAUtils::ZDNode arg : doc.getNodeListForXQuery("//cmdArgs/cmdArg", &count)) {
    KIVAUtils::ZDNode text = nullptr;
    int children = 0;
    for (KIVAUtils::ZDNode child : doc.getChildrenNodeList(arg, &children)) {
      // The first child is set aside and removed after the loop, the others as they are met, so
      // the argument ends up empty.
      if (!text) text = child;
      else doc.deleteNode(child);
    }
    if (text) doc.deleteNode(text);
    doc.addAttributeToNode(arg, "hidden", "true");
  }
  std::string out;
  doc.getXMLString(out);
  return out;
}

// What a request and its two handlers share; it outlives a late answer.
struct RequestState {
  std::mutex mutex;
  int32_t status = HelperToolCommunicator::eQZ_HELPER_ACTION_FAILED;
  std::string reply = kFailReply;
  KIVA_Event_t event = nullptr;
  ~RequestState() {
    if (event) KIVAUtils::EventUtils::DestroyEvent(event);
  }
};

// launchd starts a blessed job when its service is asked for; here nothing
// does, so when nobody serves the socket (no socket, or one nobody listens
// at) the blessed tool is started from where blessing installed it. Only its
// owner, root, can: for anyone else nothing is started.
void startToolOnDemand(const std::string& serviceName) {
  namespace xpc = lumora::platform::xpc;
  // A trial connection, closed at once: it just tells whether someone is serving the socket.
  const int probe = xpc::connectTo(xpc::servicePath(serviceName));
  if (probe >= 0) {
    close(probe);
    return;
  }
  // Other errors, such as a denied access, don't show that the tool is down, so nothing is started
  // for them.
  if (errno != ENOENT && errno != ECONNREFUSED) return;
  std::string error;
  if (lumora::platform::servicemanagement::startBlessedJob(serviceName, error))
    helperLog(30, "Started the blessed helper tool, which did not serve");
  else
    helperLog(10, "The helper tool does not serve and was not started: %s", error.c_str());
}

}  // namespace

HelperToolCommunicator* HelperToolCommunicator::getInstance() {
  static HelperToolCommunicator instance;
  return &instance;
}

HelperToolCommunicator::HelperToolCommunicator()
    : requestLock(new KIVAUtils::NativeCriticalSection("ZQZK.EM.HELPERTOOLINTF.LOCK.ID")) {}

HelperToolCommunicator::~HelperToolCommunicator() = default;

// The request holds actionType createProcess and an actionArgs element with the arguments, the
// path, the wait flag and, when there are files or folders, their source and destination pairs.
// The text of waitForFinish matters on this side too: sendMessageToHelperTool reads it back to
// choose how long to wait.
int32_t HelperToolCommunicator::launchElevatedProcessViaHelperTool(
    const std::string& path, const std::vector<std::string>& args, bool waitForFinish,
    std::string& replyXml, const std::vector<FileInfoStruct>& files,
    const std::vector<FolderInfoStruct>& folders) {
  helperLog(30, "Method Entry: launchProcessViaHelperTool path = %s", path.c_str());
  KIVAUtils::XMLParser2 doc;
  doc.initWithXMLString("<action></action>");
  KIVAUtils::ZDNode root = nullptr, actionArgs = nullptr, cmdArgs = nullptr;
  doc.getRootNode(root);
  doc.addChildToNode("actionType", "createProcess", root);
  doc.addChildToNode("actionArgs", "", root, actionArgs);
  doc.addChildToNode("cmdArgs", "", actionArgs, cmdArgs);
  for (const std::string& arg : args) doc.addChildToNode("cmdArg", arg, cmdArgs);
  doc.addChildToNode("processPath", path, actionArgs);
  doc.addChildToNode("waitForFinish", waitForFinish ? "true" : "false", actionArgs);
  // The dependencies element is left out altogether when both lists are empty.
  if (!files.empty() || !folders.empty()) {
    KIVAUtils::ZDNode dependencies = nullptr;
    doc.addChildToNode("dependencies", "", actionArgs, dependencies);
    auto add = [&](const char* kind, const std::string& source, const std::string& destination) {
      KIVAUtils::ZDNode entry = nullptr;
      doc.addChildToNode(kind, "", dependencies, entry);
      doc.addChildToNode("source", source, entry);
      doc.addChildToNode("destination", destination, entry);
    };
    for (const FileInfoStruct& f : files) add("file", f.source, f.destination);
    for (const FolderInfoStruct& f : folders) add("folder", f.source, f.destination);
  }
  std::string request;
  doc.getXMLString(request);
  helperLog(30, "Inside launchProcessViaHelperTool | Action request passed to QZHelperTool: %s%s",
            kZeroWidthSpace, loggableRequest(request).c_str());
  int32_t status = sendMessageToHelperTool(request, replyXml, kHelperLabel);
  helperLog(30,
            "Inside launchProcessViaHelperTool | Status:%d & Response XML recevied from "
            "QZHelperTool: %s%s",
            status, kZeroWidthSpace, replyXml.c_str());
  return status;
}

// Sends one request and blocks until an answer, an error or the time limit. The handlers write
// their result into the shared state and set its event; this thread then copies status and reply
// out.
int32_t HelperToolCommunicator::sendMessageToHelperTool(const std::string& actionXml,
                                                        std::string& replyXml,
                                                        const std::string& serviceName) {
  helperLog(30, "Method Entry: sendMessageToHelperTool inactionXML = %s with helper %s",
            loggableRequest(actionXml).c_str(), serviceName.c_str());
  // Held until the method returns, so a request that waits for a long process keeps later ones
  // waiting. The handlers don't take this lock, otherwise they could not finish the request that
  // holds it.
  KIVAUtils::AutoAcquireCriticalSection hold(*requestLock);
  helperLog(10, "Helper tool Lock acquired");
  std::shared_ptr<lumora::platform::xpc::Connection> current;
  {
    std::lock_guard<std::mutex> guard(connectionMutex_);
    // The copy keeps the connection alive for this request even if a handler drops the cached one
    // meanwhile. The block ends here because connectToHelperTool locks the same non-recursive
    // mutex.
    current = connection;
  }
  if (!current) {
    connectToHelperTool(serviceName);
    std::lock_guard<std::mutex> guard(connectionMutex_);
    current = connection;
  }
  auto state = std::make_shared<RequestState>();
  if (!current) {
    helperLog(50, "sendMessageToHelperTool failed!");
    state->status = eQZ_HELPER_CONNECTION_FAILED;
  } else {
    state->event = KIVAUtils::EventUtils::CreateEvnt();
    // The handler gets a weak pointer, so it can tell whether the cached connection is still the
    // one that failed without keeping that connection alive.
    std::weak_ptr<lumora::platform::xpc::Connection> weak = current;
    auto onError = [this, state, weak](int code, const std::string& description) {
      helperLog(50, "sendMessageToHelperTool ERROR %s:%d", description.c_str(), code);
      {
        std::lock_guard<std::mutex> guard(state->mutex);
        // The reply is left alone, so after an error the caller gets this status together with the
        // prepared Fail text.
        state->status = eQZ_HELPER_REMOTE_OBJECT_PROXY_CREATION_FAILED;
      }
      // The next request connects again: the broken connection is dropped
      // before the waiting request returns, so that request cannot find it.
      {
        std::lock_guard<std::mutex> guard(connectionMutex_);
        // Resets just the connection that failed; a newer one made in the meantime stays.
        if (connection == weak.lock()) connection.reset();
      }
      if (state->event) KIVAUtils::EventUtils::SetEvnt(state->event);
    };
    auto onReply = [state](const std::string& answer) {
      helperLog(10, "sendMessageToHelperTool: Response %s!!", answer.c_str());
      KIVAUtils::XMLParser2 reply;
      int32_t status = eQZ_HELPER_ACTION_FAILED;
      if (!reply.initWithXMLString(answer)) {
        helperLog(50, "sendMessageToHelperTool initWithXMLString failed for string %s",
                  answer.c_str());
      } else {
        std::string result;
        // The comparison is exact: an answer with "success" in lower case, or without a result
        // element, counts as a failed action.
        if (reply.stringValueForXQuery("/output/result", result) && result == "Success") {
          helperLog(10, "sendMessageToHelperTool: Success!!");
          status = eQZ_HELPER_ACTION_SUCCEEDED;
        }
      }
      {
        std::lock_guard<std::mutex> guard(state->mutex);
        // The answer is stored even when it can't be parsed, so the caller sees the tool's own
        // text beside the failure status.
        state->reply = answer;
        state->status = status;
      }
      if (state->event) KIVAUtils::EventUtils::SetEvnt(state->event);
    };
    current->send(actionXml, onReply, onError);

    // One minute is the limit unless the request itself asks to wait for the process, as "true" in
    // any letter case does; then -1 replaces it.
    int64_t waitMs = 60000;
    KIVAUtils::XMLParser2 request;
    std::string waitText;
    if (request.initWithXMLString(actionXml) &&
        request.stringValueForXQuery("/action/actionArgs/waitForFinish", waitText) &&
        lower(waitText) == "true") {
      helperLog(10, "sendMessageToHelperTool: waitforfinish is true");
      waitMs = -1;
    }
    if (state->event &&
        KIVAUtils::EventUtils::WaitforEvent(state->event, waitMs) == 1) {
      helperLog(50, "sendMessageToHelperTool: Wait Timed Out");
      // A late answer may be writing at this very moment, so the status is changed under the
      // state's mutex.
      std::lock_guard<std::mutex> guard(state->mutex);
      state->status = eQZ_HELPER_ACTION_TIMED_OUT;
    }
  }
  int32_t status;
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    replyXml = state->reply;
    status = state->status;
  }
  helperLog(30, "Method Exit: sendMessageToHelperTool retCode = %d", status);
  return status;
}

// Leaves the cached connection null when no tool serves, which the caller reports as
// eQZ_HELPER_CONNECTION_FAILED. The mutex is held from the check to the assignment, so two callers
// can't both create a connection.
void HelperToolCommunicator::connectToHelperTool(const std::string& serviceName) {
  helperLog(10, "Inside connectToHelperTool");
  std::lock_guard<std::mutex> guard(connectionMutex_);
  if (connection) return;
  helperLog(10, "Not connected with tool, establishing connection");
  startToolOnDemand(serviceName);
  // No tool listening: there is nothing to connect to.
  if (!lumora::platform::xpc::Connection::serviceExists(serviceName)) return;
  auto made = std::make_shared<lumora::platform::xpc::Connection>(serviceName, true);
  // A shared pointer inside the connection's own handler would make the connection keep itself
  // alive, so the handler holds a weak one.
  std::weak_ptr<lumora::platform::xpc::Connection> weak = made;
  // Set before resume(), so that an invalidation right after the start finds its handler.
  made->setInvalidationHandler([this, weak] {
    std::lock_guard<std::mutex> hold(connectionMutex_);
    if (connection == weak.lock()) connection.reset();
    helperLog(50, "connection with helper tool invalidated");
  });
  made->resume();
  connection = made;
}

// Tries up to six times with a pause of 100 ms after each failure, so a complete failure takes at
// least 600 ms.
bool HelperToolCommunicator::blessHelper(AuthorizationRef authorization) {
  helperLog(30, "Inside blessHelper");
  if (!isXPCSupported()) return false;
  std::string error;
  for (int attempt = 0; attempt < 6; ++attempt) {
    // Cleared each time, so the message logged at the end belongs to the last attempt.
    error.clear();
    if (lumora::platform::servicemanagement::jobBless(
            lumora::platform::servicemanagement::kDomainSystemLaunchd, kHelperLabel,
            authorization, error)) {
      helperLog(30, "Inside blessHelper | SMJobBlessHelper blessed successfully");
      // Blessing replaces the running tool: the next request connects anew.
      std::shared_ptr<lumora::platform::xpc::Connection> old;
      {
        std::lock_guard<std::mutex> guard(connectionMutex_);
        old.swap(connection);
      }
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  helperLog(50, "Inside blessHelper | Error in blessing SMJobBlessHelper");
  if (!error.empty()) helperLog(50, "Inside blessHelper | Error: %s", error.c_str());
  return false;
}

int32_t HelperToolCommunicator::getAuthorizationRef(AuthorizationRef& authorization) {
  namespace auth = lumora::platform::auth;
  helperLog(30, "Inside getAuthorizationRef");
  int32_t status = auth::create(authorization);
  // The rights are requested just when the creation succeeded; otherwise the creation's own error
  // is returned. The flags permit a prompt to the user, so this call may block until it is
  // answered.
  if (status == auth::kSuccess)
    status = auth::copyRights(authorization, auth::kAdminRight,
                              auth::kFlagInteractionAllowed | auth::kFlagExtendRights |
                                  auth::kFlagPreAuthorize);
  helperLog(30, "Inside getAuthorizationRef. Return Status: %ld", static_cast<long>(status));
  return status;
}

bool HelperToolCommunicator::isXPCSupported() {
  helperLog(30, "Inside isXPCSupported");
  KIVAUtils::OSUtils::OSVersion version;
  KIVAUtils::OSUtils::GetCurrentOSVersion(version);
  // True from 10.8 on: 10.7 fails, and 11.0 passes through its major number although its minor is
  // below 8.
  if (version.major > 10 || (version.major == 10 && version.minor >= 8)) {
    helperLog(10, "Inside isXPCSupported. XPC is supported on current OS.");
    return true;
  }
  helperLog(30, "Inside isXPCSupported. XPC is not supported on current OS.");
  return false;
}

std::string HelperToolCommunicator::getErrorString(int32_t status) {
  // The names are the constants' own spelling; a status outside these five gives the text for an
  // unknown error.
  switch (status) {
    case eQZ_HELPER_CONNECTION_FAILED:
      return "eQZ_HELPER_CONNECTION_FAILED";
    case eQZ_HELPER_REMOTE_OBJECT_PROXY_CREATION_FAILED:
      return "eQZ_HELPER_REMOTE_OBJECT_PROXY_CREATION_FAILED";
    case eQZ_HELPER_ACTION_FAILED:
      return "eQZ_HELPER_ACTION_FAILED";
    case eQZ_HELPER_ACTION_TIMED_OUT:
      return "eQZ_HELPER_ACTION_TIMED_OUT";
    case eQZ_HELPER_ACTION_SUCCEEDED:
      return "eQZ_HELPER_ACTION_SUCCEEDED";
    default:
      return "UNKNOWN_HELPER_ERROR";
  }
}

// Goes through the helper tool itself: the running tool is asked to start the launcher with the
// argument that makes it bless the helper, without waiting for the launcher to finish.
int32_t HelperToolCommunicator::reBlessHelperToolUsingQBT() {
  helperLog(30, "Inside reBlessHelperToolUsingQBT");
  if (!isXPCSupported()) return eQZ_HELPER_ACTION_FAILED;
  using KIVAUtils::FileUtils;
  std::string path;
  // Each step extends the same path and the chain stops at the first that fails, so the launcher
  // is started just with a complete path.
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, path) &&
      FileUtils::AppendPath(path, "Utils") && FileUtils::AppendPath(path, "launcher.app") &&
      FileUtils::AppendPath(path, "/Contents/MacOS/") && FileUtils::AppendPath(path, "launcher")) {
    helperLog(10, "Inside reBlessHelperToolUsingQBT. Launching executable from path: %s",
              path.c_str());
    std::string reply;
    launchElevatedProcessViaHelperTool(path, {"--mode=blessHelper"}, false, reply);
    helperLog(10, "Inside reBlessHelperToolUsingQBT. Response XML: %s", reply.c_str());
  }
  return eQZ_HELPER_ACTION_SUCCEEDED;
}
