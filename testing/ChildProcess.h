#pragma once
// A program started for a test (a server, a second process) without a shell,
// stopped by the test or, at the latest, by the destructor.

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace lumora::testing {

// In a forked child before its exec: every descriptor above the standard
// three, but `keep`, closes at the exec, so a program under test holds none of
// the test's sockets (a server the test stops is gone, not kept listening by
// the program).
void closeDescriptorsAtExec(int keep = -1);

class ChildProcess {
 public:
  // Starts argv[0] (an absolute path) with its arguments; stdin is /dev/null,
  // stdout and stderr go to `outputFile` (appended) or /dev/null; stderr to
  // `errorFile` (appended) instead when one is named. Throws
  // std::runtime_error when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile = "",
                        const std::vector<std::string>& extraEnvironment = {},
                        const std::string& errorFile = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends `signal`, waits up to `timeoutMs`, then SIGKILL. Returns the wait
  // status (as waitpid gives it), or -1 when the process was already reaped.
  int stop(int signal = 15, int timeoutMs = 5000);
  // Waits for the process to end by itself; the wait status, or -1 on time-out.
  int wait(int timeoutMs);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// Sleeps up to `ms`, less when the child `pid` (not yet reaped) ends first:
// a watcher's turn that need not add its period to the child's end.
void sleepUntilEnded(pid_t pid, int ms);

// A loopback TCP port that was free a moment ago (servers started on it may
// still lose a race and must retry).
int freeLoopbackPort();

// A loopback port nobody listens on, so that connections to it are refused:
// a free one, else the discard port 9.
int closedLoopbackPort();

// True once 127.0.0.1:port accepts connections, within `timeoutMs`; false
// earlier when `child` (if given) has ended.
bool waitForLoopbackPort(int port, int timeoutMs, ChildProcess* child = nullptr);

// The processes, other than this one, whose executable lies under `root`
// (a test's system root), leaving out the program at `except`.
std::vector<pid_t> processesRunningUnder(const std::string& root, const std::string& except);

}  // namespace lumora::testing
