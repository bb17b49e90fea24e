#pragma once
// Script contexts and values of the framework stand-in, on JavaScriptCore.
// Everything here runs on the renderer thread.

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "sdk/cef/cef_v8.h"

namespace lumora::cefstandin {

class ContextImpl : public CefV8Context {
 public:
  ContextImpl(JSCVirtualMachine* vm, const std::string& name, CefRefPtr<CefBrowser> browser);
  ~ContextImpl() override;

  bool IsValid() override { return valid_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override;
  CefRefPtr<CefV8Value> GetGlobal() override;
  bool Enter() override;
  bool Exit() override;
  bool IsSame(CefRefPtr<CefV8Context> that) override { return that.get() == this; }
  // The context's Node-API environment, made at the first call.
  napi_env GetNAPIEnv() override;

  JSCContext* jsc() const { return jsc_; }
  const std::string& name() const { return name_; }
  void invalidate() { valid_ = false; }
  // Runs a script with the context entered; false, with the message, when it threw.
  bool evaluate(const std::string& script, std::string& exceptionMessage);

 private:
  void deleteNAPIEnv();

  JSCContext* jsc_;
  napi_env napiEnv_ = nullptr;
  std::string name_;
  CefRefPtr<CefBrowser> browser_;
  bool valid_ = true;
  IMPLEMENT_REFCOUNTING(ContextImpl);
};

class ValueImpl : public CefV8Value {
 public:
  // Takes a reference of its own to `value`.
  ValueImpl(CefRefPtr<ContextImpl> context, JSCValue* value);
  ~ValueImpl() override;

  bool IsValid() override { return value_ && context_->IsValid(); }
  bool IsUndefined() override { return jsc_value_is_undefined(value_); }
  bool IsNull() override { return jsc_value_is_null(value_); }
  bool IsBool() override { return jsc_value_is_boolean(value_); }
  bool IsInt() override;
  bool IsDouble() override { return jsc_value_is_number(value_); }
  bool IsString() override { return jsc_value_is_string(value_); }
  bool IsObject() override { return jsc_value_is_object(value_); }
  bool IsArray() override { return jsc_value_is_array(value_); }
  bool IsFunction() override { return jsc_value_is_function(value_); }
  bool IsSame(CefRefPtr<CefV8Value> that) override;

  bool GetBoolValue() override { return IsBool() && jsc_value_to_boolean(value_); }
  int32_t GetIntValue() override { return IsDouble() ? jsc_value_to_int32(value_) : 0; }
  double GetDoubleValue() override { return IsDouble() ? jsc_value_to_double(value_) : 0; }
  CefString GetStringValue() override;

  int GetArrayLength() override;
  CefRefPtr<CefV8Value> GetValue(int index) override;
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override;
  CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object,
                                        const CefV8ValueList& arguments) override;

  JSCValue* jsc() const { return value_; }

 private:
  CefRefPtr<ContextImpl> context_;
  JSCValue* value_;
  IMPLEMENT_REFCOUNTING(ValueImpl);
};

// The entered contexts, innermost last.
ContextImpl* currentContext();

// "native function NAME();" becomes a function that reaches the dispatcher
// with the extension's index, NAME, its this object and its arguments.
std::string bindNativeDeclarations(const std::string& script, size_t extensionIndex);

}  // namespace lumora::cefstandin
