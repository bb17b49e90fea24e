/*
 * Lets pages list and load native extensions from the Extensions folder. For each context,
 * initialise() makes sure the NAPI symbols are loaded and then puts an ExtensionManagerNative
 * object on that context's global. A load request is resolved to a real path inside the folder,
 * the library is opened or found among those already loaded, and its PreInit and Init entry points
 * are called in that order. The symbol tables and loaded libraries are shared by all contexts
 * through the singleton, while each load gets its own exports object.
 */
#include "uihelper/ExtensionManager.h"

#include <filesystem>
#include <vector>

#include "platform/guard/Guarded.h"
#include "sdk/cef/cef_task.h"
#include "sdk/cef/cef_v8.h"
#include "uihelper/Log.h"
#include "uihelper/UVXCommonUtils.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;

ExtensionManager* ExtensionManager::_instance = nullptr;

namespace {

constexpr const char* kTag = "ExtensionManager";

#define EXT_LOG(...) UVX_LOG(50, kTag, __VA_ARGS__)

typedef void (*ExtensionTask)(void* data);
typedef bool (*PreInitFn)(napi_table*, cef_table*);
typedef napi_value (*InitFn)(napi_env, napi_value);

// The text is passed as an argument, not as the format, so percent signs in it are harmless to the
// log call.
void reportCaught(const std::string& line) { EXT_LOG("%s", line.c_str()); }

// Handed to extensions' C code: an exception ends the call as a failure.
bool PostCefMainThread(ExtensionTask task, void* data) {
  // True means the task was queued, not that it has run. Only the data pointer is captured, so the
  // extension must keep what it points to alive until the task runs.
  return lumora::callGuarded("post task", false, [&] {
    return CefPostTask(TID_RENDERER, new CefFunctionTask([task, data] { task(data); }));
  }, reportCaught);
}

bool PostCefMainThreadAfter(ExtensionTask task, void* data, int64_t delayMs) {
  return lumora::callGuarded("post delayed task", false, [&] {
    return CefPostDelayedTask(TID_RENDERER, new CefFunctionTask([task, data] { task(data); }),
                              delayMs);
  }, reportCaught);
}

}  // namespace

ExtensionManager* ExtensionManager::GetInstance() {
  if (!_instance) _instance = new ExtensionManager();
  return _instance;
}

void ExtensionManager::initialise() {
  _cacheCEFPath();
  _initialiseNAPISymbolTable();
  if (!_napiTable) {
    EXT_LOG("Unable to initialise Extension Manager: NAPI symbols are not loaded.");
    return;
  }
  _exposeExtensionManagerNative();
}

void ExtensionManager::_cacheCEFPath() {
  // A failed directory lookup clears the path, so the next call tries again. A path that was built
  // but does not exist is kept, and its error is logged only that once.
  if (!_cefPath.empty()) return;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON, _cefPath)) {
    _cefPath.clear();
    EXT_LOG("Load NAPI extension: unable to locate CEF");
    return;
  }
  _cefPath = FileUtils::JoinedPath(
      _cefPath, {"CEF", "Chromium Embedded Framework.framework/Chromium Embedded Framework"});
  if (!FileUtils::PathExists(_cefPath)) EXT_LOG("Load NAPI extension: unable to locate CEF");
}

void ExtensionManager::_initialiseNAPISymbolTable() {
  if (_napiTable) return;
  _cacheCEFPath();
  _napiTable = AllocateAndLoadNAPISymbols(_cefPath.c_str());
  if (_napiTable)
    InitNapiPointers(_napiTable);
  else
    EXT_LOG("NAPI symbols are not loaded.");
}

void ExtensionManager::_exposeExtensionManagerNative() {
  // This relies on the caller having entered the context, as OnContextCreated does. It runs for
  // every new context because each has its own global object.
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  napi_env env = context ? context->GetNAPIEnv() : nullptr;
  if (!env) return;
  napi_handle_scope scope = nullptr;
  napi_open_handle_scope(env, &scope);
  napi_value object = nullptr, function = nullptr, global = nullptr;
  napi_create_object(env, &object);
  // The engine calls these from C: an exception answers no value.
  napi_create_function(env, "getExtensionsInfo", static_cast<size_t>(-1),
                       lumora::guardedCallback<&_getExtensionsInfo, &reportCaught>, nullptr, &function);
  napi_set_named_property(env, object, "getExtensionsInfo", function);
  napi_create_function(env, "loadNativeExtension", static_cast<size_t>(-1),
                       lumora::guardedCallback<&_loadNativeExtension, &reportCaught>, nullptr, &function);
  napi_set_named_property(env, object, "loadNativeExtension", function);
  napi_get_global(env, &global);
  napi_set_named_property(env, global, "ExtensionManagerNative", object);
  napi_close_handle_scope(env, scope);
}

bool ExtensionManager::_getExtensionsFolderPath(std::string& path) {
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, path)) {
    EXT_LOG("Load NAPI extension: Could not get the base ZQZ directory path");
    return false;
  }
  return FileUtils::AppendPath(path, "Extensions");
}

napi_value ExtensionManager::_getExtensionsInfo(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_create_object(env, &result);
  std::string folder;
  // Without the folder the page gets an empty object, not undefined.
  if (!_getExtensionsFolderPath(folder)) return result;
  std::vector<std::string> folders;
  FileUtils::GetDirectoryPathsAtPath(folder, folders);
  napi_value global = nullptr, json = nullptr, parse = nullptr;
  napi_get_global(env, &global);
  napi_get_named_property(env, global, "JSON", &json);
  napi_get_named_property(env, json, "parse", &parse);
  for (const std::string& path : folders) {
    std::string manifest, name;
    // A folder whose manifest cannot be read is left out of the result, and the others are still
    // listed.
    if (!FileUtils::LoadContentOfFileAtPath(path + "/manifest.json", manifest)) continue;
    napi_value text = nullptr, parsed = nullptr;
    if (napi_create_string_utf8(env, manifest.c_str(), static_cast<size_t>(-1), &text) != 0)
      continue;
    FileUtils::GetFileNameFromPath(path, name);
    // The manifest reaches the engine only as a string argument of its parser.
    if (napi_call_function(env, json, parse, 1, &text, &parsed) != 0 || !parsed) continue;
    napi_set_named_property(env, result, name.c_str(), parsed);
  }
  return result;
}

napi_value ExtensionManager::_loadNativeExtension(napi_env env, napi_callback_info info) {
  napi_value undefined = nullptr, argument = nullptr;
  napi_get_undefined(env, &undefined);
  size_t argc = 1, length = 0;
  // argc goes in as the room for one argument and comes back as the number passed, so a call
  // without arguments is caught here. The null buffer asks only for the string's length in bytes,
  // and fails for a value that is not a string.
  if (napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr) != 0 || argc < 1 ||
      napi_get_value_string_utf8(env, argument, nullptr, 0, &length) != 0)
    return undefined;
  // The engine also writes a terminating zero, which the length does not count: "a/b.dylib" is 9
  // bytes, needs a buffer of 10 and is cut back to 9 below.
  std::string relative(length + 1, '\0');
  if (napi_get_value_string_utf8(env, argument, &relative[0], relative.size(), &length) != 0)
    return undefined;
  relative.resize(length);
  std::string path;
  if (!_getExtensionsFolderPath(path)) return undefined;
  const std::string folder = path;
  FileUtils::ConvertPathToOSPath(relative);
  if (!FileUtils::AppendPath(path, relative)) {
    EXT_LOG("Load NAPI extension: no library named");
    return undefined;
  }
  // Only libraries inside the Extensions folder: a page's "../" or a link
  // leading out must not load any library of the machine.
  std::error_code error;
  const auto root = std::filesystem::canonical(folder, error);
  // When the root cannot be resolved, the second lookup is skipped so that it cannot overwrite the
  // error tested next.
  const auto canonical = error ? root : std::filesystem::canonical(path, error);
  if (error || !UVXCommonUtils::IsPathInside(canonical, root) ||
      !std::filesystem::is_regular_file(canonical, error)) {
    EXT_LOG("Load NAPI extension: lib load failed: Path: %s", path.c_str());
    return undefined;
  }
  napi_value exports = nullptr;
  napi_create_object(env, &exports);
  // The resolved path is the one that was checked, so it is the one loaded. It is also the key of
  // the library map, which makes different spellings of one file share an entry.
  return GetInstance()->_loadExtension(env, canonical.string(), exports) ? exports : undefined;
}

bool ExtensionManager::_loadExtension(napi_env env, const std::string& path, napi_value exports) {
  void* preInit = nullptr;
  void* init = nullptr;
  if (!_loadExtensionBinary(path, &preInit, &init)) return false;
  // Both tables must be filled before PreInit receives them. PreInit is null for a library that is
  // already loaded, so it runs once per library, while Init runs on every load.
  _initialiseNAPISymbolTable();
  _allocateCefSymbolsForExtension();
  if (preInit) reinterpret_cast<PreInitFn>(preInit)(_napiTable, _cefTable);
  if (!init) return false;
  // Init's return value is not used: the page receives the exports object, so an extension has to
  // attach its functions to it.
  reinterpret_cast<InitFn>(init)(env, exports);
  return true;
}

bool ExtensionManager::_loadExtensionBinary(const std::string& path, void** preInit, void** init) {
  std::shared_ptr<KIVAUtils::NativeLibrary> library;
  const auto known = _libraries.find(path);
  if (known == _libraries.end()) {
    library = std::make_shared<KIVAUtils::NativeLibrary>();
    if (!library->loadLibraryWithPath(path)) {
      EXT_LOG("Load NAPI extension: lib load failed: Path: %s", path.c_str());
      return false;
    }
    *preInit = library->getMethodHandle("PreInit");
    // A library without PreInit is unloaded and not recorded, so a later request opens it again
    // from disk.
    if (!*preInit) {
      EXT_LOG("Load NAPI extension: unable to find PreInit.");
      library->unloadLibrary();
      return false;
    }
    _libraries[path] = library;
  } else {
    // preInit is left null here, which tells _loadExtension not to run it a second time.
    library = known->second;
  }
  *init = library->getMethodHandle("Init");
  if (!*init) {
    EXT_LOG("Load NAPI extension: unable to find Init.");
    // Kept mapped: it may be in the map already, and extensions are never closed.
    return false;
  }
  return true;
}

void ExtensionManager::_allocateCefSymbolsForExtension() {
  if (_cefTable) return;
  // The entries are untyped, so an extension can tell them apart only by position. A new one
  // belongs at the end, with the array size and the count below raised together.
  void** entries = new void*[2];
  entries[0] = reinterpret_cast<void*>(&PostCefMainThread);
  entries[1] = reinterpret_cast<void*>(&PostCefMainThreadAfter);
  _cefTable = new cef_table{2, entries};
}
