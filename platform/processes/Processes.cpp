/*
 * Answers questions about processes by reading /proc afresh, and starts, switches the user of,
 * watches and reaps child processes. Lookups over the whole machine walk one listing of pids and
 * then stat or parse each process's own entries, skipping those that vanish or cannot be read, so
 * a result is a picture of a moment and may already be stale. Starting a program takes posix_spawn
 * when the user stays the same, and fork with an error pipe when the ids must change before exec.
 * A started child must then be reaped by its parent: by waiting, by polling, or by the background
 * reapers, which share one table of threads under a mutex.
 */
#include "platform/processes/Processes.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/guard/Guarded.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"



namespace lumora::platform::processes {
namespace {

std::string procPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// Failure and an empty target both give an empty string. readlink writes no terminating NUL, so
// the count it returns is what ends the string.
std::string readLink(const std::string& link) {
  std::vector<char> buffer(PATH_MAX);
  ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// Passing digits only drops "self", "." and ".." from a /proc listing. The empty name is refused
// up front because the loop alone would accept it.
bool isPid(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// `ok` tells only whether /proc could be opened. Callers hand it on as their own result, so a
// single process that cannot be read later does not turn it false.
std::vector<pid_t> allPids(bool& ok) {
  std::vector<pid_t> pids;
  DIR* dir = opendir("/proc");
  ok = dir != nullptr;
  if (!dir) return pids;
  while (dirent* entry = readdir(dir))
    if (isPid(entry->d_name)) pids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
  closedir(dir);
  return pids;
}

// A "Key:" line of /proc/<pid>/status, its fields after the key.
bool statusFields(const std::string& statusFile, const std::string& key,
                  std::vector<std::string>& fields) {
  std::ifstream in(statusFile);
  std::string line;
  while (std::getline(in, line)) {
    // The colon belongs to the comparison, so a longer key that merely starts with `key` does not
    // match. `fields` is touched only once a line matches.
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    std::istringstream rest(line.substr(key.size() + 1));
    fields.clear();
    for (std::string f; rest >> f;) fields.push_back(f);
    return true;
  }
  return false;
}

// In kB as the kernel prints it: "RssAnon:  1234 kB" splits into "1234" and "kB" and gives 1234. A
// missing line counts as 0, so callers can add several keys up.
uint64_t statusKiB(const std::string& key) {
  std::vector<std::string> fields;
  if (!statusFields("/proc/self/status", key, fields) || fields.empty()) return 0;
  return std::strtoull(fields[0].c_str(), nullptr, 10);
}

// Every file a process holds: executable, working directory, descriptors
// and mappings.
template <typename Visit>
void forEachHeldFile(pid_t pid, Visit visit) {
  struct stat st {};
  // stat follows these links to the file itself, so device and inode are right even when the file
  // was renamed or unlinked after it was opened.
  for (const char* leaf : {"exe", "cwd"})
    if (stat(procPath(pid, leaf).c_str(), &st) == 0) visit(st.st_dev, st.st_ino);
  const std::string fdDir = procPath(pid, "fd");
  if (DIR* dir = opendir(fdDir.c_str())) {
    while (dirent* entry = readdir(dir))
      if (isPid(entry->d_name) && stat((fdDir + "/" + entry->d_name).c_str(), &st) == 0)
        visit(st.st_dev, st.st_ino);
    closedir(dir);
  }
  // A mapping outlives the descriptor it was made from, so a file can be in use here without
  // showing up under fd.
  std::ifstream in(procPath(pid, "maps"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device;
    unsigned long long inode = 0;
    // Inode 0 marks a mapping with no file behind it, such as the heap or the stack.
    if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) continue;
    const size_t colon = device.find(':');
    if (colon == std::string::npos) continue;
    // The device is written as hexadecimal major:minor, so "fd:01" gives 253 and 1. strtoul stops
    // at the colon by itself, and makedev joins the two into the form st_dev has.
    const unsigned major = static_cast<unsigned>(std::strtoul(device.c_str(), nullptr, 16));
    const unsigned minor =
        static_cast<unsigned>(std::strtoul(device.c_str() + colon + 1, nullptr, 16));
    visit(makedev(major, minor), static_cast<ino_t>(inode));
  }
}

}  // namespace

// Appends to `out` without clearing it, as the other functions here that fill a list of processes
// do.
bool listProcesses(std::vector<ProcessEntry>& out) {
  bool ok = false;
  for (pid_t pid : allPids(ok)) {
    std::ifstream in(procPath(pid, "comm"));
    std::string command;
    if (!std::getline(in, command)) continue;  // ended meanwhile
    out.push_back({pid, command});
  }
  return ok;
}

std::string executablePath(pid_t pid) {
  // The kernel adds " (deleted)" to the link text once the file is unlinked: "/opt/a (deleted)"
  // comes back as "/opt/a", a path that may no longer exist or may now name a newer file.
  std::string path = readLink(procPath(pid, "exe"));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.erase(path.size() - deleted.size());
  return path;
}

bool effectiveUserId(pid_t pid, uid_t& uid) {
  std::vector<std::string> fields;
  // The Uid line holds the real, effective, saved and file system ids in that order, so "1000 0 0
  // 0" gives 0 from index 1.
  if (!statusFields(procPath(pid, "status"), "Uid", fields) || fields.size() < 2) return false;
  uid = static_cast<uid_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  return true;
}

std::string bundleOfExecutable(const std::string& executable) {
  const std::string marker = ".app/Contents/MacOS/";
  // Searching from the end picks the innermost of nested bundles. In
  // "/Apps/Foo.app/Contents/MacOS/Foo" the marker is at 9, and the first 9 + 4 characters are
  // "/Apps/Foo.app".
  const size_t at = executable.rfind(marker);
  if (at == std::string::npos || at == 0) return {};
  const std::string rest = executable.substr(at + marker.size());
  // The executable must lie directly in MacOS; one in a folder below it belongs to no bundle here.
  if (rest.empty() || rest.find('/') != std::string::npos) return {};
  const std::string bundle = executable.substr(0, at + 4);
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the first character is the one
  // tested.
  if (bundle[bundle.rfind('/') + 1] == '.') return {};  // no name before ".app"
  return bundle;
}

bool applicationInfo(pid_t pid, ApplicationInfo& out) {
  const std::string exe = executablePath(pid);
  const std::string bundle = bundleOfExecutable(exe);
  if (bundle.empty()) return false;
  // Reset only once a bundle is known, so a false return leaves the caller's value as it was.
  out = ApplicationInfo{};
  out.bundlePath = bundle;
  out.bundleExecutable = exe;
  if (auto info = Plist::load(bundle + "/Contents/Info.plist")) {
    // The process's own path stands unless Info.plist names an executable. A helper running from
    // the same MacOS folder is therefore reported with the bundle's main executable.
    if (auto name = info->getString("CFBundleExecutable"); name && !name->empty())
      out.bundleExecutable = bundle + "/Contents/MacOS/" + *name;
    out.bundleName = info->getString("CFBundleName").value_or("");
  }
  return true;
}

bool processesUsingFile(const std::string& path, std::vector<pid_t>& out) {
  // Reads the holdings of every listed process for this one path; for many paths, take one
  // snapshot and ask it repeatedly.
  FileHolders holders = FileHolders::snapshot();
  if (!holders.valid()) return false;
  for (pid_t pid : holders.holdersOf(path)) out.push_back(pid);
  return true;
}

FileHolders FileHolders::snapshot() {
  FileHolders holders;
  // The holds of one process are stored next to each other, which holdersOf relies on to name each
  // process once.
  for (pid_t pid : allPids(holders.valid_))
    forEachHeldFile(pid, [&](dev_t dev, ino_t ino) { holders.holds_.push_back({dev, ino, pid}); });
  return holders;
}

std::vector<pid_t> FileHolders::holdersOf(const std::string& path) const {
  std::vector<pid_t> pids;
  struct stat target {};
  // Files are matched by device and inode, so a symlink or another hard link to the same file
  // finds the same holders. The path is resolved now, not when the snapshot was taken; one that
  // does not exist has no holders.
  if (stat(path.c_str(), &target) != 0) return pids;
  for (const Hold& h : holds_)
    if (h.dev == target.st_dev && h.ino == target.st_ino &&
        (pids.empty() || pids.back() != h.pid))
      pids.push_back(h.pid);
  return pids;
}

std::string selfExecutablePath() { return executablePath(getpid()); }

bool selfFootprint(uint64_t& bytes) {
  std::vector<std::string> fields;
  // Asked first only to learn whether the line exists, since statusKiB gives 0 for a missing one
  // and could not tell that from a true 0.
  if (!statusFields("/proc/self/status", "RssAnon", fields)) return false;
  bytes = (statusKiB("RssAnon") + statusKiB("RssShmem") + statusKiB("VmSwap")) * 1024;
  return true;
}

bool selfAnonymousResident(uint64_t& bytes) {
  std::vector<std::string> fields;
  if (!statusFields("/proc/self/status", "RssAnon", fields)) return false;
  bytes = statusKiB("RssAnon") * 1024;
  return true;
}

int becomeUser(const users::UserEntry& user, const std::vector<gid_t>& groups) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  // A root process inside a switched scope takes its privilege back first.
  if (geteuid() != 0 && seteuid(0) != 0) {
    // Then setgroups fails below, and the drop with it.
  }
  // An empty list counts as a failure, not as a user without supplementary groups.
  if (groups.empty()) return EPERM;
  // The order matters: groups, then group id, then user id. Once setuid has given root up, the
  // process may no longer change its groups.
  if (setgroups(groups.size(), groups.data()) != 0) return errno;
  if (setgid(user.gid) != 0) return errno;
  if (setuid(user.uid) != 0) return errno;
  // setgid and setuid replace all three ids only for a privileged caller. Reading them back
  // catches a call that succeeded but changed just the effective one.
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 ||
      ruid != user.uid || euid != user.uid || suid != user.uid || rgid != user.gid ||
      egid != user.gid || sgid != user.gid)
    return EPERM;
  // A dropped root must not be able to take its ids back.
  if (user.uid != 0 && setuid(0) == 0) return EPERM;
  return 0;
}

bool spawn(const std::string& path, const std::vector<std::string>& args,
           const SpawnOptions& options, pid_t& pid, int& error) {
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(path);
  strings.insert(strings.end(), args.begin(), args.end());
  // The pointers lead into `strings`, so they are taken only after it is complete and it must not
  // change before exec. The same holds for `envp` and `envStrings`.
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = options.environment ? *options.environment : childEnvironment();
  for (const std::string& entry : options.extraEnvironment) {
    // The name keeps its '=', so "PATH=" replaces "PATH=/bin" but leaves "PATHS=/x" alone. When
    // two extra entries share a name, the later one wins.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    envStrings.erase(std::remove_if(envStrings.begin(), envStrings.end(),
                                    [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; }),
                     envStrings.end());
    envStrings.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (!options.asUser) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.quietOutput)
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.quietErrors)
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Only the standard three reach the program, whatever this process
    // holds without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // posix_spawn returns the error number instead of setting errno, so its result goes straight
    // into `error`.
    error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0;
  }

  // Everything the child needs is prepared here: after fork it only makes
  // system calls.
  const users::UserEntry user = *options.asUser;
  std::vector<gid_t> groups = users::groupsOf(user);
  if (groups.empty()) {
    error = EPERM;
    return false;
  }
  int report[2];
  // Close-on-exec makes this pipe the success signal: a successful exec closes the child's write
  // end and the parent reads end of file, while a failed step sends its errno through it.
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    error = errno;
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    close(report[0]);
    int failure = 0;
    if (options.quietOutput) {
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, STDOUT_FILENO) < 0) failure = errno;
      // open takes the lowest free number. If the caller had closed its standard output, that may
      // be descriptor 1 itself, which must then stay open.
      if (null > STDOUT_FILENO) close(null);
    }
    if (!failure && options.quietErrors) {
      int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, STDERR_FILENO) < 0) failure = errno;
      if (null > STDERR_FILENO) close(null);
    }
    if (!failure) failure = becomeUser(user, groups);
    // Only the standard three reach the program; the report pipe stays
    // open until the exec succeeds.
    if (!failure && close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) failure = errno;
    if (!failure) {
      execve(path.c_str(), argv.data(), envp.data());
      failure = errno;
    }
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    // _exit skips the exit handlers and the buffered output copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  // While the parent held its own write end, the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  int failure = 0;
  ssize_t n;
  do {
    n = read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A whole int means a step failed and the program never ran, so the child is reaped here and
  // `pid` stays unset. The EPERM fallback keeps `error` from being 0 on a false return.
  if (n == static_cast<ssize_t>(sizeof failure)) {
    waitpid(child, nullptr, 0);
    error = failure ? failure : EPERM;
    return false;
  }
  pid = child;
  error = 0;
  return true;
}

bool waitForExit(pid_t pid, int& status) {
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return false;
  // Exit codes and signal numbers share one range: 9 may be exit code 9 or death by SIGKILL.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : raw;
  return true;
}

bool reapIfEnded(pid_t pid, int& status) {
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(pid, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // waitpid gives 0 while the child runs and -1 when there is no such child. After a true return
  // the id is free for reuse and must not be waited on again.
  if (r != pid || pid <= 0) return false;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : raw;
  return true;
}

namespace {

// The background reapers of this copy of the library: joinable, so that a
// module that holds a copy can end them before it is unloaded. Each polls
// its child, so that it can be told to stop.
class Reapers {
 public:
  // At the process's end (or the module's unload) the reapers stop, with
  // their children left to the system.
  ~Reapers() { end(std::chrono::milliseconds(0)); }

  void add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetParents();
    joinFinished();
    const uint64_t id = nextId_++;
    // The new thread starts while the lock is held, so reap cannot pass its first line before the
    // record is in the table. The generation noted here is how the thread later sees that end was
    // called.
    const uint64_t generation = stopGeneration_;
    threads_.emplace(id, std::thread(lumora::guarded("child reaper", [this, pid, id, generation] {
                       reap(pid, id, generation);
                     })));
  }

  size_t end(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    forgetParents();
    // Finished threads stay in the table until joined, so equal sizes mean no child is left. With
    // 3 threads and 2 finished when the grace runs out, `left` is 1.
    changed_.wait_for(lock, grace, [this] { return threads_.size() == finished_.size(); });
    const size_t left = threads_.size() - finished_.size();
    ++stopGeneration_;
    changed_.notify_all();
    std::map<uint64_t, std::thread> threads;
    // The threads are moved out so that they can be joined without the lock: a stopping reaper
    // needs it to wake up and return, and joining under it would deadlock.
    threads.swap(threads_);
    finished_.clear();
    lock.unlock();
    for (auto& entry : threads) entry.second.join();
    return left;
  }

 private:
  void reap(pid_t pid, uint64_t id, uint64_t generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      int raw = 0;
      const pid_t r = waitpid(pid, &raw, WNOHANG);
      if (r != 0 && !(r < 0 && errno == EINTR)) break;  // reaped, or not ours to reap
      // Waiting releases the lock, so other reapers, add and end get their turn. The child is
      // asked again after 50 ms at the latest, or sooner when another reaper finishes.
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      // A stopped reaper leaves no finished id, as end has already taken its thread out of the
      // table.
      if (stopGeneration_ != generation) return;
    }
    finished_.push_back(id);
    changed_.notify_all();
  }

  // Under the lock. A child forked without exec holds its parent's records,
  // whose threads it does not have: they are let go of untouched.
  void forgetParents() {
    if (owner_ == getpid()) return;
    if (!threads_.empty()) {
      // Never freed on purpose: destroying a joinable std::thread terminates the program, and
      // these threads do not exist in this process, so they cannot be joined either.
      static auto* forgotten = new std::vector<std::map<uint64_t, std::thread>>();
      forgotten->push_back(std::move(threads_));
    }
    threads_.clear();
    finished_.clear();
    owner_ = getpid();
  }

  // Under the lock.
  void joinFinished() {
    for (uint64_t id : finished_) {
      auto it = threads_.find(id);
      if (it == threads_.end()) continue;
      it->second.join();  // it has let go of the lock and only returns now
      threads_.erase(it);
    }
    finished_.clear();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> finished_;
  uint64_t nextId_ = 1;
  uint64_t stopGeneration_ = 0;
  pid_t owner_ = getpid();
};

Reapers& reapers() {
  static Reapers instance;
  return instance;
}

}  // namespace

void reapInBackground(pid_t pid) {
  try {
    reapers().add(pid);
  } catch (...) {
    // No thread: the child stays a zombie until this process ends.
  }
}

namespace {

// An id in a variable: absent (true, `set` false), a number (true), or
// anything else (false).
bool idVariable(const char* name, unsigned long max, unsigned long& value, bool& set) {
  const char* text = getenv(name);
  set = text != nullptr;
  if (!set) return true;
  // strtoul alone would accept leading spaces and a sign, and would turn "-1" into a huge number,
  // so the first character must be a digit.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 10);
  // errno catches a number too large for the type, and the end check catches trailing text such as
  // "12x".
  return errno == 0 && *end == '\0' && value <= max;
}

}  // namespace

bool requesterOf(Requester& out) {
  out = Requester{};
  out.uid = geteuid();
  // Leaves before any variable is read, so the environment has no say in whom an ordinary process
  // serves.
  if (out.uid != 0) return true;
  unsigned long uid = 0, pid = 0;
  bool uidSet = false, pkexecSet = false, pidSet = false;
  // The top value is left out because (uid_t)-1 means "leave unchanged" to the calls that set ids.
  if (!idVariable(kRequesterUidVariable, UINT32_MAX - 1, uid, uidSet)) return false;
  // Read only when the first variable is absent. A malformed first one has already refused the
  // request instead of falling through to this one.
  if (!uidSet && !idVariable(kPkexecUidVariable, UINT32_MAX - 1, uid, pkexecSet)) return false;
  if (!idVariable(kRequesterPidVariable, INT32_MAX, pid, pidSet) || (pidSet && pid < 1)) return false;
  if (pidSet) out.pid = static_cast<pid_t>(pid);
  uid_t running = 0;
  const bool alive = out.pid > 0 && effectiveUserId(out.pid, running);
  // With user 1000 and process 4321 named, a 4321 running as 1001 is refused, while one that has
  // ended still leaves user 1000 served.
  if (uidSet || pkexecSet) {
    out.uid = static_cast<uid_t>(uid);
    // A process named beside the user must be that user's.
    if (alive && running != out.uid) return false;
    return true;
  }
  if (out.pid > 0) {
    // Named without its user: a process that has ended gives none.
    if (!alive) return false;
    out.uid = running;
  }
  return true;
}

void exportRequester(const Requester& requester) {
  setenv(kRequesterUidVariable, std::to_string(requester.uid).c_str(), 1);
  if (requester.pid > 0)
    setenv(kRequesterPidVariable, std::to_string(requester.pid).c_str(), 1);
}

bool processesHoldingOpen(dev_t dev, ino_t ino, std::vector<pid_t>& out) {
  bool ok = false;
  for (pid_t pid : allPids(ok)) {
    const std::string fdDir = procPath(pid, "fd");
    DIR* dir = opendir(fdDir.c_str());
    if (!dir) continue;
    struct stat st {};
    while (dirent* entry = readdir(dir)) {
      // Flags of 0 make fstatat follow the link to the open file; the link's own inode would never
      // match.
      if (!isPid(entry->d_name) || fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) continue;
      if (st.st_dev == dev && st.st_ino == ino) {
        out.push_back(pid);
        // One matching descriptor is enough, and stopping here lists each process once.
        break;
      }
    }
    closedir(dir);
  }
  return ok;
}

uid_t requesterUid() {
  Requester requester;
  return requesterOf(requester) ? requester.uid : 0;
}
size_t endBackgroundReaping(std::chrono::milliseconds grace) { return reapers().end(grace); }

// Signal 0 delivers nothing and only checks. EPERM means the process exists but may not be
// signalled. Ids of 0 and below are refused because kill would take them as process groups.
bool isAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool isRunning(pid_t pid) {
  if (!isAlive(pid)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // An unreadable stat usually means the process ended in between, so its existence is asked once
  // more.
  if (!std::getline(stat, line)) return isAlive(pid);
  // The state follows the command name, which may hold spaces and parentheses.
  const size_t close = line.rfind(')');
  // For "12 (a) b) Z 1" the last parenthesis is the one after "b", and the state letter stands two
  // places on. A line too short to hold a state counts as running.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

bool selfIsTraced() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // "TracerPid:" is 10 characters long, so the number is parsed from there, with strtol skipping
  // the tab. 0 means no tracer.
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  return false;
}

bool holdsOpen(pid_t pid, const std::vector<std::pair<dev_t, ino_t>>& files) {
  if (pid <= 0 || files.empty()) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool held = false;
  while (!held) {
    const dirent* entry = readdir(dir);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0) continue;
    for (const auto& [device, inode] : files)
      if (info.st_dev == device && info.st_ino == inode) held = true;
  }
  closedir(dir);
  return held;
}

bool processesWithArgument(const std::string& argument, std::vector<pid_t>& out) {
  bool ok = false;
  const pid_t self = getpid();
  for (pid_t pid : allPids(ok)) {
    if (pid == self) continue;
    std::ifstream in(procPath(pid, "cmdline"), std::ios::binary);
    std::string arg;
    bool first = true;
    // Arguments are separated by NUL bytes. The first is the program's own name and is passed
    // over, and the rest must equal `argument` as a whole.
    while (std::getline(in, arg, '\0')) {
      if (!first && arg == argument) {
        out.push_back(pid);
        break;
      }
      first = false;
    }
  }
  return ok;
}

int openEndWatch(pid_t pid) {
  if (pid <= 0) return -1;
  // On failure errno is left set, and EndWatch reads it to tell a vanished process (ESRCH) from a
  // system without pidfds. The caller owns the descriptor and closes it.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool hasEnded(int watch, int timeoutMs) {
  // A timeout of 0 only asks, and a negative one waits without limit.
  pollfd p = {watch, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

EndWatch::EndWatch(pid_t pid) : pid_(pid) {
  if (pid <= 0) {
    goneAtStart_ = true;
    return;
  }
  fd_ = openEndWatch(pid);
  // Without pidfds (an old kernel) the id is asked each time instead.
  if (fd_ < 0 && errno == ESRCH) goneAtStart_ = true;
}

EndWatch::~EndWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool EndWatch::ended() const {
  if (goneAtStart_) return true;
  // Must come before the poll, which ignores negative descriptors and would report that nothing
  // ended. This fallback counts a zombie as still there until it is reaped, whereas a pidfd turns
  // readable at exit.
  if (fd_ < 0) return !isAlive(pid_);
  return hasEnded(fd_, 0);
}

pid_t requesterPid() {
  const char* named = std::getenv(kRequesterPidVariable);
  if (!named || !*named) return 0;
  char* rest = nullptr;
  errno = 0;
  const long value = std::strtol(named, &rest, 10);
  // Unlike requesterOf, this reads the variable for any user and does not look at the process
  // itself. "4321" gives 4321, while "43x", "1" and negative numbers give 0.
  if (errno != 0 || *rest != '\0' || value <= 1 || value > INT_MAX) return 0;
  return static_cast<pid_t>(value);
}

}  // namespace lumora::platform::processes
