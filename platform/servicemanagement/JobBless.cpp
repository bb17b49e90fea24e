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

#ifdef LUMORA_TEST_BUILD
BlessStepHook g_stepHook = nullptr;
void reached(const char* step) {
  if (g_stepHook) g_stepHook(step);
}
#else
void reached(const char*) {}
#endif

std::string pidFilePath(const std::string& label) { return sysPath("/private/var/run/" + label + ".pid"); }
std::string macProgramOf(const std::string& label) { return "/Library/PrivilegedHelperTools/" + label; }
std::string jobPathOf(const std::string& label) { return sysPath("/Library/LaunchDaemons/" + label + ".plist"); }

// The running tool of an earlier blessing, known by its pid file and checked
// to be that program (or its replaced file); 0 when none runs.
pid_t runningTool(const std::string& label, const std::string& installed) {
  std::ifstream in(pidFilePath(label));
  pid_t pid = 0;
  if (!(in >> pid) || pid <= 1) return 0;
  const std::string exe = processes::executablePath(pid);
  return exe == installed || exe == installed + " (deleted)" ? pid : 0;
}

// Stops the tool `pid` found running before (runningTool), unless it is the
// one serving now.
void stopTool(const std::string& label, pid_t pid) {
  if (pid <= 1 || !processes::isAlive(pid)) return;
  std::ifstream in(pidFilePath(label));
  pid_t serving = 0;
  if ((in >> serving) && serving == pid) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && processes::isAlive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The tool of an earlier blessing still serves: its process lives and its
// service socket takes connections (reached as every service socket is, so
// that the root's path may be of any length).
bool toolServes(const std::string& label) {
  std::ifstream in(pidFilePath(label));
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

// A file or folder only this process's user (root, in production) can have
// made or changed: not a link, owned by it, writable by nobody else.
bool ownedByCaller(const std::string& path, bool folder) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
         st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// Starts the installed tool; its first process ends once it serves.
bool startDaemon(const std::string& label, const std::string& installed, std::string& error) {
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
  int status = -1;
  if (!processes::waitForExit(pid, status) || status != 0) {
    error = "The helper tool did not start (status " + std::to_string(status) + ").";
    return false;
  }
  return true;
}

bool validLabel(const std::string& label) {
  return !label.empty() && label.find('/') == std::string::npos && label[0] != '.';
}

}  // namespace

#ifdef LUMORA_TEST_BUILD
void setBlessStepHook(BlessStepHook hook) { g_stepHook = hook; }
#endif

bool jobBless(const std::string& domain, const std::string& label, AuthorizationRef authorization,
              std::string& error) {
  if (domain != kDomainSystemLaunchd) {
    error = "The domain is not supported.";
    return false;
  }
  if (!validLabel(label)) {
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
  const std::string macProgram = macProgramOf(label);
  const std::string installed = sysPath(macProgram);
  // A caller that cannot install the tool is answered by the one installed,
  // when it is this very tool and already serves; nothing is replaced.
  if (access(sysPath("/Library/PrivilegedHelperTools").c_str(), W_OK) != 0) {
    if (sameContent(source, installed) && toolServes(label)) return true;
    error = "The helper tool could not be installed.";
    return false;
  }
  // The tool that serves now goes on serving until the new one has taken
  // its socket over, so that a blessing killed at any step leaves a tool:
  // the old one, or the new one.
  const pid_t previous = runningTool(label, installed);
  reached("checked");
  std::string program;
  const std::string beside = installed + ".new";
  if (!fileio::readFile(source, program) || !fileio::writeFileAtomically(beside, program, 0544)) {
    error = "The helper tool could not be installed.";
    return false;
  }
  reached("copied");
  if (rename(beside.c_str(), installed.c_str()) != 0) {
    unlink(beside.c_str());
    error = "The helper tool could not be installed.";
    return false;
  }
  reached("renamed");
  Plist job;
  job.setString("Label", label);
  job.setString("Program", macProgram);
  Plist services;
  services.setBool(label, true);
  job.setDict("MachServices", services);
  if (!job.save(jobPathOf(label))) {
    error = "The launchd job could not be written.";
    return false;
  }
  reached("job written");
  if (!startDaemon(label, installed, error)) return false;
  reached("started");
  stopTool(label, previous);
  reached("replaced");
  return true;
}

bool startBlessedJob(const std::string& label, std::string& error) {
  if (!validLabel(label)) {
    error = "The label is invalid.";
    return false;
  }
  const std::string macProgram = macProgramOf(label);
  const std::string installed = sysPath(macProgram);
  const std::string job = jobPathOf(label);
  // Only the blessing's own user may start what it installed: root, where
  // the tool is root's.
  if (!ownedByCaller(sysPath("/Library/PrivilegedHelperTools"), true) ||
      !ownedByCaller(sysPath("/Library/LaunchDaemons"), true) || !ownedByCaller(installed, false) ||
      !ownedByCaller(job, false)) {
    error = "No helper tool of this user is blessed.";
    return false;
  }
  auto plist = Plist::load(job);
  if (!plist || plist->getString("Label").value_or("") != label ||
      plist->getString("Program").value_or("") != macProgram) {
    error = "The launchd job does not name the blessed helper tool.";
    return false;
  }
  return startDaemon(label, installed, error);
}

}  // namespace lumora::platform::servicemanagement
