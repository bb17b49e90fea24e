// A native extension for the UI helper's tests. It uses only the tables it is
// handed: PreInit counts its calls and reads the Node-API table; Init fills
// the exports object with what it saw and posts two tasks to the renderer
// thread that call the page's record() from there.

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

typedef struct napi_env__* napi_env;
typedef struct napi_value__* napi_value;
typedef int32_t napi_status;
struct napi_table_entry {
  const char* name;
  void* address;
};
struct napi_table {
  uint64_t count;
  napi_table_entry* entries;
};
struct cef_table {
  uint64_t count;
  void** entries;
};

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int gPreInits = 0, gInits = 0;
napi_table* gTable = nullptr;
cef_table* gServices = nullptr;
pthread_t gInitThread;

template <class Fn>
Fn fn(const char* name) {
  for (uint64_t i = 0; gTable && i < gTable->count; ++i)
    if (std::strcmp(gTable->entries[i].name, name) == 0)
      return reinterpret_cast<Fn>(gTable->entries[i].address);
  return nullptr;
}

void setString(napi_env env, napi_value object, const char* name, const std::string& value) {
  napi_value text = nullptr;
  fn<napi_status (*)(napi_env, const char*, size_t, napi_value*)>("napi_create_string_utf8")(
      env, value.c_str(), value.size(), &text);
  fn<napi_status (*)(napi_env, napi_value, const char*, napi_value)>("napi_set_named_property")(
      env, object, name, text);
}

struct Task {
  napi_env env;
  std::string tag;
  std::chrono::steady_clock::time_point posted;
};

// Calls the page's record("<tag> on renderer thread: <yes|no> after <ms>").
void recordTask(void* data) {
  Task* task = static_cast<Task*>(data);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - task->posted)
                      .count();
  napi_value global = nullptr, record = nullptr, text = nullptr;
  fn<napi_status (*)(napi_env, napi_value*)>("napi_get_global")(task->env, &global);
  fn<napi_status (*)(napi_env, napi_value, const char*, napi_value*)>("napi_get_named_property")(
      task->env, global, "record", &record);
  const std::string line = task->tag + " on renderer thread: " +
                           (pthread_equal(pthread_self(), gInitThread) ? "yes" : "no") +
                           " after " + std::to_string(ms);
  fn<napi_status (*)(napi_env, const char*, size_t, napi_value*)>("napi_create_string_utf8")(
      task->env, line.c_str(), line.size(), &text);
  fn<napi_status (*)(napi_env, napi_value, napi_value, size_t, const napi_value*, napi_value*)>(
      "napi_call_function")(task->env, global, record, 1, &text, nullptr);
  delete task;
}

}  // namespace

EXPORT bool PreInit(napi_table* table, cef_table* services) {
  ++gPreInits;
  gTable = table;
  gServices = services;
  return false;  // not looked at
}

// The variant without Init exports the same code under another name.
#ifdef NAPI_EXTENSION_WITHOUT_INIT
#define INIT_NAME NotInit
#else
#define INIT_NAME Init
#endif

EXPORT napi_value INIT_NAME(napi_env env, napi_value exports) {
  ++gInits;
  gInitThread = pthread_self();
  setString(env, exports, "preInits", std::to_string(gPreInits));
  setString(env, exports, "inits", std::to_string(gInits));
  setString(env, exports, "tableCount", std::to_string(gTable ? gTable->count : 0));
  setString(env, exports, "entry1", gTable ? gTable->entries[0].name : "");
  setString(env, exports, "entry50", gTable && gTable->entries[49].address ? "set" : "null");
  setString(env, exports, "services", std::to_string(gServices ? gServices->count : 0));
  if (gServices && gInits == 1) {
    const auto now = std::chrono::steady_clock::now();
    reinterpret_cast<bool (*)(void (*)(void*), void*)>(gServices->entries[0])(
        recordTask, new Task{env, "task", now});
    reinterpret_cast<bool (*)(void (*)(void*), void*, int64_t)>(gServices->entries[1])(
        recordTask, new Task{env, "delayed", now}, 300);
  }
  return nullptr;  // not looked at: the caller gets its exports object
}
