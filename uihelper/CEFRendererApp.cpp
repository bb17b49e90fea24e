/*
 * Connects the renderer's framework events to page scripts. Flags passed at browser creation
 * decide whether the `app` extension is registered and whether new contexts get the extension
 * manager. Page callbacks registered through the extension handler are kept by message name and
 * browser identifier, looked up when a process message arrives, and dropped when their context is
 * released. Dragged file paths take a separate route: they are stored until the page asks for
 * them.
 */
#include "uihelper/CEFRendererApp.h"

#include "uihelper/ClientAppExtensionHandler.h"
#include "uihelper/ExtensionManager.h"
#include "uihelper/UVXCommonUtils.h"

namespace {

bool flagSet(CefRefPtr<CefDictionaryValue> extra, const char* key) {
  // The type is checked first, so an integer 1 under the key does not count as set; a null
  // dictionary reads as no flags.
  return extra && extra->GetType(key) == VTYPE_BOOL && extra->GetBool(key);
}

}  // namespace

void CEFRendererApp::OnBeforeCommandLineProcessing(const CefString&,
                                                   CefRefPtr<CefCommandLine> command_line) {
  UVXCommonUtils::OnBeforeCommandLineProcessing(command_line);
}

void CEFRendererApp::OnRegisterCustomSchemes(CefSchemeRegistrar*) {}

void CEFRendererApp::OnBrowserCreated(CefRefPtr<CefBrowser>,
                                      CefRefPtr<CefDictionaryValue> extra_info) {
  if (flagSet(extra_info, "enableExtensions")) extensionsEnabled_ = true;
  if (flagSet(extra_info, "enableCommunication"))
    CefRegisterExtension("v8/app", ClientAppExtensionHandler::kExtensionScript,
                         new ClientAppExtensionHandler(this));
}

void CEFRendererApp::OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                      CefRefPtr<CefV8Context> context) {
  if (!extensionsEnabled_ || !context) return;
  // The manager works in the current context.
  context->Enter();
  ExtensionManager::GetInstance()->initialise();
  context->Exit();
}

void CEFRendererApp::OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       CefRefPtr<CefV8Context> context) {
  // Entries hold references to the context and its function. Because registration keeps an
  // existing key, an entry left behind here would also block the next page of the same browser
  // from registering that name.
  for (auto it = callbacks_.begin(); it != callbacks_.end();) {
    if (it->second.first && it->second.first->IsSame(context))
      it = callbacks_.erase(it);
    else
      ++it;
  }
}

bool CEFRendererApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                              CefRefPtr<CefFrame>, CefProcessId,
                                              CefRefPtr<CefProcessMessage> message) {
  if (!browser || !message) return false;
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> arguments = message->GetArgumentList();
  if (name == "Drag_FilePaths_Msg") {
    // Each drag message replaces the previous list; one without arguments leaves it empty.
    draggedFiles_.clear();
    const size_t count = arguments ? arguments->GetSize() : 0;
    for (size_t i = 0; i < count; ++i) draggedFiles_.push_back(arguments->GetString(i).ToWString());
    return true;
  }
  if (callbacks_.empty()) return false;
  auto it = callbacks_.find(CallbackKey(name, browser->GetIdentifier()));
  if (it == callbacks_.end()) return false;
  // The callback may remove its own entry while it runs.
  CefRefPtr<CefV8Context> context = it->second.first;
  CefRefPtr<CefV8Value> function = it->second.second;
  if (!context || !function) return false;
  // No script is running at this point, so the context must be entered before an array can be
  // created and the function called.
  context->Enter();
  CefV8ValueList callArguments;
  callArguments.push_back(CefV8Value::CreateString(name));
  CefRefPtr<CefV8Value> array =
      CefV8Value::CreateArray(arguments ? static_cast<int>(arguments->GetSize()) : 0);
  if (array && arguments) UVXCommonUtils::SetList(arguments, array);
  callArguments.push_back(array);
  CefRefPtr<CefV8Value> result = function->ExecuteFunction(nullptr, callArguments);
  context->Exit();
  // Only a boolean true from the callback marks the message as handled. A thrown exception gives a
  // null result and so answers false, as does a returned number or string.
  return result && result->IsBool() && result->GetBoolValue();
}

void CEFRendererApp::SetMessageCallback(const std::string& name, int browserId,
                                        CefRefPtr<CefV8Context> context,
                                        CefRefPtr<CefV8Value> function) {
  callbacks_.emplace(CallbackKey(name, browserId), CallbackEntry(context, function));
}

bool CEFRendererApp::RemoveMessageCallback(const std::string& name, int browserId) {
  return callbacks_.erase(CallbackKey(name, browserId)) != 0;
}
