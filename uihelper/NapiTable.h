#pragma once
// The framework's Node-API entry points: one process-wide table handed to
// every native extension as it is, and the program's own exported Node-API
// functions, which forward into slots filled from that table.

#include <cstddef>
#include <cstdint>

#include "sdk/cef/cef_v8.h"  // napi_env

typedef struct napi_value__* napi_value;
typedef struct napi_callback_info__* napi_callback_info;
typedef struct napi_handle_scope__* napi_handle_scope;
typedef int32_t napi_status;
typedef napi_value (*napi_callback)(napi_env env, napi_callback_info info);

// Read directly by native extensions: its layout is fixed.
struct napi_table_entry {
  const char* name;
  void* address;  // null when the framework lacks the name
};
struct napi_table {
  uint64_t count;  // always 211
  napi_table_entry* entries;
};
static_assert(sizeof(napi_table_entry) == 16 && sizeof(napi_table) == 16, "napi_table layout");

inline constexpr uint64_t kNapiTableCount = 211;
inline constexpr size_t kNapiSlotCount = 209;

extern napi_table* gNapiSymbols;

// The table of the framework at `path`, built at the first success and then
// returned whatever the path; null (and a line on standard error) when the
// library cannot be opened.
napi_table* AllocateAndLoadNAPISymbols(const char* path);
// Fills the forwarders' slots from `table`; a name it lacks leaves a null slot.
int InitNapiPointers(napi_table* table);

// The forwarders, exported under their plain names.
#define UVX_NAPI_EXPORT extern "C" __attribute__((visibility("default")))
UVX_NAPI_EXPORT napi_status napi_get_undefined(napi_env env, napi_value* result);
UVX_NAPI_EXPORT napi_status napi_get_global(napi_env env, napi_value* result);
UVX_NAPI_EXPORT napi_status napi_create_object(napi_env env, napi_value* result);
UVX_NAPI_EXPORT napi_status napi_create_string_utf8(napi_env env, const char* text, size_t length,
                                                    napi_value* result);
UVX_NAPI_EXPORT napi_status napi_create_function(napi_env env, const char* name, size_t length,
                                                 napi_callback callback, void* data,
                                                 napi_value* result);
UVX_NAPI_EXPORT napi_status napi_get_value_string_utf8(napi_env env, napi_value value, char* buffer,
                                                       size_t size, size_t* result);
UVX_NAPI_EXPORT napi_status napi_set_named_property(napi_env env, napi_value object,
                                                    const char* name, napi_value value);
UVX_NAPI_EXPORT napi_status napi_get_cb_info(napi_env env, napi_callback_info info, size_t* argc,
                                             napi_value* argv, napi_value* thisArg, void** data);
UVX_NAPI_EXPORT napi_status napi_open_handle_scope(napi_env env, napi_handle_scope* result);
UVX_NAPI_EXPORT napi_status napi_close_handle_scope(napi_env env, napi_handle_scope scope);
// This framework's form takes a third argument; the helper passes null there.
UVX_NAPI_EXPORT napi_status napi_run_script(napi_env env, napi_value script, void* third,
                                            napi_value* result);

// Forwarders of the same form for the manifest parse, not exported.
extern "C" napi_status napi_get_named_property(napi_env env, napi_value object, const char* name,
                                               napi_value* result);
extern "C" napi_status napi_call_function(napi_env env, napi_value recv, napi_value function,
                                          size_t argc, const napi_value* argv, napi_value* result);
