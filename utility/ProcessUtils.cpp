/*
 * Starts programs, if asked as the console user, lists and counts running processes, signals them
 * by name and reports on the calling process. Launches end in launch(), which waits for the child
 * or leaves it to a background reaper, or in runOpen(), which waits for the system's open tool.
 * Counting goes through countInstances() and single-name signalling through signalMatching(). Both
 * walk a list taken beforehand, so a process may have ended by the time it is looked at.
 * SwitchToLoginUser is a scope guard that changes the effective user under one shared lock.
 */
#include "utility/ProcessUtils.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/NativeCriticalSection.h"
#include "utility/StringUtils.h"

namespace lp = lumora::platform;
namespace proc = lumora::platform::processes;

namespace KIVAUtils {
namespace {

const char* const kComponent = "ProcessUtils";

// The name starts out as the whole path, which is what remains if the lookup leaves it alone.
std::string fileName(const std::string& path) {
  std::string name = path;
  FileUtils::GetFileNameFromPath(path, name);
  return name;
}

// Compares characters, not path components. A text shorter than the prefix does not match, and an
// empty prefix matches everything.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A null filter accepts every process. With a filter, a process whose owner cannot be read is
// rejected, so that a kill limited to one user does not reach a process of unknown ownership.
bool sameUser(pid_t pid, const unsigned int* uid) {
  if (!uid) return true;
  uid_t effective = 0;
  return proc::effectiveUserId(pid, effective) && effective == *uid;
}

// The console user to start programs as; false (nothing may start) when
// nobody is logged in or the user database does not know the user.
bool consoleUserEntry(lp::users::UserEntry& user) {
  lp::users::ConsoleUser console;
  if (!lp::users::consoleUser(console) || console.name == "loginwindow" || !console.known)
    return false;
  return lp::users::lookupUser(console.name, user);
}

// Whether the process already is `user` through and through, so there is
// nothing to drop.
bool alreadyRunsAs(const lp::users::UserEntry& user) {
  // The real, effective and saved ids must all match. With just the effective id equal, the
  // process could still switch back to another user, and a child started without a switch would
  // inherit the differing real id.
  uid_t r, e, s;
  return getresuid(&r, &e, &s) == 0 && r == user.uid && e == user.uid && s == user.uid;
}

// Blocks the caller for up to about five seconds, since a program just started may need time to
// become known as an application. The outcome is only logged: a failed search does not make the
// launch fail. The steady clock keeps the limit right when the system time is changed.
void bringToFront(pid_t pid, void* logger) {
  UtilLog(logger, 30, kComponent, "Searching for application with PID %d", pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The child's descriptor turns readable when it ends: a program that has
  // ended never becomes an application, so the search stops there.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  proc::ApplicationInfo app;
  bool found = proc::applicationInfo(pid, app);
  while (!found && std::chrono::steady_clock::now() < deadline) {
    if (ended >= 0) {
      pollfd end = {ended, POLLIN, 0};
      // This is both the 10 ms pause between two lookups and the test for the child's end. A
      // positive result means that the child has ended; a timeout gives 0 and the search goes on.
      if (poll(&end, 1, 10) > 0) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    found = proc::applicationInfo(pid, app);
  }
  if (ended >= 0) close(ended);
  if (!found) {
    UtilLog(logger, 50, kComponent,
            "Could not find any application running with PID %d. Cannot do bringToFront", pid);
    return;
  }
  UtilLog(logger, 30, kComponent, "Bring application with PID %d to front", pid);
  // Without a window server, activation succeeds when the application still runs.
  if (proc::isAlive(pid))
    UtilLog(logger, 30, kComponent, "Bring to front success");
  else
    UtilLog(logger, 40, kComponent, "Bring to front failed");
}

// Common path of the direct launches. On failure errorCode tells the stage: 1 for an empty path, 2
// for a path where nothing exists, 3 for a failed spawn, 5 for a failed wait or an exception.
// Success leaves errorCode as the caller had it, so the return value must be tested first. A null
// asUser starts the program without a change of user.
bool launch(const std::string& path, const std::vector<std::string>& args,
            unsigned long& errorCode, bool waitForExit, unsigned long& exitStatus,
            bool front, const lp::users::UserEntry* asUser, void* logger,
            bool quietErrors = false) {
  if (path.empty()) {
    UtilLog(logger, 50, kComponent, "Inside LaunchProcess. Empty process path");
    errorCode = 1;
    return false;
  }
  if (!FileUtils::PathExists(path)) {
    UtilLog(logger, 50, kComponent, "Inside LaunchProcess. Process does not exists at: %s",
            path.c_str());
    errorCode = 2;
    return false;
  }
  try {
    UtilLog(logger, 20, kComponent, "Launch Process at path %s", path.c_str());
    for (size_t i = 0; i < args.size(); ++i)
      UtilLog(logger, 20, kComponent, "Launch Process With Arg %d : %s", static_cast<int>(i),
              args[i].c_str());
    UtilLog(logger, 30, kComponent, "Launch Process With Task ");
    proc::SpawnOptions options;
    options.asUser = asUser;
    options.quietErrors = quietErrors;
    pid_t pid = 0;
    int error = 0;
    if (!proc::spawn(path, args, options, pid, error)) {
      errorCode = 3;
      exitStatus = 0;
      return false;
    }
    // Has to come before the wait: once the wait returns, the child has ended and there is nothing
    // left to bring forward.
    if (front) bringToFront(pid, logger);
    exitStatus = 0;
    if (waitForExit) {
      int status = 0;
      if (!proc::waitForExit(pid, status)) {
        UtilLog(logger, 50, kComponent,
                "launchedTaskWithLaunchPath. Exception while fetching terminationStatus");
        errorCode = 5;
        return false;
      }
      exitStatus = static_cast<unsigned long>(status);
    } else {
      // A child that nobody waits for stays in the process table as a zombie for as long as this
      // process runs, so its exit is collected in the background.
      proc::reapInBackground(pid);
    }
    return true;
  } catch (const std::exception&) {
    UtilLog(logger, 50, kComponent,
            "launchedTaskWithLaunchPath. Exception while fetching terminationStatus");
    errorCode = 5;
    return false;
  }
}

// Starts an application through the open tool. The caller's arguments follow "-a" and the
// application path on the tool's own command line, so it is the tool that interprets them first.
bool runOpen(const std::string& appPath, const std::vector<std::string>& args,
             const lp::users::UserEntry* asUser, void* logger) {
  const std::string tool = lp::sysPath("/usr/bin/open");
  std::vector<std::string> all = {"-a", appPath};
  all.insert(all.end(), args.begin(), args.end());
  UtilLog(logger, 20, kComponent, "Launching App using command -  /usr/bin/open ");
  for (const std::string& arg : all) UtilLog(logger, 20, kComponent, " %s", arg.c_str());
  try {
    proc::SpawnOptions options;
    options.asUser = asUser;
    options.quietOutput = true;
    pid_t pid = 0;
    int error = 0;
    if (!proc::spawn(tool, all, options, pid, error)) return false;
    // The tool returns once the application has started (or could not be found).
    int status = -1;
    // Success takes both a completed wait and an exit status of 0. The status is the tool's, not
    // that of the application it started.
    return proc::waitForExit(pid, status) && status == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The name tests of the counting operations.
bool nameMatches(const std::string& name, const std::string& executable, bool useRegex) {
  const std::string exeName = fileName(executable);
  if (useRegex) return StringUtils::MatchRegularExpression(name, exeName, false);
  // The file name is compared without regard to case. The bundle test below is case-sensitive and
  // looks at the whole path: "Notes.app" matches "/Applications/Notes.app/Contents/MacOS/Notes",
  // although the file name there is "Notes".
  if (StringUtils::ToLower(exeName) == StringUtils::ToLower(name)) return true;
  const std::string app = ".app";
  // The length test must come first: for a name shorter than ".app" the unsigned subtraction would
  // wrap around and compare would throw.
  return name.size() >= app.size() &&
         name.compare(name.size() - app.size(), app.size(), app) == 0 &&
         executable.find(name) != std::string::npos;
}

int countInstances(const std::string& name, const std::string* pathPrefix, bool useRegex,
                   const unsigned int* uid) {
  std::vector<proc::ProcessEntry> list;
  // A list that cannot be read gives 0, which callers cannot tell from no instance running.
  if (!proc::listProcesses(list) || list.empty()) return 0;
  int count = 0;
  for (const auto& entry : list) {
    const std::string path = proc::executablePath(entry.pid);
    if (!path.empty()) {
      // Moves on to the next process, so one that belongs to another user does not reach the
      // application lookup below either.
      if (!sameUser(entry.pid, uid)) continue;
      const bool prefixOk = !pathPrefix || pathPrefix->empty() || startsWith(path, *pathPrefix);
      if (prefixOk && nameMatches(name, path, useRegex)) ++count;
    }
    // Application records are consulted only while nothing has been counted, which also covers a
    // process whose path is unreadable. They can therefore add one instance at most; later matches
    // by executable path still add to it.
    if (count == 0) {
      proc::ApplicationInfo app;
      if (proc::applicationInfo(entry.pid, app) && sameUser(entry.pid, uid)) {
        const bool prefixOk = !pathPrefix || pathPrefix->empty() ||
                              startsWith(app.bundleExecutable, *pathPrefix);
        if (prefixOk && nameMatches(name, app.bundleExecutable, useRegex)) count = 1;
      }
    }
  }
  return count;
}

// Signals every process the single-name kill selects. -1 when the list
// cannot be read or a signal failed; else how many were signalled.
int signalMatching(const std::string& name, std::string* failedName,
                   const std::string& pathPrefix, bool prefixOnly, const unsigned int* uid,
                   int signal) {
  // Without a prefix this mode would have no criterion left and would select every process that
  // has a readable path.
  if (prefixOnly && pathPrefix.empty()) return 0;
  std::vector<proc::ProcessEntry> list;
  if (!proc::listProcesses(list) || list.empty()) return -1;
  int tried = 0;
  bool failed = false;
  for (const auto& entry : list) {
    std::string path = proc::executablePath(entry.pid);
    // Kernel threads, for example, have no executable path; such entries are never signalled.
    if (path.empty()) continue;
    if (!prefixOnly && fileName(path) != name) {
      proc::ApplicationInfo app;
      if (!proc::applicationInfo(entry.pid, app) || fileName(app.bundleExecutable) != name)
        continue;
      // The process matched through its application record, so the prefix test and the reported
      // name use the bundle's executable from here on.
      path = app.bundleExecutable;
    }
    if (!pathPrefix.empty() && !startsWith(path, pathPrefix)) continue;
    if (!sameUser(entry.pid, uid)) continue;
    ++tried;
    // A failure does not stop the loop; the remaining matches are still signalled. failedName ends
    // up with the last name that failed. A process that ended after the list was taken also counts
    // as a failure, because kill then finds no such process.
    if (kill(entry.pid, signal) != 0) {
      failed = true;
      if (failedName) *failedName = fileName(path);
    }
  }
  // One failure outweighs all successes: three matches with one refused signal give -1, not 2 or
  // 3.
  return failed ? -1 : tried;
}

}  // namespace

// ---------------------------------------------------------------- launching

bool ProcessUtils::LaunchProcess(const std::string& path, const std::vector<std::string>& args,
                                 unsigned long& errorCode, bool waitForExit,
                                 unsigned long& exitStatus, bool bringToFront,
                                 const int& /*unused*/, void* logger) {
  return launch(path, args, errorCode, waitForExit, exitStatus, bringToFront, nullptr, logger);
}

bool ProcessUtils::LaunchProcessDeElevated(const std::string& path,
                                           const std::vector<std::string>& args,
                                           unsigned long& errorCode, bool waitForExit,
                                           unsigned long& exitStatus, bool bringToFront,
                                           void* logger, bool quietErrors) {
  UtilLog(logger, 30, kComponent, "Launching process in de elevated mode %s", path.c_str());
  lp::users::UserEntry user;
  // Nothing is started as the current user instead. errorCode and exitStatus keep the caller's
  // values here, unlike after a failure inside launch().
  if (!consoleUserEntry(user)) return false;
  const bool ok = launch(path, args, errorCode, waitForExit, exitStatus, bringToFront,
                         alreadyRunsAs(user) ? nullptr : &user, logger, quietErrors);
  if (!ok) UtilLog(logger, 50, kComponent, "Launching the Process failed.");
  return ok;
}

bool ProcessUtils::LaunchAppViaOpen(const std::string& appPath,
                                    const std::vector<std::string>& args, void* logger) {
  return runOpen(appPath, args, nullptr, logger);
}

bool ProcessUtils::LaunchAppViaOpenDeElevated(const std::string& appPath,
                                              const std::vector<std::string>& args,
                                              void* logger) {
  UtilLog(logger, 30, kComponent, "Launching App in de elevated mode %s", appPath.c_str());
  lp::users::UserEntry user;
  if (!consoleUserEntry(user)) return false;
  const bool ok = runOpen(appPath, args, alreadyRunsAs(user) ? nullptr : &user, logger);
  if (!ok) UtilLog(logger, 50, kComponent, "Launching the Process failed.");
  return ok;
}

bool ProcessUtils::LaunchUniversalAppInPlatform(const std::string& /*appPath*/,
                                                const std::vector<std::string>& /*args*/,
                                                const std::string& /*platform*/,
                                                void* /*logger*/) {
  return false;
}

// ---------------------------------------------------------------- listings

bool ProcessUtils::GetRunningProcesses(std::vector<ProcessInfo>& out) {
  // Unlike the file-user queries below, which add to what the caller passes in, this one starts
  // from an empty list, and leaves it empty when it returns false.
  out.clear();
  std::vector<proc::ProcessEntry> list;
  if (!proc::listProcesses(list) || list.empty()) return false;
  // Linux keeps 15 characters of a command name.
  const size_t kCut = 15;
  for (const auto& entry : list) {
    ProcessInfo info;
    info.pid = entry.pid;
    proc::ApplicationInfo app;
    if (proc::applicationInfo(entry.pid, app)) {
      info.processName = fileName(app.bundleExecutable);
      info.executablePath = app.bundleExecutable;
      info.displayName = app.bundleName.empty() ? info.processName : app.bundleName;
    } else {
      info.processName = entry.command;
      info.executablePath = proc::executablePath(entry.pid);
      // A command name of exactly 15 characters may have been cut: "backgroundupdaterd" is listed
      // as "backgroundupdat". The executable's file name then replaces it. Shorter names are
      // complete, and without a readable path the listed name stays.
      if (info.processName.size() == kCut && !info.executablePath.empty())
        info.processName = fileName(info.executablePath);
      info.displayName = info.processName;
    }
    out.push_back(info);
  }
  return true;
}

bool ProcessUtils::GetPathsOfProcessesUsingFileAtPath(const std::string& path,
                                                      std::vector<std::string>& out) {
  std::vector<pid_t> pids;
  if (!proc::processesUsingFile(path, pids) || pids.empty()) return false;
  for (pid_t pid : pids) {
    const std::string exe = proc::executablePath(pid);
    // A user of the file whose executable path cannot be read is left out, yet the result is still
    // true, so true can come with fewer paths than processes, or with none.
    if (!exe.empty()) out.push_back(exe);
  }
  return true;
}

bool ProcessUtils::GetPathOfProcessesUsingFilesAtPath(
    const std::string& path, std::multimap<std::string, std::string>& out, bool stopAtFirst) {
  bool isDirectory = false;
  if (!FileUtils::PathExists(path, isDirectory)) return false;
  if (!isDirectory) {
    std::vector<std::string> users;
    const bool found = GetPathsOfProcessesUsingFileAtPath(path, users);
    for (const std::string& user : users) out.emplace(path, user);
    return found;
  }
  // One look at every process serves the whole tree.
  const proc::FileHolders holders = proc::FileHolders::snapshot();
  if (!holders.valid()) return false;
  namespace fs = std::filesystem;
  bool result = false;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
      end;
  // The error-code forms report a problem instead of throwing. A folder without read permission is
  // skipped; another error ends the walk, with the pairs found so far kept in out.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // This test follows links while the iterator by default does not enter them, so a link to a
    // folder is neither looked up nor walked.
    if (it->is_directory(sec)) continue;
    const std::string file = it->path().string();
    result = false;
    for (pid_t pid : holders.holdersOf(file)) {
      result = true;
      const std::string exe = proc::executablePath(pid);
      if (!exe.empty()) out.emplace(file, exe);
    }
    // Stops after the first file in use, not after its first user: all holders of that file with a
    // readable path have been added by now.
    if (stopAtFirst && result) return true;
  }
  return result;
}

bool ProcessUtils::GetListOfProcessesUsingFilesAtPath(
    const std::string& /*path*/, std::multimap<std::string, std::string>& /*out*/,
    bool /*stopAtFirst*/) {
  return true;
}

// ---------------------------------------------------------------- counting and killing

int ProcessUtils::GetProcessInstancesCount(const std::string& name, bool useRegex,
                                           UserIdFilter uid, void* /*logger*/) {
  return countInstances(name, nullptr, useRegex, uid);
}

int ProcessUtils::GetProcessInstancesCountForGivenPath(const std::string& name,
                                                       const std::string& pathPrefix,
                                                       bool useRegex, UserIdFilter uid,
                                                       void* /*logger*/) {
  return countInstances(name, &pathPrefix, useRegex, uid);
}

int ProcessUtils::GetUserProcessInstancesCount(const std::string& name, bool useRegex,
                                               void* logger) {
  // This is the real user id, which SwitchToLoginUser does not change, while the filter compares
  // it with each process's effective id. Inside that guard a root process therefore still counts
  // root's processes, not the login user's.
  const unsigned int self = getuid();
  return GetProcessInstancesCount(name, useRegex, &self, logger);
}

int ProcessUtils::KillAllProcessInstancesEx(const std::string& name, std::string& failedName,
                                            const std::string& pathPrefix, bool prefixOnly,
                                            UserIdFilter uid, void* /*logger*/) {
  return signalMatching(name, &failedName, pathPrefix, prefixOnly, uid, SIGKILL);
}

// Works on exact executable file names, with no application lookup and no path prefix. Failures do
// not change the result to -1 as in the single-name form: with three matches and one refused
// signal it returns 3 and adds one name to failedNames. -1 is kept for a process list that cannot
// be read.
int ProcessUtils::KillAllProcessInstancesEx(const std::vector<std::string>& names,
                                            std::vector<std::string>& failedNames,
                                            UserIdFilter uid, void* logger) {
  UtilLog(logger, 30, kComponent, "KillAllProcessInstancesEx no of process to kill : %d",
          static_cast<int>(names.size()));
  std::vector<proc::ProcessEntry> list;
  if (!proc::listProcesses(list) || list.empty()) return -1;
  int tried = 0;
  for (const auto& entry : list) {
    const std::string path = proc::executablePath(entry.pid);
    if (path.empty()) continue;
    const std::string name = fileName(path);
    bool listed = false;
    for (const std::string& wanted : names) listed = listed || wanted == name;
    if (!listed || !sameUser(entry.pid, uid)) continue;
    ++tried;
    // One entry is added per failed process, so the same name can appear several times.
    if (kill(entry.pid, SIGKILL) != 0) failedNames.push_back(name);
  }
  return tried;
}

int ProcessUtils::KillAllProcessInstances(const std::string& name, const std::string& pathPrefix,
                                          bool prefixOnly, UserIdFilter uid, void* logger) {
  std::string failed;
  return KillAllProcessInstancesEx(name, failed, pathPrefix, prefixOnly, uid, logger);
}

int ProcessUtils::KillAllProcessInstances(const std::vector<std::string>& names,
                                          UserIdFilter uid, void* logger) {
  std::vector<std::string> failed;
  return KillAllProcessInstancesEx(names, failed, uid, logger);
}

int ProcessUtils::KillAllUserProcessInstances(const std::string& name,
                                              const std::string& pathPrefix, bool prefixOnly,
                                              void* logger) {
  const unsigned int self = getuid();
  return KillAllProcessInstances(name, pathPrefix, prefixOnly, &self, logger);
}

void ProcessUtils::QuitAllProcessInstances(const std::string& name, const std::string& pathPrefix,
                                           bool prefixOnly, UserIdFilter uid, void* /*logger*/) {
  // SIGTERM can be handled, so a program gets the chance to shut down in order, or to ignore the
  // request. Nothing waits for the processes to end, and failures are not passed on to the caller.
  signalMatching(name, nullptr, pathPrefix, prefixOnly, uid, SIGTERM);
}

// ---------------------------------------------------------------- the process itself

bool ProcessUtils::GetProcessUserId(unsigned int& out) {
  out = getuid();
  return true;
}

bool ProcessUtils::GetProcessUserName(std::string& out) {
  lp::users::UserEntry self;
  if (!lp::users::lookupUser(getuid(), self)) {
    out.clear();
    return false;
  }
  out = self.name;
  return true;
}

bool ProcessUtils::GetProcessPhysicalMemoryFootprint(uint64_t& out) {
  uint64_t bytes = 0;
  if (!proc::selfFootprint(bytes)) {
    out = 0;
    return false;
  }
  // Whole mebibytes, rounded down: 10000000 bytes give 9. GetProcessRunningMemory reports plain
  // bytes, so the two results cannot be compared directly.
  out = bytes / 1048576;
  return true;
}

bool ProcessUtils::GetProcessRunningMemory(uint64_t& out) {
  uint64_t bytes = 0;
  if (!proc::selfAnonymousResident(bytes)) {
    out = 0;
    return false;
  }
  out = bytes;
  // A reading of 0 counts as a failure, just like a reading that could not be made.
  return out != 0;
}

bool ProcessUtils::isCurrentProcess64bit() { return true; }

// ---------------------------------------------------------------- SwitchToLoginUser

namespace {
NativeCriticalSection& switchLock() {
  // Allocated once and never freed, so a guard that runs while static objects are being destroyed
  // still finds a usable lock.
  static NativeCriticalSection* section =
      new NativeCriticalSection("SwitchToLoginUserCriticalSection");
  return *section;
}
}  // namespace

SwitchToLoginUser::SwitchToLoginUser() : savedUid(static_cast<uid_t>(-1)) {
  // The effective user belongs to the whole process, not to this scope, so the lock is held for
  // the guard's entire life. Otherwise another guard could switch or restore the user in the
  // middle of it.
  switchLock().enter();
  // Only root can switch; an inner guard finds the user switched already.
  lp::users::ConsoleUser console;
  if (geteuid() == 0 && lp::users::consoleUser(console) && console.known &&
      console.uid != geteuid()) {
    // Saved before the attempt; if the switch fails, the destructor merely sets the id that is
    // already in force. An untouched savedUid of -1 tells it that there is nothing to restore.
    // seteuid leaves the real and saved ids alone, which is what lets a root process return from
    // the login user.
    savedUid = geteuid();
    if (seteuid(console.uid) != 0) {
      // Not reported: the scope then runs as the user it had.
    }
  }
}

SwitchToLoginUser::~SwitchToLoginUser() {
  if (savedUid != static_cast<uid_t>(-1)) {
    if (seteuid(savedUid) != 0) {
      // Nothing more can be done from a destructor.
    }
  }
  // Comes after the restore, so that the next guard to enter sees the original user and not the
  // switched one.
  switchLock().leave();
}

}  // namespace KIVAUtils
