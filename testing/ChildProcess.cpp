/*
 * Starts programs for tests with posix_spawn, follows them until they are reaped, and offers
 * helpers for loopback ports and for finding processes. The child's state changes in running(),
 * which reaps without blocking and keeps the wait status; wait() polls it, and stop() builds on
 * both, from the given signal up to SIGKILL. The destructor goes through stop(), so a child does
 * not outlive its object.
 */
#include "testing/ChildProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <filesystem>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace lumora::testing {

void closeDescriptorsAtExec(int keep) {
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  // Must follow the range call, which marks `keep` as well; clearing its flags lets it survive the
  // exec.
  if (keep >= 0) ::fcntl(keep, F_SETFD, 0);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                           const std::vector<std::string>& extraEnvironment, const std::string& errorFile) {
  if (argv.empty()) throw std::runtime_error("ChildProcess: no program");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : extraEnvironment) envStore.push_back(e);
  // Pointers are taken only once envStore is complete, because a growing vector moves its strings.
  std::vector<char*> env;
  for (auto& e : envStore) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order added, so descriptor 1 is already the output file here; sharing
  // it keeps both streams appending to one place.
  if (errorFile.empty())
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and nothing blocked, whatever
  // the test process does.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (reaped_) return false;
  int st = 0;
  // Returns 0 while the child runs and its pid once it has ended. A pid can be reaped only once,
  // so the status is stored for later calls.
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
    return false;
  }
  return r == 0;
}

int ChildProcess::wait(int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

int ChildProcess::stop(int signal, int timeoutMs) {
  if (!running()) return reaped_ ? status_ : -1;
  // The child was not reaped a moment ago, so its pid cannot have passed to another process.
  kill(pid_, signal);
  if (wait(timeoutMs) != -1) return status_;
  kill(pid_, SIGKILL);
  int st = 0;
  // May block without a limit, since SIGKILL cannot be caught or ignored.
  waitpid(pid_, &st, 0);
  reaped_ = true;
  status_ = st;
  return st;
}

void sleepUntilEnded(pid_t pid, int ms) {
  // A pidfd only watches: the child stays unreaped, so a later waitpid still gets its status.
  // Without one the full time is slept.
  const int ended = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (ended < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  // Readable once the process has ended.
  pollfd p{ended, POLLIN, 0};
  while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
  ::close(ended);
}

int freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; the socket never listens, and closing it frees the port. A
  // result of 0 means failure.
  a.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

int closedLoopbackPort() {
  const int port = freeLoopbackPort();
  return port > 0 ? port : 9;
}

bool waitForLoopbackPort(int port, int timeoutMs, ChildProcess* child) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    // Checked before each attempt, so a server that died at startup ends the wait at once; the
    // call also reaps it.
    if (child && !child->running()) return false;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<pid_t> processesRunningUnder(const std::string& root, const std::string& except) {
  std::vector<pid_t> out;
  // The slash keeps a root of /tmp/a from matching /tmp/ab/tool.
  const std::string prefix = root + "/";
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    // atoi gives 0 for names such as "self" or "meminfo", so this also drops the entries that are
    // not processes.
    if (pid <= 1 || pid == getpid()) continue;
    std::error_code ec;
    const std::string exe =
        std::filesystem::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", ec).string();
    // The link cannot be read for a process that has just ended or belongs to someone else; such
    // entries are passed over.
    if (ec || exe.compare(0, prefix.size(), prefix) != 0 || exe == except) continue;
    out.push_back(pid);
  }
  closedir(proc);
  return out;
}

}  // namespace lumora::testing
