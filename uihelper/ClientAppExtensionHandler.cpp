/*
 * Turns calls on the page's `app` object into native work. The script wraps each native function,
 * and Execute picks the matching method by name; that method checks its arguments and reports a
 * mismatch by returning false. Messages go to the browser process, callbacks and dragged files go
 * through the shared CEFRendererApp, and log lines go to the process's log hook. The two
 * promise-based calls pack their arguments into a heap record and hand it to a worker thread, so
 * the renderer thread does not wait for them.
 */
#include "uihelper/ClientAppExtensionHandler.h"

#include <cstring>
#include <memory>

#include "uihelper/ApplicationContext.h"
#include "uihelper/Log.h"
#include "uihelper/UVXCommonUtils.h"
#include "uihelper/Workers.h"
#include "utility/NativeThread.h"
#include "utility/StringUtils.h"

using zarvo::UVXHelper::ApplicationContext;

using KIVAUtils::StringUtils;

// Each `native function` declaration binds to this handler, and its name is what Execute receives,
// so names here and there must match exactly. An `app` object that already exists is extended, not
// replaced. The `downloadPath || ""` turns an omitted path into a string, which the native
// argument check requires.
const char* const ClientAppExtensionHandler::kExtensionScript = R"JS(var app;
if (!app)
  app = {};
(function() {
  app.sendMessage = function(name, arguments) {
    native function sendMessage();
    return sendMessage(name, arguments);
  };
  app.logMessage = function(name, arguments) {
    native function logMessage();
    return logMessage(name, arguments);
  };
  app.setMessageCallback = function(name, callback) {
    native function setMessageCallback();
    return setMessageCallback(name, callback);
  };
  app.removeMessageCallback = function(name) {
    native function removeMessageCallback();
    return removeMessageCallback(name);
  };
  app.getDraggedFiles = function() {
    native function getDraggedFiles();
    return getDraggedFiles();
  };
  app.getFileContent = function(filePath, validationType, validationData, downloadPath) {
    return new Promise(function(resolve, reject) {
      native function getFileContent();
      getFileContent(filePath, validationType, validationData, downloadPath || "",
                     resolve, reject);
    });
  };
  app.getCPUName = function() {
    return new Promise(function(resolve, reject) {
      native function getCPUName();
      getCPUName(resolve, reject);
    });
  };
})();
)JS";

namespace {

constexpr const char* kInvalidArguments = "Invalid method arguments";

bool isString(const CefV8ValueList& arguments, size_t index) {
  // The bounds test comes first, so a call with too few arguments reads as a mismatch instead of
  // reaching past the list.
  return index < arguments.size() && arguments[index] && arguments[index]->IsString();
}

bool isFunction(const CefV8ValueList& arguments, size_t index) {
  return index < arguments.size() && arguments[index] && arguments[index]->IsFunction();
}

std::string elementText(CefRefPtr<CefV8Value> array, int index) {
  // The caller must have checked that the value is an array. A missing or non-string element reads
  // as empty text.
  if (index >= array->GetArrayLength()) return "";
  CefRefPtr<CefV8Value> element = array->GetValue(index);
  return element && element->IsString() ? element->GetStringValue().ToString() : "";
}

// The identifier of the browser whose script is running; false without one.
bool currentBrowser(CefRefPtr<CefV8Context>& context, CefRefPtr<CefBrowser>& browser) {
  context = CefV8Context::GetCurrentContext();
  browser = context ? context->GetBrowser() : nullptr;
  return browser != nullptr;
}

// The worker owns the record once it runs; a thread that cannot start
// leaves it here to be freed.
template <class Record>
bool startWorker(KIVAUtils::NativeThreadFunction function, std::unique_ptr<Record> record) {
  KIVAUtils::NativeThread thread(true);
  if (!thread.createNativeThread(function, record.get(), nullptr)) return false;
  // The worker may already have finished and freed the record by now. release() only gives up the
  // pointer, so nothing after the thread's creation may look into the record.
  record.release();
  return true;
}

}  // namespace

bool ClientAppExtensionHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments,
                                        CefRefPtr<CefV8Value>& retval, CefString& exception) {
  // The call counts as handled, with neither a return value nor an exception set.
  if (ApplicationContext::isShuttingDown) return true;
  const std::string function = name.ToString();
  bool ok = false;
  if (function == "sendMessage")
    ok = sendMessage(arguments);
  else if (function == "logMessage")
    ok = logMessage(arguments);
  else if (function == "setMessageCallback")
    ok = setMessageCallback(arguments);
  else if (function == "removeMessageCallback")
    ok = removeMessageCallback(arguments, retval);
  else if (function == "getDraggedFiles")
    ok = getDraggedFiles(arguments, retval);
  else if (function == "getFileContent")
    ok = getFileContent(object, arguments);
  else if (function == "getCPUName")
    ok = getCPUName(object, arguments);
  // A name that matched no branch also ends here, as do a missing browser and a worker that could
  // not start: the page sees the same text for all of them. Inside a Promise executor the throw
  // rejects the promise.
  if (!ok) exception = kInvalidArguments;
  return true;
}

bool ClientAppExtensionHandler::sendMessage(const CefV8ValueList& arguments) {
  if (arguments.empty() || arguments.size() > 2 || !isString(arguments, 0)) return false;
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefBrowser> browser;
  if (!currentBrowser(context, browser)) return false;
  const CefString name = arguments[0]->GetStringValue();
  if (name.empty()) return false;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  if (!message) return false;
  // The script passes two arguments even when the page gave only a name; the second is then
  // undefined and the message goes out without arguments. Any other value that is not an array is
  // left out in the same way.
  if (arguments.size() == 2 && arguments[1] && arguments[1]->IsArray())
    UVXCommonUtils::SetList(arguments[1], message->GetArgumentList());
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  if (!frame) return false;
  frame->SendProcessMessage(PID_BROWSER, message);
  return true;
}

bool ClientAppExtensionHandler::logMessage(const CefV8ValueList& arguments) {
  if (arguments.empty() || arguments.size() > 2 || !arguments[0] || !arguments[0]->IsArray())
    return false;
  // The page passes one array of level and text: ["WARN", "disk full"] is logged at level 40. The
  // level must match a table name exactly, including case; with no match nothing is logged, yet
  // the call still succeeds.
  const std::string level = elementText(arguments[0], 0);
  std::string text = elementText(arguments[0], 1);
  // The text is the log call's format: it must come out unchanged.
  StringUtils::Replace(text, "%", "%%");
  static const struct {
    const char* name;
    int32_t level;
  } kLevels[] = {{"FATAL", 60}, {"ERROR", 50}, {"WARN", 40}, {"LOG", 30},
                 {"INFO", 30},  {"DEBUG", 20}, {"TRACE", 10}};
  for (const auto& l : kLevels) {
    if (level == l.name) {
      if (kLogMessageFnPtr) kLogMessageFnPtr(l.level, kModuleName, "CEF", "", "", text.c_str());
      break;
    }
  }
  return true;
}

bool ClientAppExtensionHandler::setMessageCallback(const CefV8ValueList& arguments) {
  if (arguments.size() != 2 || !isString(arguments, 0) || !isFunction(arguments, 1)) return false;
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefBrowser> browser;
  if (!currentBrowser(context, browser)) return false;
  // The browser identifier is part of the key because OnProcessMessageReceived looks callbacks up
  // by it. The page gets no error when the name is already taken and the earlier callback stays.
  app_->SetMessageCallback(arguments[0]->GetStringValue().ToString(), browser->GetIdentifier(),
                           context, arguments[1]);
  return true;
}

bool ClientAppExtensionHandler::removeMessageCallback(const CefV8ValueList& arguments,
                                                      CefRefPtr<CefV8Value>& retval) {
  if (arguments.size() != 1 || !isString(arguments, 0)) return false;
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefBrowser> browser;
  if (!currentBrowser(context, browser)) return false;
  // The page gets false when nothing was registered under the name; that is an answer, not an
  // argument error.
  retval = CefV8Value::CreateBool(app_->RemoveMessageCallback(
      arguments[0]->GetStringValue().ToString(), browser->GetIdentifier()));
  return true;
}

bool ClientAppExtensionHandler::getDraggedFiles(const CefV8ValueList& arguments,
                                                CefRefPtr<CefV8Value>& retval) {
  if (!arguments.empty()) return false;
  // Reading does not clear the list, so repeated calls give the same paths until the next drag
  // message. The page gets a new array each time.
  const std::vector<std::wstring>& files = app_->GetDraggedFiles();
  CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(static_cast<int>(files.size()));
  if (!array) return false;
  for (size_t i = 0; i < files.size(); ++i)
    array->SetValue(static_cast<int>(i), CefV8Value::CreateString(CefString(files[i])));
  retval = array;
  return true;
}

bool ClientAppExtensionHandler::getFileContent(CefRefPtr<CefV8Value> object,
                                               const CefV8ValueList& arguments) {
  if (arguments.size() != 6) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!isString(arguments, i)) return false;
  if (!isFunction(arguments, 4) || !isFunction(arguments, 5)) return false;
  auto native = [&](size_t i) {
    return StringUtils::UTF8ToNative(arguments[i]->GetStringValue().ToString());
  };
  auto record = std::make_unique<GetFileContentThreadContext>();
  // resolve and reject belong to the context that is current during this call, so it is stored
  // along with them.
  record->context = CefV8Context::GetCurrentContext();
  record->thisObject = object;
  // The indexes follow the script's order: 0 is the path, 1 the validation type, 2 the validation
  // data and 3 the download path. Changing the order on one side requires the same change on the
  // other.
  record->filePath = native(0);
  record->downloadPath = native(3);
  record->validationType = native(1);
  record->validationData = native(2);
  record->resolve = arguments[4];
  record->reject = arguments[5];
  return startWorker(&getFileContentThreadFn, std::move(record));
}

bool ClientAppExtensionHandler::getCPUName(CefRefPtr<CefV8Value> object,
                                           const CefV8ValueList& arguments) {
  if (arguments.size() != 2 || !isFunction(arguments, 0) || !isFunction(arguments, 1))
    return false;
  auto record = std::make_unique<GetCPUNameThreadContext>();
  record->context = CefV8Context::GetCurrentContext();
  record->thisObject = object;
  record->resolve = arguments[0];
  record->reject = arguments[1];
  return startWorker(&getCPUNameThreadFn, std::move(record));
}
