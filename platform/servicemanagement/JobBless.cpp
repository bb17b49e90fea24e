#include "platform/servicemanagement/JobBless.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/xpc/XPCConnection.h"

extern char** environ;

namespace lumora::platform::servicemanagement {
namespace {

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string toolSource(const std::string& label) {
  std::string bundle = processes::bundleOfExecutable(processes::selfExecutablePath());
  if (!bundle.empty()) {
    std::string inBundle = bundle + "/Contents/Library/LaunchServices/" + label;
    if (isFile(inBundle)) return inBundle;
  }
  std::ifstream setting(sysPath(kHelperToolProgramFile));
  std::string program;
  if (std::getline(setting, program) && !program.empty() && isFile(program)) return program;
  return std::string();
}

#if LUMORA_SANITIZER_BUILD
// A sanitizer build's daemons report where the tests look.
bool keptForSanitizers(const std::string& name) {
  return name == "ASAN_OPTIONS" || name == "LSAN_OPTIONS" || name == "UBSAN_OPTIONS" ||
         name == "TSAN_OPTIONS";
}
#else
bool keptForSanitizers(const std::string&) { return false; }
#endif

#ifdef LUMORA_TEST_BUILD
// A test build's daemons, and what they start, record their fixed pauses
// where the run that blessed them does, and read the stand-ins' scenario
// files (LUMORA_<NAME>_SCENARIO) the run names. A production daemon takes
// neither from whoever blessed it.
bool keptForTests(const std::string& name) {
  if (name == "LUMORA_PAUSE_LOG") return true;
  const std::string prefix = "LUMORA_", suffix = "_SCENARIO";
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}
#else
bool keptForTests(const std::string&) { return false; }
#endif

// What a service manager gives the daemons it starts, never the blessing
// run's own environment (its display, home, terminal): a fixed search path
// and the system root, plus what a sanitizer or test build keeps.
std::vector<std::string> daemonEnvironment() {
  std::vector<std::string> environment{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LUMORA_ROOT=" + systemRoot()};
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    if (keptForSanitizers(name) || keptForTests(name)) environment.push_back(text);
  }
  return environment;
}

// Stops the tool that an earlier blessing started, known by its pid file and
// checked to be that program before it is signalled.
void stopRunningTool(const std::string& label, const std::string& installed) {
  std::ifstream in(sysPath("/private/var/run/" + label + ".pid"));
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 1) return;
  std::string exe = processes::executablePath(pid);
  if (exe != installed && exe != installed + " (deleted)") return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && processes::isAlive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The tool of an earlier blessing still serves: its process lives and its
// service socket takes connections (reached as every service socket is, so
// that the root's path may be of any length).
bool toolServes(const std::string& label) {
  std::ifstream in(sysPath("/private/var/run/" + label + ".pid"));
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 1 || !processes::isAlive(pid)) return false;
  const int fd = xpc::connectTo(xpc::servicePath(label));
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool sameContent(const std::string& a, const std::string& b) {
  std::string left, right;
  return fileio::readFile(a, left) && fileio::readFile(b, right) && left == right;
}

bool copyAtomically(const std::string& from, const std::string& to, mode_t mode) {
  std::string program;
  return fileio::readFile(from, program) && fileio::writeFileAtomically(to, program, mode);
}

}  // namespace

bool jobBless(const std::string& domain, const std::string& label, AuthorizationRef authorization,
              std::string& error) {
  if (domain != kDomainSystemLaunchd) {
    error = "The domain is not supported.";
    return false;
  }
  if (label.empty() || label.find('/') != std::string::npos || label[0] == '.') {
    error = "The label is invalid.";
    return false;
  }
  if (!auth::holds(authorization, auth::kAdminRight)) {
    error = "The authorization was denied.";
    return false;
  }
  const std::string source = toolSource(label);
  if (source.empty()) {
    error = "The helper tool was not found in the application's bundle.";
    return false;
  }
  const std::string macProgram = "/Library/PrivilegedHelperTools/" + label;
  const std::string installed = sysPath(macProgram);
  // A caller that cannot install the tool is answered by the one installed,
  // when it is this very tool and already serves; nothing is replaced.
  if (access(sysPath("/Library/PrivilegedHelperTools").c_str(), W_OK) != 0) {
    if (sameContent(source, installed) && toolServes(label)) return true;
    error = "The helper tool could not be installed.";
    return false;
  }
  stopRunningTool(label, installed);
  if (!copyAtomically(source, installed, 0544)) {
    error = "The helper tool could not be installed.";
    return false;
  }
  Plist job;
  job.setString("Label", label);
  job.setString("Program", macProgram);
  Plist services;
  services.setBool(label, true);
  job.setDict("MachServices", services);
  if (!job.save(sysPath("/Library/LaunchDaemons/" + label + ".plist"))) {
    error = "The launchd job could not be written.";
    return false;
  }
  pid_t pid = 0;
  int spawnError = 0;
  processes::SpawnOptions options;
  const std::vector<std::string> environment = daemonEnvironment();
  options.environment = &environment;
  if (!processes::spawn(installed, {"--root=" + systemRoot(), "--label=" + label}, options, pid,
                        spawnError)) {
    error = "The helper tool could not be started: " + std::to_string(spawnError);
    return false;
  }
  // The tool's first process ends once it serves.
  int status = -1;
  if (!processes::waitForExit(pid, status) || status != 0) {
    error = "The helper tool did not start (status " + std::to_string(status) + ").";
    return false;
  }
  return true;
}

}  // namespace lumora::platform::servicemanagement
