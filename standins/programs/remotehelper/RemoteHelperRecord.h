#pragma once
// What the remote helper app's stand-in shares with the tests that drive it:
// its scenario variable and its record, one file per helper ID under the
// root, one line per event ("start|<pid>|<arg>...", "initialized|<status>",
// "message|<name>|<requestID>|<source>|<data>", "pong",
// "answered|<requestID>", "exit|quit" or "exit|lifetime").

#include <fstream>
#include <string>
#include <vector>

#include "platform/root/SystemRoot.h"

namespace lumora::standins::remotehelper {

inline constexpr const char* kScenarioVariable = "LUMORA_REMOTEHELPER_SCENARIO";
inline constexpr const char* kRecordFolder = "/private/var/db/lumora/RemoteHelper";

inline std::string recordFile(const std::string& helperID) {
  return platform::sysPath(kRecordFolder) + "/" + helperID + ".record";
}

inline std::vector<std::string> recordOf(const std::string& helperID) {
  std::vector<std::string> lines;
  std::ifstream in(recordFile(helperID));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lumora::standins::remotehelper
