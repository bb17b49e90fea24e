// ProcessUtils::OpenURL: the one process operation that needs the services'
// URL helpers.

#include <map>
#include <string>

#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/ProcessUtils.h"

namespace KIVAUtils {

bool ProcessUtils::OpenURL(const std::string& url, bool addParameters) {
  if (url.empty()) return false;
  const std::string address =
      addParameters ? URLUtils::addQueryParamsToUrl(url, {{"mv", "product"}, {"mv2", "zqzk"}})
                    : url;
  // The address is one argument of the tool; no shell ever sees it.
  lumora::platform::processes::SpawnOptions options;
  options.quietOutput = true;
  pid_t pid = 0;
  int error = 0;
  if (lumora::platform::processes::spawn(lumora::platform::sysPath("/usr/bin/open"), {address},
                                         options, pid, error)) {
    int status = 0;
    (void)lumora::platform::processes::waitForExit(pid, status);  // reaped; the tool's status is not asked
  }
  return true;
}

}  // namespace KIVAUtils
