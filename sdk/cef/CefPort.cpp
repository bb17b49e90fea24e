// The program side of the port: every framework call goes through an entry
// point bound when the library is loaded.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/root/ModuleTrust.h"

#include "sdk/cef/cef_port.h"

namespace {

// One function pointer for each line of CEF_PORT_ENTRIES, null until the library is bound. The
// wrappers below test their pointer first and answer null, false or -1 without it.
struct Entries {
// Turns a list line into a member, for example bool(*cef_port_currently_on)(int thread) = nullptr.
#define CEF_PORT_FIELD(ret, name, params) ret(*name) params = nullptr;
  CEF_PORT_ENTRIES(CEF_PORT_FIELD)
#undef CEF_PORT_FIELD
};

// Non-null exactly while a complete set of entries is bound; loading and unloading change the two
// together.
void* gHandle = nullptr;
Entries gEntries;

// The entry points return objects with a reference already counted for the caller. Building a
// CefRefPtr from the raw pointer would count a second one, and the object would never be deleted.
template <class T>
CefRefPtr<T> adopt(T* p) {
  return CefRefPtr<T>::adopt(p);
}

}  // namespace

extern "C" int cef_load_library(const char* path) {
  // A second load succeeds without looking at its path; the library bound first stays in use.
  if (gHandle) return 1;
  if (!path) return 0;
  std::string why;
  // The check has to come before dlopen, because opening a library already runs its initializers.
  if (!lumora::platform::moduleIsTrusted(path, &why)) {
    // A framework that is not there is the caller's to report.
    struct stat info;
    // lstat looks at the link itself, so a link that leads nowhere still counts as present and is
    // reported.
    if (::lstat(path, &info) == 0)
      std::fprintf(stderr, "Refusing to load the framework %s: %s\n", path, why.c_str());
    return 0;
  }
  // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps the
  // library's symbols out of the global lookup, so they are fetched through the handle.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return 0;
  // Binding fills a local set first, so a library that lacks an entry leaves gEntries untouched.
  Entries bound;
  bool complete = true;
// #name makes the member's name the symbol to look up, so the exported names must match the list
// exactly and be free of C++ mangling.
#define CEF_PORT_BIND(ret, name, params)                                \
  bound.name = reinterpret_cast<ret(*) params>(dlsym(handle, #name));   \
  complete = complete && bound.name != nullptr;
  CEF_PORT_ENTRIES(CEF_PORT_BIND)
#undef CEF_PORT_BIND
  if (!complete) {
    dlclose(handle);
    return 0;
  }
  gHandle = handle;
  gEntries = bound;
  return 1;
}

// Objects from the library should be released before this call, since their virtual methods,
// Release included, live in code that dlclose may unmap.
extern "C" int cef_unload_library() {
  if (!gHandle) return 0;
  dlclose(gHandle);
  gHandle = nullptr;
  // Back to null pointers, so that later wrapper calls give their fallback answers instead of
  // jumping into the closed library.
  gEntries = Entries();
  return 1;
}

// Without the library the answer is -1, the same as for the browser process. The application is
// passed as a plain pointer, kept alive during the call by the CefRefPtr parameter.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
  if (!gEntries.cef_port_execute_process) return -1;
  return gEntries.cef_port_execute_process(args.argc, args.argv, application.get());
}

bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
  if (!gEntries.cef_port_register_extension) return false;
  return gEntries.cef_port_register_extension(&extension_name, &javascript_code, handler.get());
}

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  if (!gEntries.cef_port_current_context) return nullptr;
  // The entry may answer null when no context is current; adopt passes that on as an empty
  // pointer.
  return adopt(gEntries.cef_port_current_context());
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  return gEntries.cef_port_create_undefined ? adopt(gEntries.cef_port_create_undefined()) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return gEntries.cef_port_create_null ? adopt(gEntries.cef_port_create_null()) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  return gEntries.cef_port_create_bool ? adopt(gEntries.cef_port_create_bool(value)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
  return gEntries.cef_port_create_int ? adopt(gEntries.cef_port_create_int(value)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  return gEntries.cef_port_create_double ? adopt(gEntries.cef_port_create_double(value)) : nullptr;
}
// The string crosses as the address of the caller's object, which is sure to exist only until the
// call returns.
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  return gEntries.cef_port_create_string ? adopt(gEntries.cef_port_create_string(&value)) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  return gEntries.cef_port_create_array ? adopt(gEntries.cef_port_create_array(length)) : nullptr;
}

CefRefPtr<CefListValue> CefListValue::Create() {
  return gEntries.cef_port_create_list ? adopt(gEntries.cef_port_create_list()) : nullptr;
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return gEntries.cef_port_create_dictionary ? adopt(gEntries.cef_port_create_dictionary())
                                             : nullptr;
}
CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return gEntries.cef_port_create_process_message
             ? adopt(gEntries.cef_port_create_process_message(&name))
             : nullptr;
}

bool CefCurrentlyOn(CefThreadId thread) {
  return gEntries.cef_port_currently_on && gEntries.cef_port_currently_on(thread);
}
// A null task is refused here, before the library sees it.
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task) {
  return gEntries.cef_port_post_task && task && gEntries.cef_port_post_task(thread, task.get(), 0);
}
bool CefPostDelayedTask(CefThreadId thread, CefRefPtr<CefTask> task, int64_t delay_ms) {
  // Negative delays become 0, so -5 posts the task as CefPostTask does.
  return gEntries.cef_port_post_task && task &&
         gEntries.cef_port_post_task(thread, task.get(), delay_ms < 0 ? 0 : delay_ms);
}
