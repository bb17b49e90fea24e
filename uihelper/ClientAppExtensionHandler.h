#pragma once
// The native side of the page's `app` object: the seven native functions of
// the "v8/app" extension. Every mismatch of a call's arguments throws
// "Invalid method arguments" into the page.

#include "sdk/cef/cef_v8.h"
#include "uihelper/CEFRendererApp.h"

class ClientAppExtensionHandler : public CefV8Handler {
 public:
  // The extension's script: the global `app` with its seven functions.
  static const char* const kExtensionScript;

  explicit ClientAppExtensionHandler(CefRefPtr<CEFRendererApp> app) : app_(app) {}

  // True in every case; nothing at all while the context shuts down.
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

 private:
  bool sendMessage(const CefV8ValueList& arguments);
  bool logMessage(const CefV8ValueList& arguments);
  bool setMessageCallback(const CefV8ValueList& arguments);
  bool removeMessageCallback(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  bool getDraggedFiles(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval);
  bool getFileContent(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments);
  bool getCPUName(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments);

  CefRefPtr<CEFRendererApp> app_;
  IMPLEMENT_REFCOUNTING(ClientAppExtensionHandler);
};
