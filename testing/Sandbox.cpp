/*
 * Builds a throwaway macOS-like tree and points the process's system root at it until the object
 * is destroyed. The constructor makes the temporary folder, sets the root, then fills in the
 * standard folders and the machine's settings files; the setters rewrite those files later.
 * Methods taking a macOS path resolve it through path(). The system root is one setting for the
 * process, and any sandbox's destructor clears it, so the lifetimes of two sandboxes should not
 * overlap.
 */
#include "testing/Sandbox.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"
#include "testing/Files.h"
#include "testing/LockSets.h"
#include "testing/TempDir.h"

namespace fs = boost::filesystem;
namespace lp = lumora::platform;

namespace lumora::testing {

std::string currentUserName() {
  // A uid without a passwd entry falls back to "root".
  if (passwd* pw = getpwuid(getuid())) return pw->pw_name;
  return "root";
}

Sandbox::Sandbox() : Sandbox(Options{}) {}

Sandbox::Sandbox(const Options& options)
    : top_(makeTempDir("lumora-sandbox")), root_(top_), keep_(options.keep), created_(std::time(nullptr)) {
  // Adds nested folders until the root is long enough, with at most 200 bytes per name to stay
  // under the usual 255-byte limit. From 40 bytes with a minimum of 300, the first pass gives 241
  // and the second adds a slash and 59 letters, giving 301.
  while (root_.size() < options.minimumRootLength) {
    root_ += "/" + std::string(std::min<size_t>(options.minimumRootLength - root_.size(), 200), 'r');
    fs::create_directory(root_);
  }
  lp::setSystemRoot(root_);
  for (const char* dir :
       {"/Applications", "/Library/Application Support", "/Library/Preferences", "/Library/Logs",
        "/Library/Caches", "/Library/LaunchAgents", "/Library/LaunchDaemons",
        "/Library/PrivilegedHelperTools", "/Users/Shared", "/Volumes", "/tmp", "/private/var/run",
        "/private/var/db/lumora", "/System/Library/CoreServices", "/usr/bin"})
    makeDir(dir);
  // World-writable with the sticky bit; set explicitly because the umask narrows the mode of a
  // newly created folder.
  fs::permissions(path("/tmp"), fs::perms(01777));
  // An empty option means the current user here, while an empty name passed to setConsoleUser
  // later removes the setting.
  setConsoleUser(options.consoleUser.empty() ? currentUserName() : options.consoleUser);
  setOSVersion(options.osVersion, options.osBuild);
  // The startup volume's entry in /Volumes leads back to the root, as on macOS.
  fs::create_symlink("..", path("/Volumes/Macintosh HD"));
  lp::Plist startup;
  startup.setString("VolumeName", "Macintosh HD");
  lp::Plist facts;
  facts.setDict("/", startup);
  if (!facts.save(path(lp::files::kVolumeFactsPlist))) throw std::runtime_error("cannot write the volume facts");
}

Sandbox::~Sandbox() {
  lp::setSystemRoot("");
  // The sets are keyed by files under the root, so this comes before the tree is deleted. It also
  // runs when the folder is kept.
  removeLockSets(root_, created_);
  if (!keep_) {
    boost::system::error_code ec;
    // Removes top_, since root_ may be nested several folders below it. The error code keeps a
    // failed removal from throwing out of the destructor.
    fs::remove_all(top_, ec);
  }
}

std::string Sandbox::path(const std::string& macPath) const {
  // Both "" and "/" give the root without a trailing slash; "tmp/a" and "/tmp/a" give the same
  // path.
  if (macPath.empty() || macPath == "/") return root_;
  return root_ + (macPath[0] == '/' ? "" : "/") + macPath;
}

std::string Sandbox::home() const { return path("/Users/" + consoleUser_); }

void Sandbox::setConsoleUser(const std::string& name) {
  // The home folder of an earlier console user stays in place when the name changes.
  consoleUser_ = name;
  if (name.empty()) {
    fs::remove(path(lp::files::kConsoleUserFile));
    return;
  }
  writeFile(lp::files::kConsoleUserFile, name + "\n");
  makeDir("/Users/" + name);
}

void Sandbox::setOSVersion(const std::string& version, const std::string& build) {
  lp::Plist p;
  p.setString("ProductName", "macOS");
  p.setString("ProductVersion", version);
  p.setString("ProductBuildVersion", build);
  if (!p.save(path(lp::files::kSystemVersionPlist))) throw std::runtime_error("cannot write the system version");
}

void Sandbox::setPreferredLanguages(const std::vector<std::string>& languages,
                                    const std::string& locale) {
  lp::Plist p;
  p.setStringArray("AppleLanguages", languages);
  if (!locale.empty()) p.setString("AppleLocale", locale);
  makeDir("/Library/Preferences");
  if (!p.save(path(lp::files::kGlobalPreferencesPlist)))
    throw std::runtime_error("cannot write the global preferences");
}

bool Sandbox::useHttpProxy(int port) {
  lp::Plist p;
  p.setInt("HTTPEnable", 1);
  p.setString("HTTPProxy", "127.0.0.1");
  p.setInt("HTTPPort", port);
  // Reports a failed save by its result, where the other setters throw.
  return p.save(path(lp::files::kProxySettingsPlist));
}

std::string Sandbox::writeFile(const std::string& macPath, const std::string& content) {
  const std::string file = path(macPath);
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file);
  return file;
}

std::string Sandbox::readFile(const std::string& macPath) const {
  return readWholeFile(path(macPath));
}

bool Sandbox::exists(const std::string& macPath) const {
  boost::system::error_code ec;
  // Looks at the entry itself, so a link whose target is missing still counts as existing. An
  // error while looking gives false.
  return fs::exists(fs::symlink_status(path(macPath), ec));
}

std::string Sandbox::makeDir(const std::string& macPath) {
  const std::string dir = path(macPath);
  fs::create_directories(dir);
  return dir;
}

std::string Sandbox::installProgram(const std::string& macPath, const std::string& builtFile) {
  const std::string file = path(macPath);
  fs::create_directories(fs::path(file).parent_path());
  // Copied aside and renamed over: a program still running from an earlier
  // install (a tool the last run left exiting) keeps its old file, where
  // writing into it would fail with ETXTBSY.
  const std::string aside = file + ".installing-" + std::to_string(getpid());
  // std's copy: Boost 1.74's fails with EXDEV between file systems of two
  // kinds (the build tree and a tmpfs TMPDIR).
  std::filesystem::copy_file(builtFile, aside, std::filesystem::copy_options::overwrite_existing);
  // The mode is set before the rename, so the program is executable from the moment it appears
  // under its final name.
  fs::permissions(aside, fs::perms(0755));
  fs::rename(aside, file);
  return file;
}

std::string Sandbox::allowHelperToolPrograms(const std::vector<std::string>& programs,
                                             const std::vector<std::string>& folders) {
  lp::Plist config;
  // Both lists are written afresh, so a second call replaces the earlier lists and does not add to
  // them.
  config.setStringArray("AllowedPrograms", programs);
  config.setStringArray("AllowedFolders", folders);
  const std::string file = path("/Library/Preferences/com.zarvo.zqz.installer.v2.plist");
  fs::create_directories(fs::path(file).parent_path());
  if (!config.save(file)) throw std::runtime_error("cannot write " + file);
  fs::permissions(file, fs::perms(0644));
  return file;
}

}  // namespace lumora::testing
