/*
 * Answers the log code's questions about folders, the console user, links and the system by
 * passing them on to the platform and KIVAUtils libraries. Results in library structs are unpacked
 * into plain integers, and only after the lookup succeeded, so a caller's variables keep their old
 * values on false. Nothing is stored here between calls.
 */
#include "utility/LogPlatform.h"

#include "platform/users/Users.h"
#include "utility/FileUtils.h"
#include "utility/LocalizationUtils.h"
#include "utility/OSUtils.h"

namespace kiva::detail {

using KIVAUtils::FileUtils;

bool loginUserHome(std::string& out) {
  return FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_HOME, out);
}

bool loginUserLogs(std::string& out) {
  return FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, out);
}

bool consoleUserHome(std::string& out) {
  return FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_CONSOLE_USER_HOME, out);
}

bool consoleUserIds(uid_t& uid, gid_t& gid) {
  lumora::platform::users::ConsoleUser console;
  // The lookup can succeed and still know no console user, hence the second test.
  // handToConsoleUser relies on false here to leave the folder's owner alone.
  if (!lumora::platform::users::consoleUser(console) || !console.known) return false;
  uid = console.uid;
  gid = console.gid;
  return true;
}

int checkFileType(const std::string& path, bool checkParents, bool checkHardLinks) {
  return FileUtils::CheckFileType(path, checkParents, checkHardLinks);
}

bool osVersion(int& major, int& minor, int& patch) {
  KIVAUtils::OSUtils::OSVersion version;
  if (!KIVAUtils::OSUtils::GetCurrentOSVersion(version)) return false;
  major = static_cast<int>(version.major);
  minor = static_cast<int>(version.minor);
  patch = static_cast<int>(version.patch);
  return true;
}

bool osBitness(int& bits) {
  KIVAUtils::OSUtils::OSBitness bitness;
  if (!KIVAUtils::OSUtils::GetCurrentOSBitness(bitness)) return false;
  bits = static_cast<int>(bitness);
  return true;
}

bool osName(std::string& out) {
  KIVAUtils::OSUtils::OSVersion version;
  return KIVAUtils::OSUtils::GetCurrentOSVersion(version) &&
         KIVAUtils::OSUtils::GetCurrentOSName(version, out);
}

bool osVersionText(std::string& out) {
  return KIVAUtils::OSUtils::GetCurrentOSVersionString(out, false);
}

bool uiLocale(std::string& out) {
  // Cleared first, so a failed lookup cannot leave the caller's earlier text looking like a
  // locale.
  out.clear();
  return KIVAUtils::LocalizationUtils::GetOSLocale(out);
}

bool desktopAppVersion(std::string& out) {
  std::string app;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, app)) return false;
  while (app.size() > 1 && app.back() == '/') app.pop_back();
  app += "/ZQZ/Lumora.app";
  bool isDirectory = false;
  // An app bundle is a folder, so a plain file of that name is turned down before its version is
  // asked for.
  if (!FileUtils::PathExists(app, isDirectory) || !isDirectory) return false;
  return FileUtils::getApplicationVersion(app, out);
}

}  // namespace kiva::detail
