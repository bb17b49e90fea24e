#pragma once
// The plug-in store of the plug-in installer library's stand-in, kept under
// the system root: a user's store in the user's Library, a machine-wide one
// in the root's Library. Packages are ZIP archives with a manifest (see
// README.md beside this file). The desktop app's stand-in works on the same
// stores.

#include <string>
#include <vector>

namespace lumora::standins::pluginstore {

// Results of the store operations (the library returns them).
inline constexpr int kOk = 0;
inline constexpr int kNotFound = -2;     // no such package file or plug-in
inline constexpr int kBadPackage = -3;   // not an archive, or no valid manifest
inline constexpr int kStoreFailed = -4;  // the store cannot be written

struct Plugin {
  std::string name;
  std::string version;
  std::string product;
};

// <home>/Library/Application Support/Zarvo/TSK of the effective user (its
// home under the root); empty when the user database does not know it.
std::string userStore();
// /Library/Application Support/Zarvo/TSK under the root.
std::string machineStore();

// The package endings the store takes: ".qzx", ".yky", ".rpk", in any case.
bool isPackageFile(const std::string& path);

// Unpacks `package` into <store>/Plugins/<name> (replacing an earlier copy of
// that name) and records it. `installed` receives the manifest, `error` the
// reason of a failure.
int install(const std::string& store, const std::string& package, Plugin& installed,
            std::string& error);
// Removes a plug-in and its record.
int uninstall(const std::string& store, const std::string& name);
// The recorded plug-ins of `product`, or of every product for "all", by name.
std::vector<Plugin> list(const std::string& store, const std::string& product);

}  // namespace lumora::standins::pluginstore
