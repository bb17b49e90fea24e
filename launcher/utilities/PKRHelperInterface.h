#pragma once
// The package library's entry points as the launcher binds them: the
// process-wide table the install workflow calls, and the types of the
// installed-package query's own entry points.

#include <string>

#include "utility/NativeLibrary.h"

extern "C" {
// The install request and its result handle belong to the install workflow.
struct PKRWorkflowRequest;

typedef int (*pkr_startWorkflow_t)(PKRWorkflowRequest* request, void** out);
typedef int (*pkr_startWorkflowWithData_t)(PKRWorkflowRequest* request, const char* dataXml,
                                           void** out);
// The last workflow's install-result XML; the text is the library's, given
// back with pkr_freeString.
typedef int (*pkr_getInstallStatus_t)(char** statusXml);
typedef void (*pkr_freeString_t)(char* text);
// The installed-package XML of a library reference; the text stays the
// library's (valid until the reference is released).
typedef int (*pkr_getInstalledPackagesInfo_t)(void* libraryRef, char** packagesXml);
// A reference on the desktop app's folder; released through its address.
typedef int (*pkr_createLibraryRef_t)(void** libraryRef, const char* folder);
typedef int (*pkr_freeLibraryRef_t)(void** libraryRef);
}

class PKRHelperInterface {
 public:
  static PKRHelperInterface& getInstance();

  // Loads the library and binds the entry points; true only when the four
  // required ones are bound. The library stays loaded when one is missing.
  bool loadMethods(const std::string& path);
  // Unloads the library and forgets every entry point.
  void finalize();

  pkr_startWorkflow_t pkr_startWorkflow = nullptr;
  pkr_startWorkflowWithData_t pkr_startWorkflowWithData = nullptr;
  pkr_getInstallStatus_t pkr_getInstallStatus = nullptr;
  pkr_freeString_t pkr_freeString = nullptr;
  pkr_getInstalledPackagesInfo_t pkr_getInstalledPackagesInfo = nullptr;

  bool isLoaded() const { return library_.isLoaded(); }

  ~PKRHelperInterface();

 private:
  PKRHelperInterface() = default;
  PKRHelperInterface(const PKRHelperInterface&) = delete;
  PKRHelperInterface& operator=(const PKRHelperInterface&) = delete;

  KIVAUtils::NativeLibrary library_;
};
