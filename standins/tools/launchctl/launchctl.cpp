// launchctl load [-w] [-F] [-wF] <plist>...
// launchctl unload [-w] <plist>...
//
// There is no launchd: each call is appended as one line to
// files::kLaunchctlRecordFile under the system root (LUMORA_ROOT): the
// caller's real user id, the verb and every argument as given, "|" between.
// Exit status 0 when every named plist parses as a property list with a
// "Label"; 1 when one does not (it is still recorded); 64 for a usage error.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

namespace lp = lumora::platform;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: launchctl <subcommand> [arguments]\n", stderr);
    return 64;
  }
  const std::string verb = argv[1];
  if (verb != "load" && verb != "unload") {
    std::fprintf(stderr, "Unrecognized subcommand: %s\n", verb.c_str());
    return 64;
  }
  std::string line = std::to_string(getuid()) + "|" + verb;
  for (int i = 2; i < argc; ++i) line += std::string("|") + argv[i];
  {
    std::ofstream record(lp::sysPath(lp::files::kLaunchctlRecordFile), std::ios::app);
    record << line << "\n";
  }
  int status = 0, paths = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!argument.empty() && argument[0] == '-') continue;
    ++paths;
    const auto plist = lp::Plist::load(argument);
    const auto label = plist ? plist->getString("Label") : std::nullopt;
    if (!label || label->empty()) {
      std::fprintf(stderr, "%s: Invalid property list\n", argument.c_str());
      status = 1;
    }
  }
  if (paths == 0) {
    std::fputs("usage: launchctl load <plist>\n", stderr);
    return 64;
  }
  return status;
}
