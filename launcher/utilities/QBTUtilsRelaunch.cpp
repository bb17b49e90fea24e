// The launcher's elevation and relaunch. The relaunch's issue gives the
// bodies; until then each logs and fails (201) so every caller's path runs.
#include "launcher/utilities/QBTUtils.h"

namespace {
constexpr int kNotAvailable = 201;

void notAvailable(const char* what) {
  std::lock_guard<std::mutex> lock(QBTUtils::loggerMutex);
  QBTUtils::logger.error("", "%s is not available", what);
}
}  // namespace

bool QBTUtils::getArgumentsToLaunchQBTInAdminMode(int argc, const char* const* argv,
                                                  std::vector<std::string>& list, bool) {
  for (int i = 0; i < argc; ++i) list.emplace_back(argv[i] ? argv[i] : "");
  return true;
}

int QBTUtils::elevateAndLaunchQBT(int, const char* const*) {
  notAvailable("The elevated relaunch");
  return kNotAvailable;
}

bool QBTUtils::launchZQZKInQZMMode(int, const char* const*) {
  notAvailable("The hand-off launch");
  return false;
}

bool QBTUtils::launchZQZWithQBTAsZQZLauncher(int, const char* const*) {
  notAvailable("The launcher-mode wait");
  return true;
}

int QBTUtils::waitForTheEventFromQBTToLaunchZQZ() {
  notAvailable("The launch event");
  return -1;
}

void QBTUtils::executeLaunchdPlistLoadCommand() { notAvailable("The launch agent load"); }
