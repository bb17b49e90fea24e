// Stands in for the launcher's executable inside a copy of its bundle, so
// that the relaunch operations run from a bundle as they do in the program.
// The first argument names the operation; what it returns goes to standard
// output as "result=<n>".
//
// Started with "--shouldLaunchZQZ=false" among its arguments it is the
// elevated copy: it appends "<uid>|<arguments>..." to
// <root>/private/var/db/lumora/ElevatedRuns and ends with the number in
// <root>/private/var/db/lumora/ElevatedExit (0 without it).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/app/ApplicationFacade.h"
#include "launcher/utilities/QBTUtils.h"
#include "platform/root/SystemRoot.h"

namespace {

int elevatedCopy(int argc, char** argv) {
  std::string line = std::to_string(getuid());
  for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
  std::ofstream(lumora::platform::sysPath("/private/var/db/lumora/ElevatedRuns"), std::ios::app)
      << line << "\n";
  int code = 0;
  std::ifstream(lumora::platform::sysPath("/private/var/db/lumora/ElevatedExit")) >> code;
  return code;
}

void interrupted(int) {}

std::vector<const char*> pointers(const std::vector<std::string>& list) {
  std::vector<const char*> out;
  for (const std::string& entry : list) out.push_back(entry.c_str());
  out.push_back(nullptr);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--shouldLaunchZQZ=false") == 0) return elevatedCopy(argc, argv);
  if (argc < 2) return 64;
  const std::string operation = argv[1];
  // The operation's own arguments, the operation's name standing as argv[0].
  const int count = argc - 1;
  const char* const* args = argv + 1;
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  QBTSessionProxy* session = facade->getCurrentSessionProxy();
  int result = 0;
  if (operation == "--probe=list" || operation == "--probe=list-reuse") {
    std::vector<std::string> list;
    QBTUtils::getArgumentsToLaunchQBTInAdminMode(count, args, list,
                                                 operation == "--probe=list-reuse");
    std::printf("closeWindow=%d installationMode=%d\n", session->closeWindow ? 1 : 0,
                session->installationMode);
    for (const std::string& entry : list) std::printf("entry=%s\n", entry.c_str());
  } else if (operation == "--probe=elevate") {
    if (!facade->initApplicationFacade()) return 65;
    std::vector<std::string> list;
    QBTUtils::getArgumentsToLaunchQBTInAdminMode(count, args, list, false);
    result = QBTUtils::elevateAndLaunchQBT(static_cast<int>(list.size()), pointers(list).data());
  } else if (operation == "--probe=launch") {
    std::vector<std::string> list(args, args + count);
    std::vector<std::string> rest;
    for (const std::string& entry : list) {
      if (entry == "--probe-closeWindow")
        session->closeWindow = true;
      else
        rest.push_back(entry);
    }
    std::string productInfo;
    if (QBTUtils::GetProductInfoXml(productInfo)) session->productInfo.initialize(productInfo, true);
    result = QBTUtils::launchZQZKInQZMMode(static_cast<int>(rest.size()), pointers(rest).data());
  } else if (operation == "--probe=wait") {
    // A handler without SA_RESTART, so that a signal interrupts the wait.
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigaction(SIGUSR1, &action, nullptr);
    result = QBTUtils::launchZQZWithQBTAsZQZLauncher(count, args);
  } else if (operation == "--probe=agent") {
    QBTUtils::executeLaunchdPlistLoadCommand();
  } else if (operation == "--probe=media") {
    std::string path;
    const bool media = QBTUtils::IsESDMode();
    const bool found = QBTUtils::GetESDPKRPath(path);
    std::printf("media=%d found=%d path=%s\n", media, found, path.c_str());
  } else if (operation == "--probe=elevated-process") {
    if (count < 2) return 64;
    result = createElevatedProcess(args[1], std::vector<std::string>(args + 2, args + count));
  } else {
    return 64;
  }
  std::printf("result=%d\n", result);
  std::fflush(stdout);
  return 0;
}
