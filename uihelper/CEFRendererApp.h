#pragma once
// The application object handed to the framework in every process role, and
// the render-process handler of the renderer: page callbacks for process
// messages, the files dragged onto the window, the browser creation flags.
// Everything but the reference count is touched on the renderer thread only.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/cef/cef_app.h"

class CEFRendererApp : public CefApp, public CefRenderProcessHandler {
 public:
  CEFRendererApp() = default;
  ~CEFRendererApp() override = default;

  void OnBeforeCommandLineProcessing(const CefString& process_type,
                                     CefRefPtr<CefCommandLine> command_line) override;
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
  CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() override { return nullptr; }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return nullptr; }
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

  void OnWebKitInitialized() override {}
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDictionaryValue> extra_info) override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // The first registration of a (name, browser) key wins; later ones are dropped.
  void SetMessageCallback(const std::string& name, int browserId,
                          CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function);
  // True when an entry was removed.
  bool RemoveMessageCallback(const std::string& name, int browserId);
  const std::vector<std::wstring>& GetDraggedFiles() const { return draggedFiles_; }

 private:
  typedef std::pair<std::string, int> CallbackKey;
  typedef std::pair<CefRefPtr<CefV8Context>, CefRefPtr<CefV8Value>> CallbackEntry;

  std::map<CallbackKey, CallbackEntry> callbacks_;
  std::vector<std::wstring> draggedFiles_;
  bool extensionsEnabled_ = false;
  IMPLEMENT_REFCOUNTING(CEFRendererApp);
};
