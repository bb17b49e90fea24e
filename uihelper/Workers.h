#pragma once
// The two page calls that answer with promises: their records, their worker
// threads and the task that hands a result back to the renderer thread.

#include <string>

#include "sdk/cef/cef_v8.h"

struct GetFileContentThreadContext {
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> thisObject;
  std::string filePath;
  std::string downloadPath;  // inside the cache folder; empty turns the cache off
  std::string validationType;
  std::string validationData;
  CefRefPtr<CefV8Value> resolve;
  CefRefPtr<CefV8Value> reject;
};

struct GetCPUNameThreadContext {
  CefRefPtr<CefV8Context> context;
  CefRefPtr<CefV8Value> thisObject;
  CefRefPtr<CefV8Value> resolve;
  CefRefPtr<CefV8Value> reject;
};

// Thread bodies; each owns its record and hands it to the task it posts, so
// that its script values are released on the renderer thread they belong to.
void getFileContentThreadFn(void* record);
void getCPUNameThreadFn(void* record);

// Runs on the renderer thread: calls `function` with `thisObject` and the
// result as one string, inside `context`.
void promiseResultSenderFn(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
                           CefRefPtr<CefV8Value> thisObject, const std::string& result);


// An address beginning with "http" through one GET, anything else as a local
// file; false when nothing was read.
bool getFileData(const std::string& path, std::string& content);
// Only "type1": the built-in key's recoverable signature over the SHA-256
// digest of `data`.
bool validateFileData(const std::string& data, const std::string& validationType,
                      const std::string& validationData);
