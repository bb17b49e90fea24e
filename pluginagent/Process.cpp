/*
 * Runs a job under the logged-in user's ids while the calling process keeps its own. An elevated
 * caller forks a child that drops its ids first and then runs the job. The child answers over a
 * pipe with up to two numbers in fixed order, the status of the drop and then the job's result,
 * which the parent reads before it reaps the child.
 */
#include "pluginagent/Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/processes/Processes.h"
#include "platform/users/Users.h"

namespace users = lumora::platform::users;

namespace tsk::utils {
namespace {

// The console user, when it is known and not root.
bool loggedInUser(users::UserEntry& out) {
  users::ConsoleUser console;
  if (!users::consoleUser(console) || !console.known || console.uid == 0) return false;
  return users::lookupUser(console.uid, out) && out.uid != 0;
}

bool writeAll(int fd, const int32_t& value) {
  ssize_t n;
  do {
    n = write(fd, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof value);
}

bool readAll(int fd, int32_t& value) {
  ssize_t n;
  do {
    n = read(fd, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
  // At the end of the pipe read gives 0, so a child that died counts as a failed read.
  return n == static_cast<ssize_t>(sizeof value);
}

}  // namespace

bool Process::isRunningElevated() { return getuid() == 0 || geteuid() == 0; }

int32_t Process::setUidToLoggedInUserIfElevated() {
  if (!isRunningElevated()) return 0;
  users::UserEntry user;
  if (!loggedInUser(user)) return kTskLoggedInUserNotFound;
  if (lumora::platform::processes::becomeUser(user, users::groupsOf(user)) != 0)
    return kTskLoggedInUserNotFound;
  return 0;
}

int32_t Process::runAsLoggedInUserIfElevated(const std::function<int32_t()>& job,
                                             int32_t& result) {
  if (!isRunningElevated()) {
    result = job();
    return 0;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return kTskLoggedInUserNotFound;
  // Nothing buffered may be printed twice.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return kTskLoggedInUserNotFound;
  }
  if (child == 0) {
    close(report[0]);
    const int32_t dropped = setUidToLoggedInUserIfElevated();
    // Sent before the job starts, so the parent can tell a failed drop from a failed job.
    if (!writeAll(report[1], dropped) || dropped != 0) _exit(1);
    const int32_t answer = job();
    // _exit does not flush the streams, so the job's output would be lost without this.
    std::cout.flush();
    std::fflush(nullptr);
    writeAll(report[1], answer);
    _exit(0);
  }
  // With its own write end open, the parent would wait forever on a child that died silently.
  close(report[1]);
  int32_t dropped = kTskLoggedInUserNotFound;
  result = kTskLoggedInUserNotFound;
  const bool reported = readAll(report[0], dropped);
  // A child that ended without its answer (the library crashed) failed.
  if (reported && dropped == 0 && !readAll(report[0], result)) result = -1;
  close(report[0]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return reported && dropped == 0 ? 0 : kTskLoggedInUserNotFound;
}

}  // namespace tsk::utils
