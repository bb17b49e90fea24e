// The personal-information notice record, shared with the family's other
// installers; its path, keys and spellings are fixed.

#include <ctime>

#include "utility-services/installshared/PIINoticePrefs.h"
#include "utility/LogLevel.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"

namespace webinstaller {

// Reads the file that savePIINoticeShown writes, as both take its path from the same function.
bool WorkflowManager::isPIINoticeShown() {
  return installshared::readPIINoticeShown(installshared::piiNoticePrefsPath());
}

// Hands over the whole set of values in one call. The stamp is local time and stays empty when the
// time cannot be converted; without an interface layer the email, user id and button label are
// empty strings. The notice is marked as shown in these cases too, and a failed write is logged
// without telling the caller.
void WorkflowManager::savePIINoticeShown() {
  const std::string path = installshared::piiNoticePrefsPath();
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string email, userId, label;
  if (InterfaceLayer* layer = interfaceLayer()) layer->getNoticeRecordValues(email, userId, label);
  const std::vector<std::pair<std::string, std::string>> values = {
      {"piiNoticeShown", "YES"},
      {"piiNoticeVersion", "2.0"},
      {"timestamp", stamp},
      {"zarvoID", email},
      {"userGuid", userId},
      {"locale", ApplicationContext::getInstance()->locale},
      {"consentButtonLabel", label},
  };
  if (!installshared::writePIINoticePrefs(path, values))
    wxmLog(kiva::ERROR, "WorkflowManager", "", "Save PII failed - File: %s", path.c_str());
}

}  // namespace webinstaller
