/*
 * Collects the framework's Node-API addresses once into a table, and offers functions of the same
 * names that forward to them. AllocateAndLoadNAPISymbols builds the table; InitNapiPointers then
 * copies its addresses into the slots the forwarders read. Until that second step has run, every
 * forwarder reports its name and returns 9. The name lists and the slot numbers all come from one
 * definition file, which keeps them in step.
 */
#include "uihelper/NapiTable.h"

#include <dlfcn.h>

#include "platform/root/ModuleTrust.h"

#include <cstdio>
#include <string>
#include <unordered_map>

#include "platform/guard/Guarded.h"

napi_table* gNapiSymbols = nullptr;

namespace {

// Both kinds of entry in the definition file expand to a name here, while the slot list below
// drops the async hooks. The asserts therefore fix the number of hooks at 211 - 209 = 2:
// extensions see them in the table, but no forwarder can reach them.
constexpr const char* kNames[] = {
#define NAPI_NAME(name) #name,
#define NAPI_ASYNC_HOOK(name) #name,
#include "uihelper/NapiNames.def"
#undef NAPI_NAME
#undef NAPI_ASYNC_HOOK
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kNapiTableCount, "the table's names");

constexpr const char* kSlotNames[] = {
#define NAPI_NAME(name) #name,
#define NAPI_ASYNC_HOOK(name)
#include "uihelper/NapiNames.def"
#undef NAPI_NAME
#undef NAPI_ASYNC_HOOK
};
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == kNapiSlotCount, "the slots' names");

// Expanded in the same order as kSlotNames, so slot_X is the index of X both in the names and in
// gNapiPointers. The two expansions must keep the same filter.
enum Slot : size_t {
#define NAPI_NAME(name) slot_##name,
#define NAPI_ASYNC_HOOK(name)
#include "uihelper/NapiNames.def"
#undef NAPI_NAME
#undef NAPI_ASYNC_HOOK
};

void* gNapiPointers[kNapiSlotCount] = {};

}  // namespace

napi_table* AllocateAndLoadNAPISymbols(const char* path) {
  if (gNapiSymbols) return gNapiSymbols;
  std::string why;
  // The check comes before dlopen because opening a library already runs its initialisers. A null
  // path fails here too, with an empty reason in the message.
  if (!path || !lumora::platform::moduleIsTrusted(path, &why)) {
    fprintf(stderr, "Error loading extension. Error : %s", why.c_str());
    return nullptr;
  }
  void* handle = dlopen(path, RTLD_NOW);  // never closed: extensions keep its addresses
  if (!handle) {
    const char* error = dlerror();
    fprintf(stderr, "Error loading extension. Error : %s", error ? error : "");
    return nullptr;
  }
  auto* entries = new napi_table_entry[kNapiTableCount];
  // The lookup goes through the handle and not through the whole process, because the program
  // exports some of these names itself; finding those would make a forwarder call itself. A
  // missing name keeps its entry with a null address, so the count stays 211.
  for (size_t i = 0; i < kNapiTableCount; ++i) entries[i] = {kNames[i], dlsym(handle, kNames[i])};
  // Neither the table nor its entries are ever freed, since extensions read them directly.
  gNapiSymbols = new napi_table{kNapiTableCount, entries};
  return gNapiSymbols;
}

// Matching is by name, so the order of the table does not matter, and if a name occurs twice the
// later entry wins. Every slot is written on each call: a null table clears them all, and a second
// table replaces the first completely. The result is always 0.
int InitNapiPointers(napi_table* table) {
  std::unordered_map<std::string, void*> addresses;
  for (uint64_t i = 0; table && i < table->count; ++i)
    if (table->entries[i].name) addresses[table->entries[i].name] = table->entries[i].address;
  for (size_t i = 0; i < kNapiSlotCount; ++i) {
    const auto found = addresses.find(kSlotNames[i]);
    gNapiPointers[i] = found == addresses.end() ? nullptr : found->second;
  }
  return 0;
}

// Hands the call to the slot's function unchanged, or reports the name and
// answers the generic failure status; so does an exception from the slot's
// function, which must not reach the extension's C code.
#define UVX_NAPI_FORWARD(name, params, args)                                   \
  napi_status name params {                                                    \
    if (void* target = gNapiPointers[slot_##name])                             \
      return lumora::callGuarded(#name, napi_status{9}, [&] {                  \
        return reinterpret_cast<decltype(&::name)>(target) args;               \
      });                                                                      \
    fprintf(stderr, "%s not defined\n", #name);                                \
    fflush(stderr);                                                            \
    return 9;                                                                  \
  }

// Each forwarder takes its function type from its own declaration in the header, so a signature
// that differs from the framework's would still compile and pass wrong arguments. Change the
// declaration and this list together.
UVX_NAPI_FORWARD(napi_get_undefined, (napi_env env, napi_value* result), (env, result))
UVX_NAPI_FORWARD(napi_get_global, (napi_env env, napi_value* result), (env, result))
UVX_NAPI_FORWARD(napi_create_object, (napi_env env, napi_value* result), (env, result))
UVX_NAPI_FORWARD(napi_create_string_utf8,
                 (napi_env env, const char* text, size_t length, napi_value* result),
                 (env, text, length, result))
UVX_NAPI_FORWARD(napi_create_function,
                 (napi_env env, const char* name, size_t length, napi_callback callback,
                  void* data, napi_value* result),
                 (env, name, length, callback, data, result))
UVX_NAPI_FORWARD(napi_get_value_string_utf8,
                 (napi_env env, napi_value value, char* buffer, size_t size, size_t* result),
                 (env, value, buffer, size, result))
UVX_NAPI_FORWARD(napi_set_named_property,
                 (napi_env env, napi_value object, const char* name, napi_value value),
                 (env, object, name, value))
UVX_NAPI_FORWARD(napi_get_cb_info,
                 (napi_env env, napi_callback_info info, size_t* argc, napi_value* argv,
                  napi_value* thisArg, void** data),
                 (env, info, argc, argv, thisArg, data))
UVX_NAPI_FORWARD(napi_open_handle_scope, (napi_env env, napi_handle_scope* result), (env, result))
UVX_NAPI_FORWARD(napi_close_handle_scope, (napi_env env, napi_handle_scope scope), (env, scope))
UVX_NAPI_FORWARD(napi_run_script,
                 (napi_env env, napi_value script, void* third, napi_value* result),
                 (env, script, third, result))

// Not exported: the extension manager's manifest parse.
UVX_NAPI_FORWARD(napi_get_named_property,
                 (napi_env env, napi_value object, const char* name, napi_value* result),
                 (env, object, name, result))
UVX_NAPI_FORWARD(napi_call_function,
                 (napi_env env, napi_value recv, napi_value function, size_t argc,
                  const napi_value* argv, napi_value* result),
                 (env, recv, function, argc, argv, result))
