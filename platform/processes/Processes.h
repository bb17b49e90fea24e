#pragma once
// Processes of the machine, read from /proc, and starting programs without
// a shell.
//
// An "application" is a process whose executable lies in a bundle,
// <name>.app/Contents/MacOS/<executable>; its bundle name is the bundle's
// CFBundleName. Other processes are plain programs.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/users/Users.h"

namespace lumora::platform::processes {

struct ProcessEntry {
  pid_t pid = 0;
  // The kernel's command name: at most 15 characters, longer names are cut.
  std::string command;
};

// Every process of the machine. False when /proc cannot be read.
[[nodiscard]] bool listProcesses(std::vector<ProcessEntry>& out);

// The full path of a process's executable; empty when it cannot be read
// (a process of another user without privilege, or one that has ended).
[[nodiscard]] std::string executablePath(pid_t pid);

// The effective user id (the kernel's credential) of a process.
[[nodiscard]] bool effectiveUserId(pid_t pid, uid_t& uid);

// The bundle (the .app folder) that holds `executable`; empty when it lies
// in none.
[[nodiscard]] std::string bundleOfExecutable(const std::string& executable);

struct ApplicationInfo {
  std::string bundlePath;
  std::string bundleExecutable;  // full path
  std::string bundleName;        // CFBundleName; empty when the bundle has none
};
// False when the process is no application.
[[nodiscard]] bool applicationInfo(pid_t pid, ApplicationInfo& out);

// Processes that hold `path` open (a descriptor, their working directory,
// their executable or a mapping). False when /proc cannot be read.
[[nodiscard]] bool processesUsingFile(const std::string& path, std::vector<pid_t>& out);

// Who holds which file, read once for many lookups (a folder tree).
class FileHolders {
 public:
  static FileHolders snapshot();
  // The processes that held `path` when the snapshot was taken.
  std::vector<pid_t> holdersOf(const std::string& path) const;
  bool valid() const { return valid_; }

 private:
  struct Hold {
    dev_t dev;
    ino_t ino;
    pid_t pid;
  };
  std::vector<Hold> holds_;
  bool valid_ = false;
};

// The running program.
[[nodiscard]] std::string selfExecutablePath();

// Memory of the own process, in bytes: resident anonymous and shared memory
// plus swapped memory (the footprint), and resident anonymous memory.
[[nodiscard]] bool selfFootprint(uint64_t& bytes);
[[nodiscard]] bool selfAnonymousResident(uint64_t& bytes);

struct SpawnOptions {
  // Start the program as this user: groups, real, effective and saved ids
  // are set in the child before exec. When any step fails the program is
  // not run and the spawn fails.
  const users::UserEntry* asUser = nullptr;
  // Standard output to /dev/null instead of the caller's.
  bool quietOutput = false;
  // Standard error to /dev/null instead of the caller's.
  bool quietErrors = false;
  // The program's whole environment ("NAME=value" entries) instead of this
  // process's, when set.
  const std::vector<std::string>* environment = nullptr;
  // "NAME=value" entries set for the program only, over the others.
  std::vector<std::string> extraEnvironment;
};

// The variable through which a program started on another process's behalf
// (by the privileged helper tool, or as an elevated copy) learns that
// process's id, so that it can tell when the one it serves is gone.
inline constexpr const char kRequesterPidVariable[] = "LUMORA_REQUESTER_PID";
// And that process's user id, as the starter saw it (SO_PEERCRED, or pkexec's
// PKEXEC_UID): the one user an elevated copy serves.
inline constexpr const char kRequesterUidVariable[] = "LUMORA_REQUESTER_UID";
// What pkexec names the user who asked for the program.
inline constexpr const char kPkexecUidVariable[] = "PKEXEC_UID";

// The one a process serves.
struct Requester {
  uid_t uid = 0;
  pid_t pid = 0;  // 0 when no process was named
};
// Whom this process serves. A process that is not root serves itself: its
// own effective user, no process. Root serves the user its starter named
// (kRequesterUidVariable, else kPkexecUidVariable), else the user of the
// process named in kRequesterPidVariable, else root; and that process when
// one was named. Only root reads the variables: nobody else could start a
// root process with an environment of their choosing. False (serve nobody)
// when a variable is set but no id, or when the named process still runs as
// another user than the one named.
[[nodiscard]] bool requesterOf(Requester& out);
// Sets both variables, so that the copies this process starts serve the same.
void exportRequester(const Requester& requester);

// The processes that hold the file (dev, ino) open through a descriptor.
// False when /proc cannot be read.
[[nodiscard]] bool processesHoldingOpen(dev_t dev, ino_t ino, std::vector<pid_t>& out);
// The uid of requesterOf; root when it serves nobody, so that only what
// root owns passes an owner check.
[[nodiscard]] uid_t requesterUid();

// Makes the calling process `user` for good: the supplementary `groups`
// (users::groupsOf, read beforehand), then the real, effective and saved
// group and user ids, checked afterwards; a dropped root cannot take its ids
// back. 0, or the errno of the step that failed (EPERM for a failed check).
// Only system calls, so a forked child may call it.
[[nodiscard]] int becomeUser(const users::UserEntry& user, const std::vector<gid_t>& groups);

// Starts `path` with `args` (argv[0] is `path`), inheriting the environment
// unless the options name one.
// On failure returns false with `error` set to the errno of the step that
// failed (exec included).
[[nodiscard]] bool spawn(const std::string& path, const std::vector<std::string>& args,
           const SpawnOptions& options, pid_t& pid, int& error);

// Waits for a started child; `status` is its exit code, or the signal
// number when a signal ended it.
[[nodiscard]] bool waitForExit(pid_t pid, int& status);

// Reaps a started child that has ended, without waiting; `status` as
// waitForExit gives it. False while it runs (or when it is no child).
[[nodiscard]] bool reapIfEnded(pid_t pid, int& status);

// Reaps a child that nobody waits for, in the background, so that it does
// not linger as a zombie.
void reapInBackground(pid_t pid);
// Ends the background reaping of this copy of the library, for a module
// about to be unloaded (its reapers run its code): waits up to `grace` for
// the children still running, then stops the reapers of those left and joins
// every reaper. The number of children left unreaped; later children get
// reapers again.
size_t endBackgroundReaping(std::chrono::milliseconds grace);

// The process exists (a zombie included).
bool isAlive(pid_t pid);
// The process exists and has not ended: one that ended but was not yet reaped
// counts as gone.
[[nodiscard]] bool isRunning(pid_t pid);
// Whether a debugger (or any tracer) is attached to the running program.
[[nodiscard]] bool selfIsTraced();
// Whether process `pid` holds a descriptor open on one of `files` (device and
// inode numbers). False when its descriptors cannot be read.
[[nodiscard]] bool holdsOpen(pid_t pid, const std::vector<std::pair<dev_t, ino_t>>& files);

// The processes, other than this one, that were started with `argument` as
// one of their arguments (a channel name a starter handed on). False when
// /proc cannot be read.
[[nodiscard]] bool processesWithArgument(const std::string& argument, std::vector<pid_t>& out);

// A descriptor (pidfd) that turns readable the moment process `pid` ends;
// -1 when the process is already gone or the system has none.
[[nodiscard]] int openEndWatch(pid_t pid);
// Waits up to timeoutMs on such a descriptor; true once the process ended.
[[nodiscard]] bool hasEnded(int watch, int timeoutMs);

// Tells when one process has ended, through a descriptor that refers to that
// process alone (a pidfd), so a later process with the same id never counts
// as it. A process already gone when the watch is made counts as ended.
class EndWatch {
 public:
  explicit EndWatch(pid_t pid);
  ~EndWatch();
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;
  pid_t pid() const { return pid_; }
  // Without waiting.
  bool ended() const;

 private:
  pid_t pid_;
  int fd_ = -1;
  bool goneAtStart_ = false;
};

// The process a program was started on behalf of (kRequesterPidVariable), or 0.
pid_t requesterPid();

}  // namespace lumora::platform::processes
