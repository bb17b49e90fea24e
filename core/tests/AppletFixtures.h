#pragma once
// Applets for the core module's tests: the test applet modules copied into
// the sandbox (each copy a module of its own), bundle folders, inventory
// folders of the package library stand-in and the events the applets record.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "testing/SqliteShell.h"

namespace coretest {

namespace fs = std::filesystem;

struct Event {
  std::string applet, event, thread;
  int64_t start = 0, end = 0;
  std::string detail;
};

inline std::vector<Event> events() {
  std::vector<Event> out;
  std::ifstream in(lumora::platform::sysPath("/private/var/db/lumora/TestApplets/events"));
  std::string line;
  while (std::getline(in, line)) {
    Event e;
    std::string start, end;
    std::istringstream fields(line);
    std::getline(fields, e.applet, '|');
    std::getline(fields, e.event, '|');
    std::getline(fields, e.thread, '|');
    std::getline(fields, start, '|');
    std::getline(fields, end, '|');
    std::getline(fields, e.detail);
    e.start = std::atoll(start.c_str());
    e.end = std::atoll(end.c_str());
    out.push_back(e);
  }
  return out;
}

// processMessage events of one applet: "message,instance,data,delivery".
inline std::vector<std::string> received(const std::string& appletID) {
  std::vector<std::string> out;
  for (const Event& e : events())
    if (e.applet == appletID && e.event == "processMessage") out.push_back(e.detail);
  return out;
}

// Steady-clock nanoseconds, the applets' event clock.
inline int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "applet:event" of every event, in order; `only` keeps one event name.
inline std::vector<std::string> eventTrail(const std::string& only = "") {
  std::vector<std::string> out;
  for (const Event& e : events())
    if (only.empty() || e.event == only) out.push_back(e.applet + ":" + e.event);
  return out;
}

// The built module copied to macPath under the root; its real path. The
// copy replaces an earlier one by rename: a module still mapped keeps its file.
inline std::string copyModule(const std::string& built, const std::string& macPath) {
  const std::string path = lumora::platform::sysPath(macPath);
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(built, path + ".new", fs::copy_options::overwrite_existing);
  chmod((path + ".new").c_str(), 0755);
  fs::rename(path + ".new", path);
  return path;
}

// A bundle folder X.bundle/Contents/{Info.plist,MacOS/<executable>}.
inline std::string makeBundle(const std::string& built, const std::string& macFolder,
                              const std::string& executable) {
  copyModule(built, macFolder + "/Contents/MacOS/" + executable);
  lumora::platform::Plist info;
  info.setString("CFBundleExecutable", executable);
  if (!info.save(lumora::platform::sysPath(macFolder + "/Contents/Info.plist")))
    throw std::runtime_error("cannot write the Info.plist of " + macFolder);
  return lumora::platform::sysPath(macFolder);
}

inline std::string element(const std::string& tag,
                           const std::vector<std::pair<std::string, std::string>>& children) {
  std::string xml = "<" + tag + ">";
  for (const auto& [name, value] : children) xml += "<" + name + ">" + value + "</" + name + ">";
  return xml + "</" + tag + ">";
}

inline std::string registration(const std::string& name, const std::string& type,
                                const std::string& version, const std::string& modulePath) {
  return element("applet_registration_element", {{"name", name},
                                                 {"type", type},
                                                 {"version", version},
                                                 {"module_path", modulePath},
                                                 {"display_name", name + " applet"}});
}

inline std::string relationship(const std::string& name, const std::string& type,
                                const std::string& version, const std::string& relation,
                                const std::string& relativeName, const std::string& relativeType,
                                const std::string& relativeVersion) {
  return element("applet_relationship_element", {{"name", name},
                                                 {"type", type},
                                                 {"version", version},
                                                 {"relationship", relation},
                                                 {"relative_name", relativeName},
                                                 {"relative_type", relativeType},
                                                 {"relative_version", relativeVersion},
                                                 {"relative_order", "1"}});
}

// An inventory folder of the package library stand-in under the root.
struct Inventory {
  std::string macFolder;
  std::string path() const { return lumora::platform::sysPath(macFolder); }
  // One package's applet description.
  void describe(const std::string& package, const std::string& elements) const {
    fs::create_directories(path() + "/Applets");
    std::ofstream(path() + "/Applets/" + package + ".xml")
        << "<applet_package>" << elements << "</applet_package>\n";
  }
  // A row of the folder's package record.
  void record(const std::string& package, const std::string& version) const {
    fs::create_directories(path());
    lumora::testing::sqliteShell(
        path() + "/pkr.db",
        "CREATE TABLE IF NOT EXISTS installed_packages (name TEXT PRIMARY KEY, packageid TEXT NOT "
        "NULL, target_location TEXT NOT NULL, version TEXT NOT NULL, install_folder TEXT NOT "
        "NULL); INSERT OR REPLACE INTO installed_packages VALUES ('" +
            package + "', '" + package + "', '" + path() + "', '" + version + "', 'LumoraUtilities');");
  }
};

// The package library stand-in beside a core module path; that path.
inline std::string installPackageLibrary(const std::string& macFolder = "/Library/Core") {
  copyModule(ZARVOPKR_STANDIN, macFolder + "/ZarvoPKR.dylib");
  return lumora::platform::sysPath(macFolder + "/Core.dylib");
}

// A host init XML naming the library beside corePath and the inventories.
inline std::string registryInitXml(const std::string& corePath, const std::vector<std::string>& paths,
                                   const std::string& primary = "", const std::string& more = "",
                                   const std::string& attributes = "ApplicationID=\"lumora.test\"") {
  std::string xml = "<Application " + attributes + "><CorePath>" + corePath + "</CorePath><PkrPaths>";
  if (!primary.empty()) xml += "<PrimaryPkrPath>" + primary + "</PrimaryPkrPath>";
  for (const std::string& p : paths) xml += "<PkrPath>" + p + "</PkrPath>";
  return xml + "</PkrPaths>" + more + "</Application>";
}

// A self-closed <Application .../> given the package library (and no
// inventory), so that initialize finds an empty registry.
inline std::string withRegistry(const std::string& xml) {
  setenv("LUMORA_ROOT", lumora::platform::systemRoot().c_str(), 1);
  const std::string corePath = installPackageLibrary();
  const size_t close = xml.rfind("/>");
  if (close == std::string::npos) return xml;
  return xml.substr(0, close) + "><CorePath>" + corePath + "</CorePath></Application>";
}

inline void writeScenario(const std::string& macPath, const lumora::platform::Plist& scenario,
                          const char* variable) {
  const std::string path = lumora::platform::sysPath(macPath);
  fs::create_directories(fs::path(path).parent_path());
  if (!scenario.save(path)) throw std::runtime_error("cannot write " + path);
  setenv(variable, path.c_str(), 1);
}

// The video player's inventory: the player module with its resources and the
// two container applets it runs in, registered as the desktop app lists them.
struct PlayerBuild {
  std::string module, resources, qzdApplet, r7Applet;
};
inline Inventory installPlayerInventory(const PlayerBuild& built) {
  const Inventory inventory{"/Inventories/Player"};
  copyModule(built.module, inventory.macFolder + "/videoplayer/videoplayer.dylib");
  fs::copy(built.resources, inventory.path() + "/videoplayer/resources", fs::copy_options::recursive);
  copyModule(built.qzdApplet, inventory.macFolder + "/QZDContainer/QZDContainer_JS.dylib");
  copyModule(built.r7Applet, inventory.macFolder + "/R7Container/R7Container_BL.dylib");
  inventory.describe("Applets", registration("videoplayer", "BL", "1.0", "videoplayer/videoplayer.dylib") +
                                    registration("QZDContainer", "JS", "1.0", "QZDContainer/QZDContainer_JS.dylib") +
                                    registration("R7Container", "BL", "1.0", "R7Container/R7Container_BL.dylib"));
  return inventory;
}

}  // namespace coretest
