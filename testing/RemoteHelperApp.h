#pragma once
// The remote helper app's stand-in (standins/programs/remotehelper) for a test: laid
// out where core launches it, given a scenario, and read back from its record.

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "standins/programs/remotehelper/RemoteHelperRecord.h"
#include "testing/Sandbox.h"

namespace lumora::testing {

// The program core starts: the desktop app's folder, "ZQZ", the bundle.
inline constexpr const char* kRemoteHelperBundle = "/Applications/Utilities/Zarvo Lumora/ZQZ/Lumora Helper.app";

// Installs the built stand-in into the bundle under the root; the program's
// real path.
inline std::string installRemoteHelperApp(Sandbox& box, const std::string& built) {
  const std::string bundle = kRemoteHelperBundle;
  const std::string program = box.installProgram(bundle + "/Contents/MacOS/Lumora Helper", built);
  platform::Plist info;
  info.setString("CFBundleExecutable", "Lumora Helper");
  if (!info.save(box.path(bundle + "/Contents/Info.plist")))
    throw std::runtime_error("cannot write the helper's Info.plist");
  return program;
}

// Writes the scenario under the root and names it in this process's
// environment, which the host and so the helpers it starts inherit.
inline std::string writeRemoteHelperScenario(const platform::Plist& scenario) {
  const std::string path = platform::sysPath("/private/var/db/lumora/RemoteHelperScenario.plist");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!scenario.save(path)) throw std::runtime_error("cannot write " + path);
  ::setenv(standins::remotehelper::kScenarioVariable, path.c_str(), 1);
  return path;
}

// The pids of the helper's starts, in order.
inline std::vector<pid_t> remoteHelperPids(const std::string& helperID) {
  std::vector<pid_t> out;
  for (const std::string& line : standins::remotehelper::recordOf(helperID))
    if (line.rfind("start|", 0) == 0) out.push_back(static_cast<pid_t>(std::atol(line.c_str() + 6)));
  return out;
}

// Record lines of the helper that start with `prefix`.
inline std::vector<std::string> remoteHelperLines(const std::string& helperID, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : standins::remotehelper::recordOf(helperID))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// A live process (not a zombie) of that pid.
inline bool processAlive(pid_t pid) {
  std::error_code ec;
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (pid <= 0 || !std::filesystem::exists(stat, ec)) return false;
  FILE* file = std::fopen(stat.c_str(), "r");
  if (!file) return false;
  char state = 0;
  const int read = std::fscanf(file, "%*d (%*[^)]) %c", &state);
  std::fclose(file);
  return read == 1 && state != 'Z' && state != 'X';
}

// Kills every start of the helper still alive: what a failed test left behind.
inline void killRemoteHelpers(const std::string& helperID) {
  for (pid_t pid : remoteHelperPids(helperID))
    if (processAlive(pid)) ::kill(pid, SIGKILL);
}

// The task ID of core's helpers' manager thread in this process: the first
// started of the threads named "zdcs-helpers" (threads it starts inherit the
// name); "" when there is none.
inline std::string helpersManagerThread() {
  namespace fs = std::filesystem;
  std::string first;
  unsigned long long firstStart = ~0ull;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "zdcs-helpers") continue;
    std::ifstream statFile(entry.path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    // A thread that ended between the two reads leaves no stat line.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 > stat.size()) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field;) ++i;  // field 22 is the start time
    unsigned long long start = 0;
    fields >> start;
    if (start < firstStart) firstStart = start, first = entry.path().filename();
  }
  return first;
}

}  // namespace lumora::testing
