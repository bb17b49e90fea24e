#pragma once
// The native application probe: whether a plain application bundle, which
// no install database records, is installed in a version, and where.

#include <map>
#include <string>

#define NR_EXPORT __attribute__((visibility("default")))

// Owned and zero-filled by the caller.
typedef struct NativeProductInfo {
  const char* bundleId;   // required
  const char* version;    // required; empty matches every version
  const char* extension;  // optional: look among the openers of such documents
  bool isInstalled;
  char installDir[1024];  // the folder holding the bundle, zero-terminated
  char bundlePath[1024];
} NativeProductInfo;

extern "C" {

// 1 with the record untouched when it, bundleId or version is null; else 0
// with isInstalled, installDir and bundlePath set. A bundle in a trash folder
// does not count.
NR_EXPORT int nrGetNative_InstallState(NativeProductInfo* info);

}  // extern "C"

// Every string entry of the bundle's information dictionary, and
// "ApplicationBundlePath" (the path) unless the dictionary has that key.
// False when there is no bundle or dictionary at the path.
bool nrGetBundleInfo(const std::string& bundlePath, std::map<std::string, std::string>& info);

// Whether a bundle's version text carries the requested version: equal, or
// followed by "." (24 and 24.1 match 24.1.0; 24.10 and 24.1.0.5 do not).
bool nrVersionMatches(const std::string& bundleVersion, const std::string& requested);
