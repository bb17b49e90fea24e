#pragma once
// Helpers of the renderer: the browser switches with the administrator's
// authentication lists, and the conversions between script arrays and
// process-message argument lists.

#include <map>
#include <string>

#include "sdk/cef/cef_command_line.h"
#include "sdk/cef/cef_v8.h"

class UVXCommonUtils {
 public:
  // True when the canonical `path` is `folder` or lies below it (both
  // canonical): what pages name must stay inside the folders meant for it.
  static bool IsPathInside(const std::string& path, const std::string& folder);
  // Appends the fixed switches, then the administrator lists that are set.
  static void OnBeforeCommandLineProcessing(CefRefPtr<CefCommandLine> commandLine);
  // Fills the map from the machine's service configuration; an element that
  // is present stores its text, the empty one included.
  static bool initializeITAdminPreferences(std::map<std::string, std::string>& preferences);

  // Script array to list: arrays become lists, strings, booleans, integers
  // and doubles their kind; anything else leaves a null entry.
  static void SetList(CefRefPtr<CefV8Value> source, CefRefPtr<CefListValue> target);
  static void SetListValue(CefRefPtr<CefListValue> list, int index, CefRefPtr<CefV8Value> value);
  // List to script array (of the list's size, made by the caller): lists
  // become arrays, null, binary and dictionary entries null.
  static void SetList(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target);
  static void SetListValue(CefRefPtr<CefV8Value> array, int index, CefRefPtr<CefListValue> list);
};
