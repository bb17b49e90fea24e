// The framework's Node-API over a context's JavaScriptCore values: only the
// functions the UI helper and the test extension use. napi_run_script and
// every other name stay missing, as a framework build may lack them.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "standins/libraries/cef/framework/Script.h"

// A napi_value is the bare JSCValue pointer and carries no reference of its own. Values made by
// the functions below belong to the environment's handle list; a callback's arguments are borrowed
// from the running call.
typedef JSCValue* napi_value;
typedef int32_t napi_status;
struct napi_callback_info__ {
  std::vector<JSCValue*> args;
  void* data = nullptr;
};
typedef napi_callback_info__* napi_callback_info;
typedef void* napi_handle_scope;
typedef napi_value (*napi_callback)(napi_env env, napi_callback_info info);

// Values live as long as the context's environment: handle scopes keep nothing.
struct napi_env__ {
  JSCContext* jsc = nullptr;
  std::vector<JSCValue*> handles;
  // Does not release `jsc`, which is borrowed from the ContextImpl that owns this environment.
  ~napi_env__() {
    for (JSCValue* v : handles) g_object_unref(v);
  }
  // Takes over one reference of `value`.
  napi_value keep(JSCValue* value) {
    // The same pointer may be listed twice. Each entry stands for one reference, so the
    // destructor's unrefs still balance.
    handles.push_back(value);
    return value;
  }
};

namespace {

// The numbers follow Node-API's napi_status, since callers compare them with that enum. The gaps
// are codes this file does not return.
constexpr napi_status kOk = 0, kInvalidArg = 1, kObjectExpected = 2, kStringExpected = 3,
                      kFunctionExpected = 5, kPendingException = 10;

// One is allocated for each created function and lives as long as that function. `env` is a plain
// pointer, so the function must not be called once its environment is deleted.
struct FunctionData {
  napi_env env;
  napi_callback callback;
  void* data;
};

// The one GLib callback behind every function made by napi_create_function; `pointer` tells which
// native callback to run. It packs the arguments into an info record that the callback reads back
// through napi_get_cb_info.
JSCValue* callNative(GPtrArray* args, gpointer pointer) {
  auto* function = static_cast<FunctionData*>(pointer);
  // Lives on the stack, so the napi_callback_info handed to the callback is valid only until it
  // returns.
  napi_callback_info__ info;
  for (guint i = 0; i < args->len; ++i)
    info.args.push_back(static_cast<JSCValue*>(g_ptr_array_index(args, i)));
  info.data = function->data;
  napi_value result = function->callback(function->env, &info);
  // JavaScriptCore takes over the reference returned here, while the environment still holds its
  // own. Without the extra ref the same reference would be released twice. A null result becomes
  // undefined.
  return result ? static_cast<JSCValue*>(g_object_ref(result))
                : jsc_value_new_undefined(function->env->jsc);
}

}  // namespace

namespace lumora::cefstandin {

napi_env ContextImpl::GetNAPIEnv() {
  if (!napiEnv_) {
    napiEnv_ = new napi_env__;
    napiEnv_->jsc = jsc_;
  }
  return napiEnv_;
}

// Deleting null does nothing, so this also works when GetNAPIEnv was never called. Clearing the
// pointer keeps it from dangling.
void ContextImpl::deleteNAPIEnv() {
  delete napiEnv_;
  napiEnv_ = nullptr;
}

}  // namespace lumora::cefstandin

// C linkage keeps the names unmangled, so they can be found by their plain Node-API names; the
// visibility keeps them exported even when the build hides symbols by default.
#define NAPI_EXPORT extern "C" __attribute__((visibility("default")))

NAPI_EXPORT napi_status napi_get_undefined(napi_env env, napi_value* result) {
  if (!env || !result) return kInvalidArg;
  *result = env->keep(jsc_value_new_undefined(env->jsc));
  return kOk;
}

NAPI_EXPORT napi_status napi_get_global(napi_env env, napi_value* result) {
  if (!env || !result) return kInvalidArg;
  *result = env->keep(jsc_context_get_global_object(env->jsc));
  return kOk;
}

NAPI_EXPORT napi_status napi_create_object(napi_env env, napi_value* result) {
  if (!env || !result) return kInvalidArg;
  *result = env->keep(jsc_value_new_object(env->jsc, nullptr, nullptr));
  return kOk;
}

NAPI_EXPORT napi_status napi_create_string_utf8(napi_env env, const char* text, size_t length,
                                                napi_value* result) {
  // Null text passes only with length 0.
  if (!env || !result || (!text && length)) return kInvalidArg;
  // A length of -1 means the text is NUL-terminated and is to be measured here.
  if (length == static_cast<size_t>(-1)) length = text ? std::strlen(text) : 0;
  // Going through bytes keeps embedded NULs: "a\0b" with length 3 gives a string of three
  // characters. g_bytes_new copies the text, so the caller may free it afterwards.
  GBytes* bytes = g_bytes_new(text, length);
  *result = env->keep(jsc_value_new_string_from_bytes(env->jsc, bytes));
  g_bytes_unref(bytes);
  return kOk;
}

NAPI_EXPORT napi_status napi_create_function(napi_env env, const char* name, size_t length,
                                             napi_callback callback, void* data,
                                             napi_value* result) {
  if (!env || !callback || !result) return kInvalidArg;
  // A name given with a length need not end in NUL, so it is copied into a string that does. A
  // null or empty name makes an anonymous function.
  std::string text = name ? (length == static_cast<size_t>(-1) ? std::string(name)
                                                                : std::string(name, length))
                          : std::string();
  // Owned by the JavaScript function from here on: the destroy callback passed below deletes it
  // when the function goes away.
  auto* function = new FunctionData{env, callback, data};
  *result = env->keep(jsc_value_new_function_variadic(
      env->jsc, text.empty() ? nullptr : text.c_str(), G_CALLBACK(callNative), function,
      [](gpointer p) { delete static_cast<FunctionData*>(p); }, JSC_TYPE_VALUE));
  return kOk;
}

// With a null buffer it reports the full byte length without the terminator, so a caller can ask
// first and allocate after. With a buffer it reports the bytes copied. A buffer of size 0 gets
// nothing and leaves *result untouched.
NAPI_EXPORT napi_status napi_get_value_string_utf8(napi_env env, napi_value value, char* buffer,
                                                   size_t size, size_t* result) {
  if (!env || !value) return kInvalidArg;
  if (!jsc_value_is_string(value)) return kStringExpected;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize length = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &length));
  if (!buffer) {
    if (result) *result = length;
  } else if (size > 0) {
    // One byte is kept for the terminator: "hello" with size 4 copies "hel" and reports 3. The
    // size > 0 test above keeps size - 1 from wrapping round.
    const size_t copied = std::min<size_t>(length, size - 1);
    std::memcpy(buffer, data, copied);
    buffer[copied] = '\0';
    if (result) *result = copied;
  }
  g_bytes_unref(bytes);
  return kOk;
}

NAPI_EXPORT napi_status napi_set_named_property(napi_env env, napi_value object, const char* name,
                                                napi_value value) {
  if (!env || !object || !name || !value) return kInvalidArg;
  if (!jsc_value_is_object(object)) return kObjectExpected;
  jsc_value_object_set_property(object, name, value);
  return kOk;
}

NAPI_EXPORT napi_status napi_get_named_property(napi_env env, napi_value object, const char* name,
                                                napi_value* result) {
  if (!env || !object || !name || !result) return kInvalidArg;
  if (!jsc_value_is_object(object)) return kObjectExpected;
  *result = env->keep(jsc_value_object_get_property(object, name));
  return kOk;
}

NAPI_EXPORT napi_status napi_call_function(napi_env env, napi_value recv, napi_value function,
                                           size_t argc, const napi_value* argv,
                                           napi_value* result) {
  (void)recv;  // JavaScriptCore's GLib calls take no receiver
  if (!env || !function || (argc && !argv)) return kInvalidArg;
  if (!jsc_value_is_function(function)) return kFunctionExpected;
  // The copy is needed because argv is const and the GLib call wants a mutable array.
  std::vector<JSCValue*> args(argv, argv + argc);
  JSCValue* value = jsc_value_function_callv(function, static_cast<guint>(argc), args.data());
  // Tested before the result is used, as a throwing call may still return a value. The exception
  // is cleared so that the check after a later call does not see it again.
  if (jsc_context_get_exception(env->jsc)) {
    jsc_context_clear_exception(env->jsc);
    if (value) g_object_unref(value);
    return kPendingException;
  }
  // The returned reference goes to the environment, or is dropped at once when the caller wants no
  // result.
  if (result) *result = env->keep(value ? value : jsc_value_new_undefined(env->jsc));
  else if (value) g_object_unref(value);
  return kOk;
}

// argc is the room in argv on entry and the real argument count on return. With room for 4 and 2
// arguments, argv[2] and argv[3] become undefined and *argc becomes 2; with room for 1 and 3
// arguments, one is written and *argc becomes 3.
NAPI_EXPORT napi_status napi_get_cb_info(napi_env env, napi_callback_info info, size_t* argc,
                                         napi_value* argv, napi_value* thisArg, void** data) {
  if (!env || !info) return kInvalidArg;
  if (argc) {
    for (size_t i = 0; argv && i < *argc; ++i)
      argv[i] = i < info->args.size() ? info->args[i]
                                      : env->keep(jsc_value_new_undefined(env->jsc));
    *argc = info->args.size();
  }
  // callNative is given no receiver, so this is undefined whatever object the function was called
  // on.
  if (thisArg) *thisArg = env->keep(jsc_value_new_undefined(env->jsc));
  if (data) *data = info->data;
  return kOk;
}

// The environment pointer serves as a non-null token, which is all that closing the scope checks
// for.
NAPI_EXPORT napi_status napi_open_handle_scope(napi_env env, napi_handle_scope* result) {
  if (!env || !result) return kInvalidArg;
  *result = env;
  return kOk;
}

NAPI_EXPORT napi_status napi_close_handle_scope(napi_env env, napi_handle_scope scope) {
  return env && scope ? kOk : kInvalidArg;
}
