#pragma once
// Native extensions of a renderer whose browsers enable them: every new
// script context gets `ExtensionManagerNative`, which lists the extensions
// below the Extensions folder and loads their libraries into the process.

#include <map>
#include <memory>
#include <string>

#include "uihelper/NapiTable.h"
#include "utility/NativeLibrary.h"

// Handed to extensions: the services that post tasks to the renderer thread.
struct cef_table {
  uint64_t count;  // 2
  void** entries;  // PostCefMainThread, PostCefMainThreadAfter
};

class ExtensionManager {
 public:
  // Created on first use, never destroyed.
  static ExtensionManager* GetInstance();
  // Called for every new script context once extensions are enabled, with
  // that context entered.
  void initialise();

 private:
  ExtensionManager() = default;

  void _cacheCEFPath();
  void _initialiseNAPISymbolTable();
  void _exposeExtensionManagerNative();
  static napi_value _getExtensionsInfo(napi_env env, napi_callback_info info);
  static napi_value _loadNativeExtension(napi_env env, napi_callback_info info);
  static bool _getExtensionsFolderPath(std::string& path);
  bool _loadExtension(napi_env env, const std::string& path, napi_value exports);
  bool _loadExtensionBinary(const std::string& path, void** preInit, void** init);
  void _allocateCefSymbolsForExtension();

  std::string _cefPath;
  cef_table* _cefTable = nullptr;
  napi_table* _napiTable = nullptr;
  std::map<std::string, std::shared_ptr<KIVAUtils::NativeLibrary>> _libraries;

  static ExtensionManager* _instance;
};
