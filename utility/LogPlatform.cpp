#include "utility/LogPlatform.h"

#include "platform/users/Users.h"
#include "utility/FileUtils.h"
#include "utility/LocalizationUtils.h"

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
  if (!lumora::platform::users::consoleUser(console) || !console.known) return false;
  uid = console.uid;
  gid = console.gid;
  return true;
}

int checkFileType(const std::string& path, bool checkParents, bool checkHardLinks) {
  return FileUtils::CheckFileType(path, checkParents, checkHardLinks);
}

// Operating-system facts come with the operating-system queries.
bool osVersion(int&, int&, int&) { return false; }
bool osBitness(int&) { return false; }
bool osName(std::string&) { return false; }
bool osVersionText(std::string&) { return false; }

bool uiLocale(std::string& out) {
  out.clear();
  return KIVAUtils::LocalizationUtils::GetOSLocale(out);
}

// The bundle's version comes with the bundle queries.
bool desktopAppVersion(std::string&) { return false; }

}  // namespace kiva::detail
