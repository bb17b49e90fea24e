/*
 * Runs one named function of a script in a JavaScriptCore context that is created for the call and
 * dropped afterwards. The script is syntax-checked, evaluated so that its functions exist, and
 * then reached through a generated wrapper function. The first stage that fails writes its own
 * error code to the result and ends the call with false. Engine objects sit in owning pointers, so
 * each early return releases them, the context before its group.
 */
#include "webinstaller/ui/JSUtils.h"

#include <JavaScriptCore/JavaScript.h>

#include <memory>

#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"

// The engine's execution time limit, exported by the library but not in
// its public headers.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* data);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* data);
}

namespace KIVAUtils {
namespace {

constexpr const char* kComponent = "JSUtils";

struct GroupRelease {
  void operator()(const OpaqueJSContextGroup* g) const { JSContextGroupRelease(g); }
};
using JSGroup = std::unique_ptr<const OpaqueJSContextGroup, GroupRelease>;

struct StringRelease {
  void operator()(OpaqueJSString* s) const { JSStringRelease(s); }
};
using JSString = std::unique_ptr<OpaqueJSString, StringRelease>;

struct ContextRelease {
  void operator()(OpaqueJSContext* c) const { JSGlobalContextRelease(c); }
};
using JSContext = std::unique_ptr<OpaqueJSContext, ContextRelease>;

JSString makeString(const std::string& text) {
  return JSString(JSStringCreateWithUTF8CString(text.c_str()));
}

// The maximum size includes the closing null, and so does the written count. For "abc" the engine
// reports 4 bytes written and the buffer is cut to 3. A count of 0 gives an empty string.
std::string copyOut(JSStringRef string) {
  const size_t size = JSStringGetMaximumUTF8CStringSize(string);
  std::string buffer(size, '\0');
  const size_t written = JSStringGetUTF8CString(string, buffer.data(), size);
  buffer.resize(written > 0 ? written - 1 : 0);
  return buffer;
}

// The engine's text of a value; empty when it cannot be converted.
std::string valueText(JSContextRef context, JSValueRef value) {
  if (!value) return std::string();
  JSString text(JSValueToStringCopy(context, value, nullptr));
  return text ? copyOut(text.get()) : std::string();
}

// The wrapper's name: the function's name and a fresh GUID without braces
// or dashes, so two calls never share a name.
std::string wrapperName(const std::string& functionName) {
  std::string guid;
  StringUtils::GUIDString(guid);
  // Braces and dashes can't stand in a JavaScript identifier, so they must go before the GUID
  // becomes part of a function name.
  for (const char* mark : {"{", "}", "-"}) StringUtils::Replace(guid, mark, "");
  return functionName + guid;
}

}  // namespace

bool JSUtils::executeScriptFunction(const std::string& script, const std::string& functionName,
                                    const std::vector<std::string>& args, std::string& result,
                                    void* logger, int64_t timeLimitMs) {
  result.clear();
  // A group of its own carries the call's time limit; a looping script is
  // stopped once it has run that long.
  JSGroup group(JSContextGroupCreate());
  // The engine takes seconds, so 10000 ms becomes 10.0. Zero or a negative value sets no limit at
  // all. The callback's true tells the engine to stop the script when the limit is reached.
  if (group && timeLimitMs > 0)
    JSContextGroupSetExecutionTimeLimit(group.get(), static_cast<double>(timeLimitMs) / 1000.0,
                                        [](JSContextRef, void*) { return true; }, nullptr);
  // A failed group leaves the context null as well, so both failures end in the one error branch
  // below.
  JSContext context(group ? JSGlobalContextCreateInGroup(group.get(), nullptr) : nullptr);
  if (!context) {
    result = "JSGlobalContextCreateError";
    UtilLog(logger, kiva::ERROR, kComponent, "Failed in JSGlobalContextCreate.");
    return false;
  }
  JSContextRef ctx = context.get();
  JSString source = makeString(script);

  JSValueRef exception = nullptr;
  if (!JSCheckScriptSyntax(ctx, source.get(), nullptr, 1, &exception)) {
    result = "JSSyntaxError";
    UtilLog(logger, kiva::ERROR, kComponent, "JS Error: Incorrect Syntax.");
    if (exception) {
      const std::string text = valueText(ctx, exception);
      result += "|" + text;
      UtilLog(logger, kiva::ERROR, kComponent, "JS Error: Incorrect Syntax Exception: %s ",
              text.c_str());
    }
    return false;
  }

  exception = nullptr;
  // Evaluation puts the script's functions into the global object, where the wrapper finds them
  // later. The script's own value is ignored, and only an exception counts as failure.
  JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, &exception);
  if (exception) {
    const std::string text = valueText(ctx, exception);
    result = "JSEvaluateError|" + text;
    UtilLog(logger, kiva::ERROR, kComponent, "JS Error: Exception: %s while evaluating the script: %s",
            text.c_str(), script.c_str());
    return false;
  }

  // The wrapper turns a throwing function into a false result, which the
  // string test below refuses.
  std::vector<JSString> names;
  // These are borrowed handles whose owners sit in names, so names must live until the wrapper has
  // been made.
  std::vector<JSStringRef> nameRefs;
  std::vector<JSValueRef> values;
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string name = "zqzArg" + std::to_string(i);
    // Two arguments give "zqzArg0,zqzArg1", used both as the wrapper's parameters and in its inner
    // call.
    joined += (i ? "," : "") + name;
    names.push_back(makeString(name));
    nameRefs.push_back(names.back().get());
    JSString value = makeString(args[i]);
    // Arguments travel as engine string values and aren't pasted into the source, so quotes or
    // line breaks in them need no escaping.
    values.push_back(JSValueMakeString(ctx, value.get()));
    // Kept off the stack, where the collector would not see them.
    JSValueProtect(ctx, values.back());
  }
  // The function name, in contrast, is pasted in as source and also starts the wrapper's own name,
  // so it must be a plain identifier. A name the script never defined throws inside the try and
  // comes back as false.
  const std::string body = "try { return " + functionName + "(" + joined + "); } catch (e) { return false;}";
  JSString bodyString = makeString(body);
  JSString nameString = makeString(wrapperName(functionName));

  bool called = false;
  std::string text;
  exception = nullptr;
  JSObjectRef wrapper = JSObjectMakeFunction(ctx, nameString.get(), static_cast<unsigned>(nameRefs.size()),
                                             nameRefs.empty() ? nullptr : nameRefs.data(), bodyString.get(),
                                             nullptr, 1, &exception);
  if (exception || !wrapper) {
    UtilLog(logger, kiva::ERROR, kComponent,
            "Failed in JSObjectMakeFunction.Exception: %s while creating the wrapper function.",
            valueText(ctx, exception).c_str());
  } else {
    JSValueRef returned = JSObjectCallAsFunction(ctx, wrapper, nullptr, values.size(),
                                                 values.empty() ? nullptr : values.data(), &exception);
    if (exception) {
      UtilLog(logger, kiva::ERROR, kComponent,
              "Failed in JSObjectCallAsFunction.Exception: %s while calling the wrapper function.",
              valueText(ctx, exception).c_str());
    } else if (!returned || JSValueIsNull(ctx, returned)) {
      UtilLog(logger, kiva::ERROR, kComponent, "Return value of JScript is NULL.");
    } else if (!JSValueIsString(ctx, returned)) {
      UtilLog(logger, kiva::ERROR, kComponent,
              "Return value of JScript is not a string or an exception occured in JSScript passed "
              "for execution.");
    } else {
      text = valueText(ctx, returned);
      called = true;
    }
  }

  // Balances the protect call made for each argument. The failure branches above don't return
  // early, so that they pass through here too.
  for (JSValueRef value : values) JSValueUnprotect(ctx, value);

  if (called) {
    UtilLog(logger, kiva::DEBUG, kComponent, "Executed JS Function successfully.");
    result = text;
    return true;
  }
  result = "JSFunctionCallError|";
  UtilLog(logger, kiva::ERROR, kComponent,
          "JS Error: Failed in function execution. Either the return value is non-string or "
          "function threw an exception.");
  // Set only when an exception left the wrapper. A function that threw inside the wrapper's try
  // leaves the bare "JSFunctionCallError|".
  if (exception) {
    const std::string message = valueText(ctx, exception);
    result += message;
    UtilLog(logger, kiva::ERROR, kComponent, "JS Error: Exception: %s while executing function: %s",
            message.c_str(), functionName.c_str());
  }
  return false;
}

}  // namespace KIVAUtils
