/*
 * Runs scripts in JavaScriptCore contexts and wraps their values behind the CEF V8 interfaces. A
 * shared stack records the entered contexts; evaluate pushes its context around the script, so
 * native code reached from it can ask currentContext where it is. Each value wrapper holds a
 * reference to its JSCValue and one to its context, so a context outlives the wrappers taken from
 * it. Exceptions do not stay pending after evaluate or ExecuteFunction: they are cleared and
 * reported as false or null.
 */
#include "standins/libraries/cef/framework/Script.h"

#include <cmath>
#include <string>

namespace lumora::cefstandin {

namespace {

// Holds plain pointers without references, so a context has to stay alive until its Exit.
std::vector<ContextImpl*>& enteredContexts() {
  static std::vector<ContextImpl*> stack;
  return stack;
}

// Takes ownership of a GLib-allocated text and frees it after copying; null gives an empty string.
std::string takeString(char* text) {
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

ContextImpl* currentContext() {
  auto& stack = enteredContexts();
  return stack.empty() ? nullptr : stack.back();
}

// Each "native function name();" becomes a function that calls the
// extension's handler; one pass over the script.
std::string bindNativeDeclarations(const std::string& script, size_t extensionIndex) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  auto word = [](char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' ||
           (!first && c >= '0' && c <= '9');
  };
  const size_t n = script.size();
  // Returns how many blanks were skipped, so callers can demand at least one or accept none.
  auto blanks = [&](size_t& p) {
    const size_t from = p;
    while (p < n && blank(script[p])) ++p;
    return p - from;
  };
  // Moves p only on a match. p never passes the end of the script, which compare requires, and a
  // text cut short at the end simply does not match.
  auto literal = [&](size_t& p, const char* text) {
    const size_t size = std::char_traits<char>::length(text);
    if (script.compare(p, size, text) != 0) return false;
    p += size;
    return true;
  };
  std::string out;
  size_t copied = 0;
  // After a failed match the search goes on one character later. `copied` has not moved, so the
  // unmatched text is still carried over unchanged.
  for (size_t at = script.find("native"); at != std::string::npos; at = script.find("native", at + 1)) {
    size_t p = at + 6;
    // Blanks are required around "function", so "nativefunction f();" is left as it stands.
    if (blanks(p) == 0 || !literal(p, "function") || blanks(p) == 0 || p >= n || !word(script[p], true))
      continue;
    const size_t nameStart = p;
    while (p < n && word(script[p], false)) ++p;
    const std::string name = script.substr(nameStart, p - nameStart);
    blanks(p);
    // Only an empty parameter list matches; a declaration with parameters stays unchanged.
    if (!literal(p, "(")) continue;
    blanks(p);
    if (!literal(p, ")")) continue;
    blanks(p);
    if (!literal(p, ";")) continue;
    // First the untouched text since the last declaration, then the replacement. With index 2,
    // "native function go();" becomes "function go() { return __cefNative(2, "go", this,
    // arguments); }".
    out.append(script, copied, at - copied)
        .append("function " + name + "() { return __cefNative(" + std::to_string(extensionIndex) + ", \"" +
                name + "\", this, arguments); }");
    copied = p;
    // The loop searches from at + 1, which is p, so a declaration directly after this one is found
    // too.
    at = p - 1;
  }
  // Adds the rest after the last declaration, or the whole script when there was none.
  return out.append(script, copied, std::string::npos);
}

ContextImpl::ContextImpl(JSCVirtualMachine* vm, const std::string& name,
                         CefRefPtr<CefBrowser> browser)
    : jsc_(jsc_context_new_with_virtual_machine(vm)), name_(name), browser_(browser) {}

ContextImpl::~ContextImpl() {
  // Must come before the unref: the environment's handles are values of this context.
  deleteNAPIEnv();
  g_object_unref(jsc_);
}

CefRefPtr<CefFrame> ContextImpl::GetFrame() {
  return browser_ ? browser_->GetMainFrame() : nullptr;
}

CefRefPtr<CefV8Value> ContextImpl::GetGlobal() {
  JSCValue* global = jsc_context_get_global_object(jsc_);
  CefRefPtr<CefV8Value> out(new ValueImpl(this, global));
  // The wrapper took its own reference, so the one returned by the getter is released here.
  g_object_unref(global);
  return out;
}

bool ContextImpl::Enter() {
  enteredContexts().push_back(this);
  return true;
}

bool ContextImpl::Exit() {
  auto& stack = enteredContexts();
  // Contexts must be left in the reverse order of entering. Anything but the innermost is refused
  // and the stack stays as it was.
  if (stack.empty() || stack.back() != this) return false;
  stack.pop_back();
  return true;
}

bool ContextImpl::evaluate(const std::string& script, std::string& exceptionMessage) {
  Enter();
  JSCValue* result = jsc_context_evaluate(jsc_, script.c_str(), static_cast<gssize>(script.size()));
  // The script's value is not needed; success is judged by the exception alone.
  if (result) g_object_unref(result);
  JSCException* exception = jsc_context_get_exception(jsc_);
  bool ok = true;
  if (exception) {
    // The message belongs to the exception, so it is copied before the exception is cleared.
    exceptionMessage = jsc_exception_get_message(exception) ? jsc_exception_get_message(exception)
                                                            : "";
    jsc_context_clear_exception(jsc_);
    ok = false;
  }
  Exit();
  return ok;
}

// A null value is accepted and gives a wrapper whose IsValid is false.
ValueImpl::ValueImpl(CefRefPtr<ContextImpl> context, JSCValue* value)
    : context_(context), value_(value ? JSC_VALUE(g_object_ref(value)) : nullptr) {}

ValueImpl::~ValueImpl() {
  if (value_) g_object_unref(value_);
}

// JavaScript has one number type, so the value decides: 3.0 is an int, while 2.5, NaN and
// 2147483648 are not.
bool ValueImpl::IsInt() {
  if (!jsc_value_is_number(value_)) return false;
  const double d = jsc_value_to_double(value_);
  return std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0;
}

bool ValueImpl::IsSame(CefRefPtr<CefV8Value> that) {
  if (!that) return false;
  auto* other = static_cast<ValueImpl*>(that.get());
  // The same JSCValue needs no script call. Different wrappers may still stand for equal values,
  // which Object.is decides: NaN equals NaN, but 0 and -0 differ.
  if (other->value_ == value_) return true;
  // Object identity, as the engine sees it.
  JSCValue* objectIs = jsc_context_evaluate(context_->jsc(), "Object.is", -1);
  JSCValue* args[] = {value_, other->value_};
  JSCValue* result = jsc_value_function_callv(objectIs, 2, args);
  const bool same = result && jsc_value_to_boolean(result);
  if (result) g_object_unref(result);
  g_object_unref(objectIs);
  return same;
}

CefString ValueImpl::GetStringValue() {
  // Without this test a number would be converted, so 5 would read as "5" instead of an empty
  // string.
  if (!IsString()) return CefString();
  return CefString(takeString(jsc_value_to_string(value_)));
}

int ValueImpl::GetArrayLength() {
  if (!IsArray()) return 0;
  JSCValue* length = jsc_value_object_get_property(value_, "length");
  const int n = length ? jsc_value_to_int32(length) : 0;
  if (length) g_object_unref(length);
  return n;
}

CefRefPtr<CefV8Value> ValueImpl::GetValue(int index) {
  // A negative index would turn into a huge one in the cast to guint: -1 becomes 4294967295.
  if (!IsObject() || index < 0) return nullptr;
  JSCValue* element = jsc_value_object_get_property_at_index(value_, static_cast<guint>(index));
  if (!element) return nullptr;
  CefRefPtr<CefV8Value> out(new ValueImpl(context_, element));
  g_object_unref(element);
  return out;
}

bool ValueImpl::SetValue(int index, CefRefPtr<CefV8Value> value) {
  if (!IsObject() || index < 0 || !value) return false;
  jsc_value_object_set_property_at_index(value_, static_cast<guint>(index),
                                         static_cast<ValueImpl*>(value.get())->value_);
  return true;
}

// Without an object the function is called directly. With one, it goes through the function's own
// "call" method with the object as first argument, so f on o with a and b runs f.call(o, a, b).
CefRefPtr<CefV8Value> ValueImpl::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                 const CefV8ValueList& arguments) {
  if (!IsFunction() || !IsValid()) return nullptr;
  std::vector<JSCValue*> args;
  if (object) args.push_back(static_cast<ValueImpl*>(object.get())->value_);
  for (const auto& a : arguments) {
    // A null argument abandons the call before any script runs.
    if (!a) return nullptr;
    args.push_back(static_cast<ValueImpl*>(a.get())->value_);
  }
  JSCValue* result =
      object ? jsc_value_object_invoke_methodv(value_, "call", static_cast<guint>(args.size()),
                                               args.data())
             : jsc_value_function_callv(value_, static_cast<guint>(args.size()), args.data());
  JSCContext* jsc = jsc_value_get_context(value_);
  // Clearing keeps the exception from being blamed on a later call. The caller sees null and does
  // not learn the message.
  if (jsc_context_get_exception(jsc)) {
    jsc_context_clear_exception(jsc);
    if (result) g_object_unref(result);
    return nullptr;
  }
  if (!result) return nullptr;
  CefRefPtr<CefV8Value> out(new ValueImpl(context_, result));
  g_object_unref(result);
  return out;
}

}  // namespace lumora::cefstandin
