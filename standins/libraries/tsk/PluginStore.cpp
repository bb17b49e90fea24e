/*
 * Keeps unpacked plug-in packages in a store folder, with a tab-separated record of name, version
 * and product beside them. install unpacks into a staging folder, reads the manifest there, moves
 * the folder to its final name and then rewrites the record; uninstall removes the folder first
 * and the record entry after it. list looks at the record alone, not at the folders. The store
 * path is passed in by the caller, from userStore or machineStore, and an update reads the record,
 * changes the map and writes it back whole without a lock.
 */
#include "standins/libraries/tsk/PluginStore.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "utility-services/archives/UnzipHandler.h"

namespace fs = std::filesystem;

namespace lumora::standins::pluginstore {
namespace {

constexpr const char* kStoreFolder = "/Library/Application Support/Zarvo/TSK";
constexpr const char* kManifest = "manifest.txt";

// A name that is one folder of the store and one field of its record.
bool validName(const std::string& name) {
  // The name is joined to the Plugins path, where "." or ".." or a slash would lead to another
  // folder. Control characters are refused because tab and newline separate the record's fields
  // and lines.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Looser than validName: the text may be empty or hold slashes, since it goes into the record but
// into no path.
bool validField(const std::string& text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string recordPath(const std::string& store) { return store + "/Plugins.list"; }

// A missing file gives an empty map, as for a new store. Of two lines with the same name the later
// one counts, and the map's order is what sorts list by name.
std::map<std::string, Plugin> readRecord(const std::string& store) {
  std::map<std::string, Plugin> plugins;
  std::ifstream in(recordPath(store));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Plugin plugin;
    std::getline(fields, plugin.name, '\t');
    std::getline(fields, plugin.version, '\t');
    std::getline(fields, plugin.product, '\t');
    if (validName(plugin.name)) plugins[plugin.name] = plugin;
  }
  return plugins;
}

// Written beside and renamed over, so a reader sees the old record or the new.
bool writeRecord(const std::string& store, const std::map<std::string, Plugin>& plugins) {
  const std::string target = recordPath(store);
  const std::string temporary = target + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& [name, plugin] : plugins)
      out << plugin.name << '\t' << plugin.version << '\t' << plugin.product << '\n';
    // Flushed before the test, since a full disk may show only when the buffer is written out; the
    // old record then stays in place.
    out.flush();
    if (!out) return false;
  }
  std::error_code ignored;
  fs::rename(temporary, target, ignored);
  return !ignored;
}

bool readManifest(const std::string& path, Plugin& out) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // Only the first '=' splits, so "version=1=2" gives the value "1=2". Lines without one and
    // unknown keys are passed over, and a repeated key takes its last value.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "name") out.name = value;
    if (key == "version") out.version = value;
    if (key == "product") out.product = value;
  }
  // A missing version passes, as an empty text is a valid field, but name and product must both be
  // there.
  return validName(out.name) && validField(out.version) && validField(out.product) &&
         !out.product.empty();
}

}  // namespace

std::string userStore() {
  platform::users::UserEntry user;
  if (!platform::users::lookupUser(geteuid(), user)) return "";
  const std::string home = platform::userHome(user.name);
  return home.empty() ? "" : home + kStoreFolder;
}

std::string machineStore() { return platform::sysPath(kStoreFolder); }

bool isPackageFile(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A slash after the last dot means that the dot belongs to a folder, as in "/a.b/file", and the
  // file has no ending.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ending = path.substr(dot);
  // tolower is undefined for negative values, which a plain char can have, hence the cast to
  // unsigned char first.
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".qzx" || ending == ".yky" || ending == ".rpk";
}

int install(const std::string& store, const std::string& package, Plugin& installed,
            std::string& error) {
  std::error_code failure;
  if (!isPackageFile(package)) {
    error = "not a plug-in package";
    return kBadPackage;
  }
  if (!fs::is_regular_file(package, failure)) {
    error = "no such package";
    return kNotFound;
  }
  const std::string plugins = store + "/Plugins";
  fs::create_directories(plugins, failure);
  // The staging folder lies inside Plugins so that the final rename stays on one volume. mkdtemp
  // replaces the Xs in the string itself, so `staging` then holds the real path.
  std::string staging = plugins + "/.staging-XXXXXX";
  if (failure || !mkdtemp(staging.data())) {
    error = "the store cannot be written";
    return kStoreFailed;
  }
  UnzipHandler unzip;
  Plugin manifest;
  const bool unpacked = unzip.unzip(package.c_str(), staging.c_str(), false, UnzipHandler::kEntryMode);
  if (!unpacked || !readManifest(staging + "/" + kManifest, manifest)) {
    fs::remove_all(staging, failure);
    error = unpacked ? "no valid manifest" : "not an archive";
    return kBadPackage;
  }
  const std::string target = plugins + "/" + manifest.name;
  // A rename cannot replace a folder that has contents, so the earlier copy goes first. If it
  // could not be removed, the rename fails and sets `failure`.
  fs::remove_all(target, failure);
  fs::rename(staging, target, failure);
  std::map<std::string, Plugin> record = readRecord(store);
  record[manifest.name] = manifest;
  // After a failed rename the record is not written, so it gains no entry for a folder that was
  // never put in place.
  if (failure || !writeRecord(store, record)) {
    fs::remove_all(staging, failure);
    error = "the store cannot be written";
    return kStoreFailed;
  }
  installed = manifest;
  return kOk;
}

int uninstall(const std::string& store, const std::string& name) {
  std::map<std::string, Plugin> record = readRecord(store);
  // The name is tested before it becomes part of a path to delete, and it must also be recorded.
  if (!validName(name) || record.erase(name) == 0) return kNotFound;
  std::error_code failure;
  fs::remove_all(store + "/Plugins/" + name, failure);
  // If the folder cannot be removed, the entry stays in the record and the removal can be tried
  // again.
  if (failure || !writeRecord(store, record)) return kStoreFailed;
  return kOk;
}

std::vector<Plugin> list(const std::string& store, const std::string& product) {
  std::vector<Plugin> out;
  for (const auto& [name, plugin] : readRecord(store))
    if (product == "all" || plugin.product == product) out.push_back(plugin);
  return out;
}

}  // namespace lumora::standins::pluginstore
