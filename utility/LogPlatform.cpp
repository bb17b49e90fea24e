#include "utility/LogPlatform.h"

#include "utility/LocalizationUtils.h"

namespace kiva::detail {

// Folder lookups, the console user and the header facts come from the file,
// user and operating-system helpers of the utility library.

bool loginUserHome(std::string&) { return false; }
bool loginUserLogs(std::string&) { return false; }
bool consoleUserHome(std::string&) { return false; }
bool consoleUserIds(uid_t&, gid_t&) { return false; }
int checkFileType(const std::string&, bool, bool) { return 0; }
bool osVersion(int&, int&, int&) { return false; }
bool osBitness(int&) { return false; }
bool osName(std::string&) { return false; }
bool osVersionText(std::string&) { return false; }
bool uiLocale(std::string& out) {
  out.clear();
  return KIVAUtils::LocalizationUtils::GetOSLocale(out);
}
bool desktopAppVersion(std::string&) { return false; }

}  // namespace kiva::detail
